// Recovery files: their names, their bytes, and where they go and are found.
//
// Beside the note:   Note.recovered-20250131-183005.txt
// In the data folder: Note.recovered-20250131-183005 (home_me_notes 0123456789abcdef).txt
// The parenthesis names the note's folder for people (its path, with what a
// file name cannot hold made "_") and for the program (a hash of the path,
// which the next start in that folder looks for). A name already taken gets
// "-2", "-3", ... after the time.

#include "platform/notefile.h"
#include "platform/recovery.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kMaxTries = 100;  // names a second in one place
constexpr std::size_t kMaxShownFolder = 60;  // bytes of the folder's path in a name

struct NoteName {
    String folder;  // as given: "" for the working folder
    String stem;    // "Note"
    String ext;     // ".txt"
};

NoteName Split(const String& noteFile) {
    NoteName n;
    const std::size_t slash = noteFile.find_last_of(recovery::kSeparators);
    const String name = slash == String::npos ? noteFile : noteFile.substr(slash + 1);
    if (slash != String::npos) n.folder = noteFile.substr(0, slash);
    const std::size_t dot = name.rfind('.');
    n.stem = dot == String::npos || dot == 0 ? name : name.substr(0, dot);
    n.ext = dot == String::npos || dot == 0 ? String() : name.substr(dot);
    return n;
}

// The note's folder in full.
String FullFolder(const NoteName& n) {
    const String working = recovery::WorkingFolder();
    if (n.folder.empty()) return working;
    const bool absolute = n.folder[0] == '/' || n.folder[0] == '\\' || (n.folder.size() > 1 && n.folder[1] == ':');
    return absolute ? n.folder : recovery::Join(working, n.folder);
}

String Hash(const String& folder) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : recovery::Comparable(folder)) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The folder's path as a part of a file name: what no name may hold becomes
// "_", and a long path keeps its end, whole characters only.
String Shown(const String& folder) {
    String s;
    for (unsigned char c : folder) s += c < 0x20 || String("/\\:*?\"<>|").find(static_cast<char>(c)) != String::npos ? '_' : static_cast<char>(c);
    const std::size_t first = s.find_first_not_of('_');
    s = first == String::npos ? String() : s.substr(first);
    if (s.size() > kMaxShownFolder) {
        std::size_t from = s.size() - kMaxShownFolder;
        while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
        s = s.substr(from);
    }
    return s;
}

String Stamp() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    char text[32] = "00000000-000000";
    if (local) std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", local);
    return text;
}

bool Digits(const String& s, std::size_t from, std::size_t count) {
    if (from + count > s.size()) return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is one of ours: stem.recovered-YYYYMMDD-HHMMSS[-N], then
// `tail` (the extension, or the folder's part and the extension).
bool Ours(const String& name, const NoteName& n, const String& tail, bool anyTail) {
    const String prefix = n.stem + ".recovered-";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t i = prefix.size();
    if (!Digits(name, i, 8) || name.size() <= i + 8 || name[i + 8] != '-' || !Digits(name, i + 9, 6)) return false;
    i += 15;
    if (i < name.size() && name[i] == '-') {
        std::size_t j = i + 1;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
        if (j == i + 1) return false;
        i = j;
    }
    if (anyTail) return name.size() >= i + tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
                        (name.size() == i + tail.size() || name[i] == ' ');
    return name.compare(i, String::npos, tail) == 0;
}

// Tries the names of this second in `folder`; the name written, or empty.
String WriteIn(const String& folder, const NoteName& n, const String& tail, const std::string& bytes) {
    const String base = n.stem + ".recovered-" + Stamp();
    for (int i = 1; i <= kMaxTries; ++i) {
        const String name = base + (i > 1 ? "-" + std::to_string(i) : String()) + tail;
        switch (recovery::CreateNew(recovery::Join(folder, name), bytes)) {
        case recovery::Made::Yes: return name;
        case recovery::Made::NameTaken: continue;
        case recovery::Made::Refused: return {};
        }
    }
    return {};
}

}  // namespace

String SaveRecoveryFile(const TStrings& lines, const String& noteFile) {
    const NoteName n = Split(noteFile);
    const String folder = FullFolder(n);
    // As a new note file: a byte-order mark, so that no program (this one
    // included) reads the text as anything but UTF-8, and the system's breaks.
    std::string bytes = "\xEF\xBB\xBF";
    const String text = lines.GetText();
    for (char c : text) {
        if (c == '\n' && notefile::kNewFileCrlf) bytes += '\r';
        bytes += c;
    }
    if (lines.GetCount() > 0) bytes += notefile::kNewFileCrlf ? "\r\n" : "\n";

    if (const String name = WriteIn(n.folder, n, n.ext, bytes); !name.empty()) return recovery::Join(folder, name);
    const String data = recovery::DataFolder(true);
    if (!data.empty()) {
        const String tail = " (" + Shown(folder) + " " + Hash(folder) + ")" + n.ext;
        if (const String name = WriteIn(data, n, tail, bytes); !name.empty()) return recovery::Join(data, name);
    }
    throw EFileError("無法另存便條的文字：「" + folder + "」不能建立新檔案，" +
                         (data.empty() ? String("也找不到可以存放的使用者資料夾。")
                                       : "「" + data + "」也不能。"),
                     EFileError::Reason::Other);
}

std::vector<String> FindRecoveryFiles(const String& noteFile) {
    const NoteName n = Split(noteFile);
    const String folder = FullFolder(n);
    std::vector<String> found, beside, kept;
    for (const String& name : recovery::Names(n.folder))
        if (Ours(name, n, n.ext, false)) beside.push_back(name);
    const String data = recovery::DataFolder(false);
    const String tail = " " + Hash(folder) + ")" + n.ext;
    if (!data.empty())
        for (const String& name : recovery::Names(data))
            if (Ours(name, n, tail, true) && name.find(" (") != String::npos) kept.push_back(name);
    std::sort(beside.begin(), beside.end());
    std::sort(kept.begin(), kept.end());
    for (const String& name : beside) found.push_back(recovery::Join(folder, name));
    for (const String& name : kept) found.push_back(recovery::Join(data, name));
    return found;
}
