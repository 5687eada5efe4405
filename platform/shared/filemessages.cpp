// What a failed read or save of the note file tells the user: one row per
// reason, whatever system the reason came from; and what a second note in
// the same folder is told.

#include "platform/instance.h"
#include "platform/notefile.h"

#include <cstdio>

namespace notefile {

namespace {

using Reason = EFileError::Reason;

struct Row {
    Problem problem;
    Reason reason;
    const char* read;  // the reason when reading
    const char* save;  // the reason when saving
};

constexpr Row kRows[] = {
    {Problem::NotFound, Reason::NotFound, "找不到這個檔案。", "找不到檔案所在的資料夾。"},
    {Problem::AccessDenied, Reason::AccessDenied, "沒有權限讀取這個檔案。", "沒有權限寫入這個檔案或它所在的資料夾。"},
    {Problem::ReadOnlyFile, Reason::ReadOnly, "這個檔案是唯讀的。", "這個檔案是唯讀的，便條不會取代它。"},
    {Problem::ReadOnlyDisk, Reason::ReadOnly, "檔案所在的磁碟或資料夾是唯讀的。", "檔案所在的磁碟或資料夾是唯讀的。"},
    {Problem::DiskFull, Reason::DiskFull, "磁碟空間不足。", "磁碟空間不足。"},
    {Problem::QuotaFull, Reason::DiskFull, "磁碟空間不足（已達使用配額）。", "磁碟空間不足（已達使用配額）。"},
    {Problem::Locked, Reason::Locked, "檔案已被鎖定或正被其他程式使用。", "檔案已被鎖定或正被其他程式使用。"},
    {Problem::IsFolder, Reason::NotAFile, "這是一個資料夾，不是檔案。", "這是一個資料夾，不是檔案。"},
    {Problem::NotRegularFile, Reason::NotAFile, "這不是一般檔案（例如具名管道或裝置），不能當作便條。",
     "這不是一般檔案（例如具名管道或裝置），便條不會取代它。"},
    {Problem::NameTooLong, Reason::Other, "檔名或路徑太長。", "檔名或路徑太長。"},
    {Problem::LinkLoop, Reason::Other, "符號連結的層數太多或連成迴圈。", "符號連結的層數太多或連成迴圈。"},
    {Problem::TooLarge, Reason::Other, "檔案太大。", "檔案太大。"},
    {Problem::OutOfMemory, Reason::Other, "記憶體不足，讀不進這個檔案。", "記憶體不足。"},
    {Problem::OtherOwner, Reason::AccessDenied, "",
     "這個檔案屬於另一位使用者；取代它會讓它改歸你所有，便條不會這樣做。"},
    {Problem::ChangedOnDisk, Reason::Other, "",
     "便條讀入這個檔案之後，它已被其他程式修改；便條裡沒有新的內容，所以不會用舊的內容蓋掉它。"
     "要看到新的內容，請關閉便條再重新開啟。"},
    {Problem::NotDurable, Reason::Other, "", "新內容已寫入，但可能尚未完整存到磁碟。"},
    {Problem::Other, Reason::Other, "", ""},
};

const Row& RowOf(Problem problem) {
    for (const Row& row : kRows)
        if (row.problem == problem) return row;
    return kRows[std::size(kRows) - 1];
}

// Says where a relative path points, so the user can find the file.
String WhereSuffix(const String& path, const String& target) {
    if (!target.empty() && target != path) return "（連結指向「" + target + "」）";
    // Joined by hand: std::filesystem converts through locales, which would
    // bring streams and every facet into a static Windows program. The
    // working directory's own form tells the system's rules: a POSIX one
    // starts at "/", a Windows one with a drive or a server.
    String folder = GetCurrentDir();
    // Nothing to name when the system cannot say where the program runs.
    if (folder.empty()) return {};
    const bool windows = folder[0] != '/';
    auto separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    if (!path.empty() && (separator(path[0]) || (windows && path.size() > 1 && path[1] == ':'))) return {};
    std::size_t cut = path.size();
    while (cut > 0 && !separator(path[cut - 1])) --cut;
    if (cut > 1) folder += (windows ? "\\" : "/") + path.substr(0, cut - 1);
    if (windows)
        for (char& c : folder)
            if (c == '/') c = '\\';
    return "（資料夾：" + folder + "）";
}

}  // namespace

void Raise(Op op, const String& path, Problem problem, const String& systemText, const String& target) {
    const Row& row = RowOf(problem);
    const String why = String(op == Op::Read ? row.read : row.save) + systemText;
    const String verb = op == Op::Read ? "無法讀取" : "無法儲存";
    throw EFileError(verb + "「" + path + "」：" + why + WhereSuffix(path, target), row.reason);
}

void RaiseSystemError(Op op, const String& path, Problem problem, long long code, const String& target) {
    Raise(op, path, problem, problem == Problem::Other ? "系統錯誤碼 " + std::to_string(code) + "。" : String(), target);
}

String SizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " 位元組";
    const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // One decimal below ten ("3.5 MB"), whole numbers above ("100 GB").
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

void RaiseTooLarge(const String& path, std::uint64_t size) {
    Raise(Op::Read, path, Problem::TooLarge,
          "它有 " + SizeText(size) + "，便條最多只讀入 " + SizeText(kMaxNoteBytes) + "。");
}

void RaiseTooLargeToSave(const String& path, std::uint64_t size) {
    // A file the next start would refuse to read is not written at all.
    Raise(Op::Save, path, Problem::TooLarge,
          "便條的內容存成檔案會有 " + SizeText(size) + "，比便條最多能讀入的 " + SizeText(kMaxNoteBytes) + " 多了 " +
              SizeText(size - kMaxNoteBytes) + "，下次啟動會讀不進來。請刪去一些內容再儲存；你的文字都還在便條裡，檔案沒有改動。");
}

}  // namespace notefile

String AnotherNoteOpenIn(const String& folder, const String& name, const String& file) {
    const String which = name.empty() ? "「" + folder + "」裡已經有一張便條開著，用的是這個資料夾的便條檔「Note.txt」。"
                                      : "「" + name + "」連到「" + file + "」，而「" + folder +
                                            "」裡已經有一張便條開著，用的就是這個資料夾裡的便條檔。";
    return which + "\n\n這次不會再開第二張，以免兩張便條互相蓋掉對方存的內容；請使用已經開著的那張。";
}
