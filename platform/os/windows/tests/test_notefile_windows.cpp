// The note file on Windows: the replace through a temporary beside it, what
// it refuses, what it reports, the leftovers of killed saves, and code page
// 950 as the system has it. Runs under Wine: `make test-win32`.

#include "platform/os/system.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using notefile::Encoding;
using notefile::Format;
using Reason = EFileError::Reason;

std::wstring W(const std::string& utf8) {
    const std::u16string w = notefile::Utf16Of(utf8);
    return std::wstring(w.begin(), w.end());
}

// The file's bytes, read without the code under test.
std::string Bytes(const std::wstring& name) {
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<cannot open: " + std::to_string(::GetLastError()) + ">";
    std::string out;
    char buf[65536];
    DWORD n;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    ::CloseHandle(h);
    return out;
}

void Put(const std::wstring& name, const std::string& bytes) {
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD n;
    ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ::CloseHandle(h);
}

DWORD Attributes(const std::wstring& name) { return ::GetFileAttributesW(name.c_str()); }

void MakeOld(const std::wstring& name) {
    const HANDLE h = ::CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= 3600ull * 10'000'000;  // an hour ago
    const FILETIME old{t.LowPart, t.HighPart};
    EXPECT_TRUE(::SetFileTime(h, &old, nullptr, &old));
    ::CloseHandle(h);
}

// Every name in a folder but the note's own.
std::vector<std::string> Beside(const fs::path& dir = ".") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "Note.txt") names.push_back(entry.path().filename().string());
    return names;
}

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The error `action` raises, or a test failure if it raises none.
EFileError Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const EFileError& e) {
        return e;
    }
    ADD_FAILURE() << "no error was raised";
    return EFileError("", Reason::Other);
}

// Another program's handle on a file, for as long as the test holds it.
using Held = std::shared_ptr<void>;
Held Hold(const std::wstring& name, DWORD share) {
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    return Held(h, [](HANDLE x) { ::CloseHandle(x); });
}

// Each test in a fresh folder of its own, which is the working directory.
class NoteFolder : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        dir_ = fs::path(temp) / ("edgenote-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count));
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        // remove_all stops at a read-only file.
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_, old_;
};

// ---- Round trips ------------------------------------------------------------------------

struct RoundTripRow {
    const char* name;
    std::u16string text;
    Format format;
    std::string bytes;  // what Encode gives, when the row pins it; else empty
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.name; }

class RoundTrip : public NoteFolder, public ::testing::WithParamInterface<RoundTripRow> {};

// Written as a new file, then over the existing one; read back each time.
TEST_P(RoundTrip, ReadsBackWhatWasWritten) {
    const RoundTripRow& row = GetParam();
    for (const char* when : {"new file", "over the old file"}) {
        SCOPED_TRACE(when);
        Format format = row.format;
        const std::string bytes = notefile::Encode(row.text, format);
        if (!row.bytes.empty()) {
            EXPECT_EQ(bytes, row.bytes);
        }
        notefile::WriteFileAtomically("Note.txt", bytes);
        const std::string read = notefile::ReadFile("Note.txt");
        ASSERT_EQ(read.size(), bytes.size());
        EXPECT_TRUE(read == bytes);
        const notefile::Decoded back = notefile::Decode(read);
        EXPECT_TRUE(back.text == row.text);
        EXPECT_EQ(back.format.encoding, format.encoding);
        EXPECT_EQ(back.format.crlf, format.crlf);
        EXPECT_FALSE(back.lossy);
        EXPECT_TRUE(back.original.empty());
        EXPECT_TRUE(Beside().empty());
    }
}

std::u16string ManyLines() {
    std::u16string text;
    for (int i = 0; i < 100000; ++i) text += u"第 " + notefile::Utf16Of(std::to_string(i)) + u" 行便條\n";
    text.pop_back();
    return text;
}

