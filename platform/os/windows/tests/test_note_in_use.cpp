// A Note.txt that another program holds open without sharing it (a backup
// or a virus scanner reading it) while the note starts: the start says so
// and what to do; 儲存 reads it once it is free, and what was typed meanwhile
// goes after its text. Windows' sharing modes stage it; POSIX has no lock
// that keeps a program from reading a file it may read, so this runs only
// here.

#include "fixture.h"
#include "note_file.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <ostream>

namespace {

using namespace notefiletest;

constexpr const char* kOld = "first\r\nsecond\r\n";

class NoteInUse : public NoteFixture {
protected:
    // Starts the note while another program has Note.txt open, sharing nothing.
    void StartHeld() {
        WriteNote(kOld);
        held_ = ::CreateFileW(L"Note.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held_, INVALID_HANDLE_VALUE) << ::GetLastError();
        StartNote();
    }
    void Release() {
        if (held_ != INVALID_HANDLE_VALUE) ::CloseHandle(held_);
        held_ = INVALID_HANDLE_VALUE;
    }
    void TearDown() override {
        Release();
        NoteFixture::TearDown();
    }

private:
    HANDLE held_ = INVALID_HANDLE_VALUE;
};

TEST_F(NoteInUse, StartSaysTheFileIsInUseAndWhatToDo) {
    StartHeld();
    const auto reports = driver::Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(driver::ReportKinds(), std::vector<TMsgDlgType>{mtError});
    for (const char* part : {"Note.txt", "正被其他程式使用", "等一下按「儲存」", "不會遺失"})
        EXPECT_TRUE(Mentions(reports[0], part)) << part << " not in: " << reports[0];
    EXPECT_EQ(Form1->Memo1->GetLines()->GetCount(), 0);
    EXPECT_TRUE(Form1->TrayIcon->GetVisible());  // the rest of start-up ran
}

// While it is still held, 儲存 and "X" leave the file, and what was typed.
class NoteStillHeld : public NoteInUse, public ::testing::WithParamInterface<Command> {};

TEST_P(NoteStillHeld, NothingIsWrittenAndTheTypedTextStays) {
    StartHeld();
    driver::TypeText(Form1->Memo1, "typed");
    driver::ClearReports();
    Do(GetParam());
    ASSERT_EQ(driver::Reports().size(), 1u);
    EXPECT_EQ(driver::ReportKinds(), std::vector<TMsgDlgType>{mtError});
    EXPECT_TRUE(Mentions(driver::Reports()[0], "再按「儲存」")) << driver::Reports()[0];
    EXPECT_EQ(Form1->Memo1->GetLines()->GetText(), "typed");
    EXPECT_FALSE(Application->GetTerminated());
    Release();
    EXPECT_EQ(ReadNote(), kOld);
}

INSTANTIATE_TEST_SUITE_P(Commands, NoteStillHeld, ::testing::Values(Command::Save, Command::CloseX),
                         [](const auto& info) { return NameOf(info.param); });

struct Late {
    const char* name;
    const char* typed;  // while the file was held; empty: nothing
    Command then;       // once it is free
    std::string file;   // Note.txt afterwards
    std::vector<std::string> shown;
    std::vector<TMsgDlgType> reports;
    bool ended;
};

void PrintTo(const Late& row, std::ostream* os) { *os << row.name; }

class NoteFreedLater : public NoteInUse, public ::testing::WithParamInterface<Late> {};

TEST_P(NoteFreedLater, IsReadWithWhatWasTypedAfterIt) {
    const Late& row = GetParam();
    StartHeld();
    if (*row.typed) driver::TypeText(Form1->Memo1, row.typed);
    driver::ClearReports();
    Release();
    Do(row.then);
    EXPECT_EQ(ReadNote(), row.file);
    EXPECT_EQ(driver::ReportKinds(), row.reports) << (driver::Reports().empty() ? "" : driver::Reports()[0]);
    EXPECT_EQ(Application->GetTerminated(), row.ended);
    if (!row.ended) {
        EXPECT_EQ(ShownLines(), row.shown);
        // From now on the note is the file's: an unchanged 儲存 writes the same bytes.
        driver::ClearReports();
        Do(Command::Save);
        EXPECT_EQ(ReadNote(), row.file);
        EXPECT_TRUE(driver::Reports().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NoteFreedLater,
    ::testing::Values(
        // Nothing typed: 儲存 reads it, and writes nothing.
        Late{"UntouchedSave", "", Command::Save, kOld, {"first", "second"}, {}, false},
        // Nothing typed: "X" leaves it as it is.
        Late{"UntouchedClose", "", Command::CloseX, kOld, {}, {}, true},
        // Typed: 儲存 reads it, puts the typed text after it, saves both, and says so.
        Late{"TypedSave", "typed", Command::Save, "first\r\nsecond\r\ntyped\r\n", {"first", "second", "typed"},
             {mtInformation}, false},
        Late{"TypedClose", "typed", Command::CloseX, "first\r\nsecond\r\ntyped\r\n", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
