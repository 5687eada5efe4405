// The end of the session (logout, shutdown), as the window system tells the
// program: nobody is there to answer a box. The note is saved as "X" saves
// it; what cannot be saved goes to a recovery file of its own, never over
// anything, and the next start says where; the program ends in any case.

#include "note_file.h"
#include "platform/recovery.h"
#include "platform_facts.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

namespace {

using namespace notefiletest;

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// The names of the recovery files in a folder.
std::vector<std::string> Recovered(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        if (entry.path().filename().string().rfind("Note.recovered-", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a recovery file of these lines holds: UTF-8 with a byte-order mark,
// the system's line breaks, as a new note file.
std::string RecoveryOf(const std::string& text) {
    std::string bytes = "\xEF\xBB\xBF";
    for (char c : text) bytes += c == '\n' ? NewBreak() : std::string(1, c);
    return bytes + NewBreak();
}

void MakeReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// Each test's data folder is a folder of its own beside its note folder,
// never the user's.
class SessionEnd : public NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        data_ = Dir().parent_path() / (Dir().filename().string() + "-data");
        fs::remove_all(data_);
        fs::create_directories(data_);
        if (const char* was = std::getenv(facts::kDataFolderVariable)) saved_ = was;
        SetEnvironment(facts::kDataFolderVariable, data_.string());
    }
    void TearDown() override {
        NoteFixture::TearDown();
        SetEnvironment(facts::kDataFolderVariable, saved_.value_or(""));
        std::error_code ignored;
        fs::remove_all(data_, ignored);
    }
    // Where the program keeps recovery files in the data folder.
    fs::path DataFolder() const { return data_ / "edgenote"; }
    const fs::path& DataRoot() const { return data_; }

    // The note's text as it is now, what "X" would save.
    static std::string Typed() { return Form1->Memo1->GetLines()->GetText(); }

private:
    fs::path data_;
    std::optional<std::string> saved_;
};

// ---- What cannot be saved goes to a recovery file ---------------------------------

struct Unsaved {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // before the start
    std::function<void(const fs::path& dir)> after;   // once the text is typed
    bool beside;                                      // else in the data folder
};

void PrintTo(const Unsaved& row, std::ostream* os) { *os << row.name; }

class UnsavedAtSessionEnd : public SessionEnd, public ::testing::WithParamInterface<Unsaved> {};

TEST_P(UnsavedAtSessionEnd, GoesToARecoveryFileThatTheNextStartNames) {
    const Unsaved& row = GetParam();
    WriteNote("note\n");
    row.before(Dir());
    // A second name on the file tells whether it was replaced.
    const bool noteIsFile = fs::is_regular_file(Dir() / "Note.txt");
    const fs::path witness = DataRoot() / "witness";
    if (noteIsFile) fs::create_hard_link(Dir() / "Note.txt", witness);
    const auto noteSize = noteIsFile ? fs::file_size(Dir() / "Note.txt") : 0;
    StartNote();
    driver::ClearReports();
    driver::TypeText(Form1->Memo1, "typed ");
    driver::PressKey(Form1->Memo1, VK_RETURN);
    const std::string text = Typed();
    row.after(Dir());
    if (IsSkipped()) return;

    driver::EndSession();
    EXPECT_TRUE(Application->GetTerminated()) << "the program ends";
    EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();

    const fs::path where = row.beside ? Dir() : DataFolder();
    const std::vector<std::string> kept = Recovered(where);
    ASSERT_EQ(kept.size(), 1u) << "one recovery file in " << where.string();
    EXPECT_EQ(Bytes(where / kept[0]), RecoveryOf(text));
    if (!row.beside) {
        EXPECT_TRUE(Recovered(Dir()).empty());
        // The note's folder shows in the name, for people.
        EXPECT_TRUE(Mentions(kept[0], Dir().filename().string())) << kept[0];
    }
    if (fs::exists(Dir())) {
        EXPECT_EQ(fs::is_regular_file(Dir() / "Note.txt"), noteIsFile);
        if (noteIsFile) {
            EXPECT_TRUE(fs::equivalent(Dir() / "Note.txt", witness)) << "Note.txt was replaced";
            EXPECT_EQ(fs::file_size(witness), noteSize);
        }
    }

    // The next start in that folder says where the text went; so does every
    // start after it, while the file is there: the program never removes it.
    fs::create_directories(Dir());
    fs::current_path(Dir());
    for (int start = 0; start < 2; ++start) {
        StopNote();
        StartNote();
        const auto reports = driver::Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(Mentions(reports[0], (where / kept[0]).string())) << reports[0];
        EXPECT_TRUE(Mentions(reports[0], "Note.txt")) << reports[0];
        EXPECT_EQ(Recovered(where), kept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Situations, UnsavedAtSessionEnd,
    ::testing::Values(
        Unsaved{"ReadOnlyNote", [](const fs::path&) {}, [](const fs::path& dir) { MakeReadOnly(dir / "Note.txt"); },
                true},
        Unsaved{"NoteIsAFolder",
                [](const fs::path& dir) {
                    fs::remove(dir / "Note.txt");
                    fs::create_directory(dir / "Note.txt");
                },
                [](const fs::path&) {}, true},
        // A file that did not load is never written over, typed text or not.
        Unsaved{"NoteDidNotLoad",
                [](const fs::path& dir) { fs::resize_file(dir / "Note.txt", notefile::kMaxNoteBytes + 1); },
                [](const fs::path&) {}, true},
        Unsaved{"FolderGone", [](const fs::path&) {},
                [](const fs::path& dir) {
                    std::error_code error;
                    fs::remove_all(dir, error);
                    // Windows keeps a process's working folder from going.
                    if (error) GTEST_SKIP() << "the working folder cannot be removed here: " << error.message();
                },
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What loses nothing, and what takes no name that is there ----------------------

TEST_F(SessionEnd, NoteThatCanBeSavedIsSavedAndKeepsNoRecoveryFile) {
    struct Row {
        const char* name;
        const char* typed;  // null: nothing typed
        bool readOnly;
        std::string bytes;  // Note.txt afterwards
    };
    const std::vector<Row> rows = {
        {"typed", "typed ", false, "typed note\n"},
        // Nothing typed, nothing to keep: a note that cannot be saved just ends.
        {"untouchedReadOnly", nullptr, true, "note\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        if (fs::exists(Dir() / "Note.txt")) fs::permissions(Dir() / "Note.txt", fs::perms::owner_write, fs::perm_options::add);
        WriteNote("note\n");
        if (r.readOnly) MakeReadOnly(Dir() / "Note.txt");
        StartNote();
        if (r.typed) driver::TypeText(Form1->Memo1, r.typed);
        driver::EndSession();
        EXPECT_TRUE(Application->GetTerminated());
        EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
        EXPECT_EQ(ReadNote(), r.bytes);
        EXPECT_TRUE(Recovered(Dir()).empty());
        EXPECT_FALSE(fs::exists(DataFolder())) << "nothing is made in the data folder";
    }
}

// Names like the ones a recovery file would get, already there (a file of
// the user's, a link to a file elsewhere), are never opened: the text goes
// to the next free name.
TEST_F(SessionEnd, RecoveryFileTakesNoNameThatIsThere) {
    WriteNote("note\n");
    StartNote();
    driver::TypeText(Form1->Memo1, "typed ");
    const std::string text = Typed();
    MakeReadOnly(Dir() / "Note.txt");
    // Every name of the next few seconds, as the program would make them.
    std::vector<std::string> taken;
    const std::time_t now = std::time(nullptr);
    for (int s = -1; s <= 5; ++s) {
        const std::time_t t = now + s;
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
        taken.push_back(std::string("Note.recovered-") + stamp + ".txt");
    }
    const fs::path elsewhere = DataRoot() / "elsewhere.txt";
    std::error_code linkError;
    fs::create_symlink(elsewhere, Dir() / taken[2], linkError);  // the second the test runs in
    for (const std::string& name : taken)
        if (!fs::exists(fs::symlink_status(Dir() / name))) std::ofstream(Dir() / name, std::ios::binary) << "mine\n";

    driver::EndSession();
    EXPECT_TRUE(Application->GetTerminated());
    for (const std::string& name : taken) {
        if (fs::is_symlink(Dir() / name)) continue;
        EXPECT_EQ(Bytes(Dir() / name), "mine\n") << name;
    }
    EXPECT_FALSE(fs::exists(elsewhere)) << "nothing is written through the link";
    std::vector<std::string> made;
    for (const std::string& name : Recovered(Dir()))
        if (std::find(taken.begin(), taken.end(), name) == taken.end()) made.push_back(name);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(Bytes(Dir() / made[0]), RecoveryOf(text));
    EXPECT_TRUE(Mentions(made[0], "-2.txt")) << made[0];
}

// A recovery file in the data folder belongs to one note folder: the next
// start there finds it, a start in another folder does not.
TEST_F(SessionEnd, DataFolderRecoveryBelongsToItsNoteFolder) {
    StartWithNote();
    driver::TypeText(Form1->Memo1, "elsewhere ");
    // A note whose folder is gone (a removed folder on a removable disk, say).
    const String path = SaveRecoveryFile(*Form1->Memo1->GetLines(), "gone/Note.txt");
    EXPECT_EQ(fs::path(path).parent_path(), DataFolder());
    EXPECT_EQ(Bytes(path), RecoveryOf("elsewhere note"));
    EXPECT_EQ(FindRecoveryFiles("gone/Note.txt"), std::vector<String>{path});
    EXPECT_TRUE(FindRecoveryFiles("Note.txt").empty());
    fs::create_directory(Dir() / "other");
    EXPECT_TRUE(FindRecoveryFiles("other/Note.txt").empty());
    // The folder is back, and a note starts in it: it names the file.
    StopNote();
    fs::create_directory(Dir() / "gone");
    fs::current_path(Dir() / "gone");
    StartNote();
    const auto reports = driver::Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Mentions(reports[0], path)) << reports[0];
    StopNote();
    fs::current_path(Dir());
}

// With nowhere to keep the text, the program still ends: the session does
// not wait, and the report goes where no one has to answer it.
TEST_F(SessionEnd, NowhereToKeepTheTextStillEnds) {
    WriteNote("note\n");
    StartNote();
    driver::TypeText(Form1->Memo1, "typed ");
    std::ofstream(DataRoot() / "file") << "a file, no folder";
    SetEnvironment(facts::kDataFolderVariable, (DataRoot() / "file").string());
    std::error_code error;
    fs::remove_all(Dir(), error);
    if (error) GTEST_SKIP() << "the working folder cannot be removed here: " << error.message();
    driver::EndSession();
    EXPECT_TRUE(Application->GetTerminated());
    const auto reports = driver::Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Mentions(reports[0], "Note.txt") && Mentions(reports[0], "另存")) << reports[0];
    fs::create_directories(Dir());
}

// A report once nobody can answer it (the session ends, or the program
// already has, its loop not yet returned) shows no box that would wait: it
// is written to the standard error instead, on every window system.
TEST_F(SessionEnd, ReportNobodyCanAnswerShowsNoBox) {
    const struct {
        const char* name;
        std::function<void()> end;
    } rows[] = {
        {"session ending", [] { driver::EndSession(); }},
        {"program ended", [] { Application->Terminate(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartWithNote();
        driver::ShowReportsInBoxes(true);
        row.end();
        ::testing::internal::CaptureStderr();
        MessageDlg("報告", mtError);
        const std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(driver::ShownBoxes().empty()) << "a box waits for an answer";
        EXPECT_NE(written.find("報告"), std::string::npos) << written;
        driver::ShowReportsInBoxes(false);
        StopNote();
    }
}

// The time dialog up at the session's end: the note is saved and the
// program ends; the dialog's loop ends with it.
TEST_F(SessionEnd, EndsWithTheTimeDialogUp) {
    StartWithNote();
    driver::TypeText(Form1->Memo1, "typed ");
    driver::WhenModalShown([](TCustomForm*) { driver::EndSession(); });
    driver::ChooseMenuItem(Form1->N7);
    EXPECT_TRUE(Application->GetTerminated());
    EXPECT_FALSE(driver::IsShown(Form2));
    EXPECT_EQ(ReadNote(), "typed note\n");
}

}  // namespace