// 便條 is ab4b b1f8 in Big5 and e4bebf e6a29d in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Files, RoundTrip,
    ::testing::Values(
        RoundTripRow{"NewNoteGetsWindowsBreaks", u"便條\n第二行", Format{}, "\xE4\xBE\xBF\xE6\xA2\x9D\r\n\xE7\xAC\xAC\xE4\xBA\x8C\xE8\xA1\x8C"},
        RoundTripRow{"Big5", u"便條\n", Format{Encoding::Big5, false, true, true}, "\xAB\x4B\xB1\xF8\r\n\r\n"},
        RoundTripRow{"Utf8BomLf", u"a\nb", Format{Encoding::Utf8, true, false, true}, "\xEF\xBB\xBF" "a\nb\n"},
        RoundTripRow{"Utf16LE", u"便條\n😀", Format{Encoding::Utf16LE, true, true, false}, ""},
        RoundTripRow{"Empty", u"", Format{}, ""},
        RoundTripRow{"ThreeMegabytes", ManyLines(), Format{}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What the replace keeps and refuses ---------------------------------------------------

class KeptAttributes : public NoteFolder, public ::testing::WithParamInterface<DWORD> {};

TEST_P(KeptAttributes, SurviveTheReplace) {
    const DWORD kept = GetParam();
    Put(L"Note.txt", "old");
    ASSERT_TRUE(::SetFileAttributesW(L"Note.txt", kept));
    notefile::WriteFileAtomically("Note.txt", "new");
    EXPECT_EQ(Bytes(L"Note.txt"), "new");
    EXPECT_EQ(Attributes(L"Note.txt") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), kept);
    EXPECT_TRUE(Beside().empty());
}

INSTANTIATE_TEST_SUITE_P(Attributes, KeptAttributes,
                         ::testing::Values(FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

// What ReplaceFileW would keep: permissions given to the note itself and the
// time it was made.
std::wstring OwnPermissions(const wchar_t* name) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(name, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &sd) != ERROR_SUCCESS)
        return L"<none>";
    wchar_t* text = nullptr;
    std::wstring out = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                                             DACL_SECURITY_INFORMATION, &text, nullptr)
                           ? text
                           : L"<unreadable>";
    ::LocalFree(text);
    ::LocalFree(sd);
    return out;
}

FILETIME Created(const wchar_t* name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(name, GetFileExInfoStandard, &data);
    return data.ftCreationTime;
}

