#pragma once
// What the note-file tests share: bytes, the memo's lines, and the commands
// that save or close the note.

#include "fixture.h"
#include "platform/notefile.h"

#include <chrono>
#include <ostream>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace notefiletest {

namespace fs = std::filesystem;

// A byte-order mark, then each unit in the given byte order.
inline std::string Utf16(std::u16string_view text, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += littleEndian ? low : high;
        out += littleEndian ? high : low;
    }
    return out;
}

inline std::vector<std::string> ShownLines() {
    std::vector<std::string> lines;
    TStrings* l = Form1->Memo1->GetLines();
    for (int i = 0; i < l->GetCount(); ++i) lines.push_back(l->Get(i));
    return lines;
}

inline std::string Numbered(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += "line " + std::to_string(i) + "\n";
    return bytes;
}

// Replaces everything in the memo with `count` typed lines.
inline void RetypeLines(int count) {
    driver::PressKey(Form1->Memo1, 'A', ssCtrl);
    for (int i = 0; i < count; ++i) {
        if (i > 0) driver::PressKey(Form1->Memo1, VK_RETURN);
        driver::TypeText(Form1->Memo1, "n" + std::to_string(i));
    }
}

// The line break a new file gets: the system's own.
inline std::string NewBreak() { return notefile::kNewFileCrlf ? "\r\n" : "\n"; }

inline bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Files beside the note named like a save's temporaries (".Note.txt." and more).
inline std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".Note.txt.", 0) == 0) names.push_back(name);
    }
    return names;
}

inline void MakeOld(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// For tests that start the note more than once.
using NoteFile = NoteFixture;

enum class Command { Save, CloseX, CloseMenu };

inline void Do(Command c) {
    switch (c) {
    case Command::Save: driver::Click(Form1->Button3); break;
    case Command::CloseX: driver::Click(Form1->Button1); break;
    case Command::CloseMenu: driver::ChooseMenuItem(Form1->N1); break;
    }
    driver::ProcessEvents();
}

inline std::string NameOf(Command c) { return c == Command::Save ? "Save" : c == Command::CloseX ? "X" : "Exit"; }
inline void PrintTo(Command c, std::ostream* os) { *os << NameOf(c); }

// What else lies in the folder beside Note.txt: a save leaves nothing.
inline std::vector<std::string> LeftBeside(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "Note.txt") names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace notefiletest