TEST_F(NoteFolder, PermissionsAndCreationTimeSurviveTheReplace) {
    Put(L"Note.txt", "old");
    // Only Everyone, read and write, not inherited from the folder.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FRFW;;;WD)", SDDL_REVISION_1, &sd,
                                                                       nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(L"Note.txt"), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(sd);
    const std::wstring given = OwnPermissions(L"Note.txt");
    const FILETIME made{0x12345678, 0x01C0FFEE};  // in 2001
    const HANDLE h = ::CreateFileW(L"Note.txt", FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(::SetFileTime(h, &made, nullptr, nullptr));
    ::CloseHandle(h);
    const FILETIME before = Created(L"Note.txt");

    notefile::WriteFileAtomically("Note.txt", "new");
    EXPECT_EQ(Bytes(L"Note.txt"), "new");
    EXPECT_TRUE(OwnPermissions(L"Note.txt") == given) << fs::path(OwnPermissions(L"Note.txt")).string();
    // Wine keeps no creation time where the file system has none to set.
    const FILETIME after = Created(L"Note.txt");
    if (before.dwLowDateTime == made.dwLowDateTime && before.dwHighDateTime == made.dwHighDateTime) {
        EXPECT_EQ(after.dwLowDateTime, made.dwLowDateTime);
        EXPECT_EQ(after.dwHighDateTime, made.dwHighDateTime);
    }
}

// Refused by the attribute: under Wine as root (and for an administrator
// with the right privileges) nothing else would stop the write.
TEST_F(NoteFolder, ReadOnlyNoteIsRefusedAndLeftAsItWas) {
    for (const DWORD extra : {DWORD{0}, DWORD{FILE_ATTRIBUTE_HIDDEN}}) {
        SCOPED_TRACE(extra);
        Put(L"Note.txt", "old");
        ASSERT_TRUE(::SetFileAttributesW(L"Note.txt", FILE_ATTRIBUTE_READONLY | extra));
        const EFileError e = Failure([] { notefile::WriteFileAtomically("Note.txt", "new"); });
        EXPECT_EQ(e.GetReason(), Reason::ReadOnly);
        EXPECT_EQ(e.Message(), "無法儲存「Note.txt」：這個檔案是唯讀的，便條不會取代它。（資料夾：" +
                                   fs::current_path().string() + "）");
        EXPECT_EQ(Bytes(L"Note.txt"), "old");
        EXPECT_EQ(Attributes(L"Note.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), FILE_ATTRIBUTE_READONLY | extra);
        EXPECT_TRUE(Beside().empty());
        ::SetFileAttributesW(L"Note.txt", FILE_ATTRIBUTE_NORMAL);
    }
}

// ---- What is no note file, and the reports ----------------------------------------------

struct ReportRow {
    const char* name;
    std::function<Held()> stage;  // what the folder holds; the result is kept during the call
    bool save;
    const char* path;
    Reason reason;
    std::string says;
};

void PrintTo(const ReportRow& row, std::ostream* os) { *os << row.name; }

class Reports : public NoteFolder, public ::testing::WithParamInterface<ReportRow> {};

TEST_P(Reports, SayWhatHappenedAndLeaveTheFolderAlone) {
    const ReportRow& row = GetParam();
    const Held held = row.stage();
    const auto before = Beside();
    const std::string old = fs::is_regular_file("Note.txt") ? Bytes(L"Note.txt") : "";
    const EFileError e = Failure([&] {
        if (row.save) notefile::WriteFileAtomically(row.path, "new");
        else notefile::ReadFile(row.path);
    });
    EXPECT_EQ(e.GetReason(), row.reason);
    EXPECT_TRUE(Mentions(e.Message(), row.says)) << e.Message();
    EXPECT_EQ(Beside(), before) << "a temporary was left";
    if (fs::is_regular_file("Note.txt")) {
        EXPECT_EQ(Bytes(L"Note.txt"), old);
    }
    if (fs::is_directory("Note.txt")) {
        EXPECT_TRUE(fs::is_empty("Note.txt"));
    }
}

Held Nothing() { return {}; }
Held Folder() {
    fs::create_directory("Note.txt");
    return {};
}
Held OldNote() {
    Put(L"Note.txt", "old");
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Situations, Reports,
    ::testing::Values(
        ReportRow{"MissingNote", Nothing, false, "Note.txt", Reason::NotFound, "無法讀取「Note.txt」：找不到這個檔案。（資料夾："},
        ReportRow{"MissingFolder", Nothing, true, "nowhere\\Note.txt", Reason::NotFound, "無法儲存「nowhere\\Note.txt」：找不到檔案所在的資料夾。"},
        ReportRow{"ReadFolder", Folder, false, "Note.txt", Reason::NotAFile, "無法讀取「Note.txt」：這是一個資料夾，不是檔案。"},
        ReportRow{"SaveOverFolder", Folder, true, "Note.txt", Reason::NotAFile, "無法儲存「Note.txt」：這是一個資料夾，不是檔案。"},
        ReportRow{"ReadDevice", Nothing, false, "NUL", Reason::NotAFile, "無法讀取「NUL」：這不是一般檔案（例如具名管道或裝置），不能當作便條。"},
        ReportRow{"SaveOverDevice", Nothing, true, "NUL", Reason::NotAFile, "無法儲存「NUL」：這不是一般檔案（例如具名管道或裝置），便條不會取代它。"},
        ReportRow{"ReadLocked", [] { return OldNote(), Hold(L"Note.txt", 0); }, false, "Note.txt", Reason::Locked,
                  "無法讀取「Note.txt」：檔案已被鎖定或正被其他程式使用。"},
        // Open without letting it be deleted: the replace cannot take it.
        ReportRow{"SaveLocked", [] { return OldNote(), Hold(L"Note.txt", FILE_SHARE_READ | FILE_SHARE_WRITE); }, true,
                  "Note.txt", Reason::Locked, "無法儲存「Note.txt」：檔案已被鎖定或正被其他程式使用。"},
        ReportRow{"ReadBadName", Nothing, false, "Note?.txt", Reason::Other, "無法讀取「Note?.txt」：系統錯誤碼 123。"},
        ReportRow{"SaveBadName", Nothing, true, "Note?.txt", Reason::Other, "無法儲存「Note?.txt」：系統錯誤碼 123。"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program may keep the note open while it is read. Whether a save
// can replace it then depends on the system: Windows 10 (1809 and later) on
// NTFS renames over it; Wine and older systems refuse, and the old note stays.
TEST_F(NoteFolder, NoteOpenInAnotherProgramIsReadAndSavedOrPlainlyRefused) {
    Put(L"Note.txt", "old");
    const Held held = Hold(L"Note.txt", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(notefile::ReadFile("Note.txt"), "old");
    try {
        notefile::WriteFileAtomically("Note.txt", "new");
        EXPECT_EQ(Bytes(L"Note.txt"), "new");
    } catch (const EFileError& e) {
        EXPECT_EQ(e.GetReason(), Reason::Locked);
        EXPECT_TRUE(Mentions(e.Message(), "無法儲存「Note.txt」：檔案已被鎖定或正被其他程式使用。")) << e.Message();
        EXPECT_EQ(Bytes(L"Note.txt"), "old");
    }
    EXPECT_TRUE(Beside().empty()) << "a temporary was left";
}

// A full disk fails the write of the temporary itself: the old note stays
// and the temporary goes. Needs a small disk, which platform/os/windows/tests/small_disk.sh
// mounts and names in EDGENOTE_SMALL_DISK.
TEST_F(NoteFolder, FullDiskLeavesTheOldNoteAndNoTemporary) {
    const char* small = std::getenv("EDGENOTE_SMALL_DISK");
    if (!small || !*small) GTEST_SKIP() << "no small disk to fill (EDGENOTE_SMALL_DISK is not set)";
    const fs::path dir = fs::path(W(small)) / ("full-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    fs::current_path(dir);
    const std::string huge(64 * 1024 * 1024, 'x');  // more than the disk holds
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an old note" : "new note");
        if (existing) Put(L"Note.txt", "old");
        const EFileError e = Failure([&] { notefile::WriteFileAtomically("Note.txt", huge); });
        EXPECT_EQ(e.GetReason(), Reason::DiskFull);
        EXPECT_TRUE(Mentions(e.Message(), "無法儲存「Note.txt」：磁碟空間不足。")) << e.Message();
        EXPECT_EQ(fs::exists("Note.txt"), existing);
        if (existing) {
            EXPECT_EQ(Bytes(L"Note.txt"), "old");
        }
        EXPECT_TRUE(Beside().empty()) << "a temporary was left";
    }
    fs::current_path(dir_);
    fs::remove_all(dir);
}

// A link stays and the file it names is replaced. Skips where the system
// makes no symbolic links for this user (Wine, Windows without developer
// mode).
TEST_F(NoteFolder, SymbolicLinkStaysAndItsTargetIsReplaced) {
    fs::create_directory("store");
    Put(L"store\\real.txt", "old");
    ::SetFileAttributesW(L"store\\real.txt", FILE_ATTRIBUTE_HIDDEN);
    const DWORD made = ::CreateSymbolicLinkW(L"Note.txt", L"store\\real.txt", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!made || Attributes(L"Note.txt") == INVALID_FILE_ATTRIBUTES ||
        !(Attributes(L"Note.txt") & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system makes no symbolic links here";
    EXPECT_EQ(notefile::ReadFile("Note.txt"), "old");
    notefile::WriteFileAtomically("Note.txt", "new");
    EXPECT_TRUE(Attributes(L"Note.txt") & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(Bytes(L"store\\real.txt"), "new");
    EXPECT_TRUE(Attributes(L"store\\real.txt") & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Beside("store"), std::vector<std::string>{"real.txt"});
}

// ---- Leftovers of killed saves ------------------------------------------------------------

// Removed when the note is read or saved: only what is plainly a save's own
// temporary and plainly idle. true: when it is read.
class Leftovers : public NoteFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(Leftovers, OnlyIdleTemporariesOfTheNoteAreRemoved) {
    enum Kind { File, Folder, ReadOnly, HardLink, HeldOpen };
    struct Row {
        const wchar_t* name;
        Kind kind;
        bool old;
        bool removed;
    };
    const std::vector<Row> rows = {
        {L"~Note.txt.edgenote-save-a1b2c3.tmp", File, true, true},
        {L"~Note.txt.edgenote-save-zzzzzz.tmp", File, true, true},
        {L"~Note.txt.edgenote-save-a1b2c4.tmp", File, false, false},  // another note may be replacing with it now
        {L"~Note.txt.edgenote-save-a1b2c5.tmp", HeldOpen, true, false},
        {L"~Note.txt.edgenote-save-a1b2c6.tmp", Folder, true, false},
        {L"~Note.txt.edgenote-save-a1b2c7.tmp", ReadOnly, true, false},
        {L"~Note.txt.edgenote-save-a1b2c8.tmp", HardLink, true, false},  // another name of a user's file
        // Names a person or another program may have made.
        {L"~Note.txt.edgenote-save-a1b2c.tmp", File, true, false},
        {L"~Note.txt.edgenote-save-a1b2c9d.tmp", File, true, false},
        {L"~Note.txt.edgenote-save-A1B2CX.tmp", File, true, false},
        {L"~Note.txt.edgenote-save-a1b-c3.tmp", File, true, false},
        {L"~Note.txt.edgenote-save-a1b2d3.tmp.txt", File, true, false},
        {L"~Note.txt.edgenote-save-a1b2d4.txt", File, true, false},
        {L"~Note.txt.edgenote-save-a1b2d5", File, true, false},
        {L"Note.txt.edgenote-save-a1b2d6.tmp", File, true, false},
        {L"~Other.txt.edgenote-save-a1b2d7.tmp", File, true, false},
        {L"~Note.txt.a1b2d8.tmp", File, true, false},
        {L"~Note.txt.edgenote-a1b2d9.tmp", File, true, false},
        {L"~Note.txt", File, true, false},
    };
    Put(L"Note.txt", "note");
    Put(L"mine.txt", "a user's file");
    std::vector<Held> held;
    for (const Row& r : rows) {
        switch (r.kind) {
        case Folder: ASSERT_TRUE(::CreateDirectoryW(r.name, nullptr)); break;
        case HardLink: ASSERT_TRUE(::CreateHardLinkW(r.name, L"mine.txt", nullptr)) << ::GetLastError(); break;
        default: Put(r.name, "partial");
        }
        if (r.old) MakeOld(r.name);
        if (r.kind == ReadOnly) ::SetFileAttributesW(r.name, FILE_ATTRIBUTE_READONLY);
        if (r.kind == HeldOpen) held.push_back(Hold(r.name, 7));
    }
    if (GetParam()) EXPECT_EQ(notefile::ReadFile("Note.txt"), "note");
    else notefile::WriteFileAtomically("Note.txt", "saved");
    held.clear();  // a file marked for deletion goes when its last handle closes
    for (const Row& r : rows)
        EXPECT_EQ(Attributes(r.name) == INVALID_FILE_ATTRIBUTES, r.removed) << fs::path(r.name).string();
    EXPECT_EQ(Bytes(L"mine.txt"), "a user's file");
    EXPECT_EQ(Bytes(L"Note.txt"), GetParam() ? "note" : "saved");
}

INSTANTIATE_TEST_SUITE_P(When, Leftovers, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Read" : "Save"; });

// A save killed at a random moment leaves the old note or the new one, and
// never a partial temporary: while it is written the system is told to delete
// it, which happens as the killed process's handles close. Only a kill in
// the moment between its creation and that mark leaves one (empty), or
// between the unmarking and the rename (complete); RemoveAbandonedTemps
// takes those later.
constexpr std::size_t kKillNoteSize = 8 * 1024 * 1024;
const char* const kSaveLoop = "--save-loop";

std::string KillNote(int round) { return std::string(kKillNoteSize, round % 2 ? 'b' : 'a'); }

// The child: saves the two notes in turn until it is killed.
int SaveLoop() {
    Put(L"started", "");
    for (int round = 1; round < 10000; ++round) notefile::WriteFileAtomically("Note.txt", KillNote(round));
    return 0;
}

TEST_F(NoteFolder, KilledSaveLeavesAWholeNoteAndNoPartialTemporary) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + W(kSaveLoop);
    Put(L"Note.txt", KillNote(0));
    srand(static_cast<unsigned>(::GetTickCount()));
    int leftEmpty = 0, leftComplete = 0;
    constexpr int kKills = 12;
    for (int kill = 0; kill < kKills; ++kill) {
        const DWORD delay = static_cast<DWORD>(rand() % 200);
        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay) + " ms");
        ::DeleteFileW(L"started");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << ::GetLastError();
        // Until it has started saving, with a deadline.
        const ULONGLONG deadline = ::GetTickCount64() + 20000;
        while (Attributes(L"started") == INVALID_FILE_ATTRIBUTES && ::GetTickCount64() < deadline &&
               ::WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) {
        }
        ASSERT_NE(Attributes(L"started"), INVALID_FILE_ATTRIBUTES) << "the saving process never started";
        ::Sleep(delay);  // the random moment of the crash
        ::TerminateProcess(pi.hProcess, 9);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);

        const std::string note = Bytes(L"Note.txt");
        EXPECT_TRUE(note == KillNote(0) || note == KillNote(1)) << "the note is " << note.size() << " bytes " << (note.size() < 64 ? note : "");
        for (const std::string& name : Beside()) {
            if (name == "started") continue;
            const auto size = fs::file_size(name);
            EXPECT_TRUE(size == 0 || size == kKillNoteSize) << name << " was left with " << size << " bytes";
            leftEmpty += size == 0;
            leftComplete += size == kKillNoteSize;
            fs::remove(name);
        }
    }
    std::printf("kill drill: %d kills, %d left an empty temporary, %d a complete one\n", kKills, leftEmpty,
                leftComplete);
}

// ---- Code page 950 ------------------------------------------------------------------------

struct PairRow {
    unsigned char lead, trail;
    char16_t character;  // 0: the pair stands for none
};

class Cp950 : public ::testing::TestWithParam<PairRow> {};

TEST_P(Cp950, TableHasTheSystemsCharacter) {
    static const auto table = [] {
        auto t = std::make_unique<notefile::Cp950Pairs>();
        notefile::FillCp950(*t);
        return t;
    }();
    const PairRow& row = GetParam();
    const int t = row.trail <= 0x7E ? row.trail - 0x40 : (0x7E - 0x40 + 1) + row.trail - 0xA1;
    EXPECT_EQ(static_cast<unsigned>(table->pair[row.lead - 0x81][t]), static_cast<unsigned>(row.character));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Cp950,
    ::testing::Values(PairRow{0xAB, 0x4B, u'便'}, PairRow{0xB1, 0xF8, u'條'},
                      PairRow{0xA3, 0xE1, u'€'},      // Microsoft's addition to Big5
                      PairRow{0xF9, 0xFE, u'▓'},      // and its box drawing
                      PairRow{0x81, 0x40, 0xEEB8},    // user-defined: private use
                      PairRow{0xA3, 0xC0, 0}, PairRow{0xA3, 0xFE, 0}),
    [](const auto& info) {
        char name[16];
        std::snprintf(name, sizeof name, "%02X%02X", info.param.lead, info.param.trail);
        return std::string(name);
    });

}  // namespace

// A plain main: -municode would want wmain, and GoogleTest's arguments are narrow.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == kSaveLoop) return SaveLoop();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
