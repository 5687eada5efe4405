// The note file: what the memo shows of it, what a save writes back, and what
// is left when the disk, the folder or the file itself fails.

#include "fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- Bytes and memo helpers ---------------------------------------------------------

// A byte-order mark, then each unit in the given byte order.
std::string Utf16(std::u16string_view text, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += littleEndian ? low : high;
        out += littleEndian ? high : low;
    }
    return out;
}

std::vector<std::string> ShownLines() {
    std::vector<std::string> lines;
    TStrings* l = Form1->Memo1->GetLines();
    for (int i = 0; i < l->GetCount(); ++i) lines.push_back(l->Get(i));
    return lines;
}

std::string Numbered(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += "line " + std::to_string(i) + "\n";
    return bytes;
}

// Replaces everything in the memo with `count` typed lines.
void RetypeLines(int count) {
    driver::PressKey(Form1->Memo1, 'A', ssCtrl);
    for (int i = 0; i < count; ++i) {
        if (i > 0) driver::PressKey(Form1->Memo1, VK_RETURN);
        driver::TypeText(Form1->Memo1, "n" + std::to_string(i));
    }
}

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The save's temporaries (".Note.txt.XXXXXX") left in a folder.
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".Note.txt.", 0) == 0) names.push_back(name);
    }
    return names;
}

void MakeOld(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// For tests that start the note more than once.
using NoteFile = NoteFixture;

enum class Command { Save, CloseX, CloseMenu };

void Do(Command c) {
    switch (c) {
    case Command::Save: driver::Click(Form1->Button3); break;
    case Command::CloseX: driver::Click(Form1->Button1); break;
    case Command::CloseMenu: driver::ChooseMenuItem(Form1->N1); break;
    }
    driver::ProcessEvents();
}

std::string NameOf(Command c) { return c == Command::Save ? "Save" : c == Command::CloseX ? "X" : "Exit"; }

// ---- Round trips ------------------------------------------------------------------------

struct RoundTripRow {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool reported;          // damaged bytes are reported at start
    std::string afterEdit;  // the file once "X" is typed and saved; a load leaves the cursor at the start
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.name; }

class RoundTrip : public NoteFixture, public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(RoundTrip, ShowsTheLinesAndSavesInTheFilesOwnForm) {
    const RoundTripRow& row = GetParam();
    WriteNote(row.bytes);
    StartNote();
    const auto reports = driver::Reports();
    if (row.reported) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(Mentions(reports[0], "Note.txt")) << reports[0];
    } else {
        EXPECT_TRUE(reports.empty()) << reports.front();
    }
    EXPECT_EQ(ShownLines(), row.lines);

    Do(Command::Save);
    EXPECT_EQ(ReadNote(), row.bytes) << "an unchanged note must keep its bytes";

    driver::ClearReports();
    driver::TypeText(Form1->Memo1, "X");
    Do(Command::Save);
    EXPECT_EQ(ReadNote(), row.afterEdit);
    EXPECT_TRUE(driver::Reports().empty());
    EXPECT_TRUE(Temporaries(Dir()).empty());
}

// 便條 is ab4b b1f8 in Big5 and e4bebf e6a29d in UTF-8; U+FFFD is efbfbd.
INSTANTIATE_TEST_SUITE_P(
    Files, RoundTrip,
    ::testing::Values(
        RoundTripRow{"Utf8", "便條\nsecond\n", {"便條", "second"}, false, "X便條\nsecond\n"},
        RoundTripRow{"Utf8BomCrlf", "\xEF\xBB\xBF便條\r\nsecond\r\n", {"便條", "second"}, false,
                     "\xEF\xBB\xBFX便條\r\nsecond\r\n"},
        RoundTripRow{"Utf16Le", Utf16(u"便條\nsecond\n", true), {"便條", "second"}, false,
                     Utf16(u"X便條\nsecond\n", true)},
        RoundTripRow{"Utf16BeCrlfNoFinalBreak", Utf16(u"便條\r\nsecond", false), {"便條", "second"}, false,
                     Utf16(u"X便條\r\nsecond", false)},
        RoundTripRow{"Big5Crlf", "\xAB\x4B\xB1\xF8\r\nabc\r\n", {"便條", "abc"}, false,
                     "X\xAB\x4B\xB1\xF8\r\nabc\r\n"},
        // Mixed breaks come back as they were until edited; then the style
        // most lines had wins.
        RoundTripRow{"MixedMostlyCrlf", "a\r\nb\nc\r\n", {"a", "b", "c"}, false, "Xa\r\nb\r\nc\r\n"},
        RoundTripRow{"MixedMostlyLfWithLoneCr", "a\nb\rc\n", {"a", "b", "c"}, false, "Xa\nb\nc\n"},
        RoundTripRow{"NoFinalBreak", "first\nlast", {"first", "last"}, false, "Xfirst\nlast"},
        RoundTripRow{"Empty", "", {}, false, "X"},
        // Characters the editor keeps as structure of its own show as line
        // breaks; unchanged, the file keeps them.
        RoundTripRow{"ParagraphSeparator", "a\xE2\x80\xA9" "b\n", {"a", "b"}, false, "Xa\nb\n"},
        RoundTripRow{"FrameStartMarker", "a\xEF\xB7\x90" "b\n", {"a", "b"}, false, "Xa\nb\n"},
        RoundTripRow{"FrameEndMarker", "a\xEF\xB7\x91" "b\n", {"a", "b"}, false, "Xa\nb\n"},
        // Cut in the middle of a character: the intact text survives an edit.
        // Each byte of the cut character shows as one U+FFFD.
        RoundTripRow{"Utf8CutMidCharacter", "便條\n第\xE4\xBA", {"便條", "第\uFFFD\uFFFD"}, true,
                     "X便條\n第\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Big5 has no U+FFFD, so the edited file turns to UTF-8 with a mark.
        RoundTripRow{"Big5CutMidCharacter", "abc\r\n\xAB\x4B\xB1", {"abc", "便\uFFFD"}, true,
                     "\xEF\xBB\xBFXabc\r\n便\xEF\xBF\xBD"},
        RoundTripRow{"Utf16CutMidUnit", Utf16(u"便條\n", true) + "A", {"便條", "\uFFFD"}, true,
                     Utf16(u"X便條\n\uFFFD", true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NoteFile, MissingNoteIsReportedAndTheFirstSaveCreatesUtf8WithLfAndFinalBreak) {
    for (Command c : {Command::Save, Command::CloseX}) {
        SCOPED_TRACE(NameOf(c));
        StopNote();
        fs::remove(Dir() / "Note.txt");
        StartNote();
        const auto reports = driver::Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(Mentions(reports[0], "找不到") && Mentions(reports[0], "Note.txt") && Mentions(reports[0], "建立"))
            << reports[0];
        EXPECT_FALSE(NoteExists());
        Form1->Memo1->GetLines()->SetText("便條\nsecond");
        Do(c);
        EXPECT_EQ(ReadNote(), "便條\nsecond\n");
    }
}

// Big5 stays while it can hold the text; a character it cannot hold turns
// the file to UTF-8 with a byte-order mark, never to a '?'.
TEST_F(NoteFile, Big5NoteTurnsToUtf8WithBomOnlyForACharacterBig5CannotHold) {
    StartWithNote("\xAB\x4B\xB1\xF8\r\nabc\r\n");
    struct Row {
        const char* text;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"條便\nabc", "\xB1\xF8\xAB\x4B\r\nabc\r\n"},
        {"😀便條\nabc", "\xEF\xBB\xBF😀便條\r\nabc\r\n"},
        // Once UTF-8, it stays so, even when the emoji is gone again.
        {"便條\nabc", "\xEF\xBB\xBF便條\r\nabc\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Form1->Memo1->GetLines()->SetText(r.text);
        Do(Command::Save);
        EXPECT_EQ(ReadNote(), r.bytes);
        EXPECT_EQ(ReadNote().find('?'), std::string::npos);
        EXPECT_TRUE(driver::Reports().empty());
    }
}

// ---- The scroll bar ------------------------------------------------------------------

struct ScrollRow {
    const char* name;
    int loaded;
    int editedTo;  // lines typed in place of all the text; -1: no edit
    bool bar;
};

void PrintTo(const ScrollRow& row, std::ostream* os) { *os << row.name; }

class ScrollBar : public NoteFixture, public ::testing::WithParamInterface<ScrollRow> {};

// Decided once from the lines loaded at start; edits never change it.
TEST_P(ScrollBar, ComesFromTheLoadedLineCountOnly) {
    const ScrollRow& row = GetParam();
    StartWithNote(Numbered(row.loaded));
    ASSERT_EQ(Form1->Memo1->GetLines()->GetCount(), row.loaded);
    EXPECT_EQ(driver::HasVerticalScrollBar(Form1->Memo1), row.bar);
    if (row.editedTo >= 0) {
        RetypeLines(row.editedTo);
        ASSERT_EQ(Form1->Memo1->GetLines()->GetCount(), row.editedTo);
        EXPECT_EQ(driver::HasVerticalScrollBar(Form1->Memo1), row.bar);
        Do(Command::Save);
        EXPECT_EQ(driver::HasVerticalScrollBar(Form1->Memo1), row.bar);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ScrollBar,
                         ::testing::Values(ScrollRow{"None", 0, -1, false}, ScrollRow{"Below", 23, -1, false},
                                           ScrollRow{"AtThreshold", 24, -1, true}, ScrollRow{"Many", 200, -1, true},
                                           ScrollRow{"GrownTo40", 10, 40, false}, ScrollRow{"CutTo2", 30, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failed saves and notes that did not load -------------------------------------------

struct CloseFailure {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // before the start
    std::function<void(const fs::path& dir)> after;   // after the text is typed
    const char* why;
    std::function<void(const fs::path& dir)> fix;     // null: cannot be put right
};

void PrintTo(const CloseFailure& row, std::ostream* os) { *os << row.name; }
void PrintTo(Command c, std::ostream* os) { *os << NameOf(c); }

class FailedClose : public NoteFixture, public ::testing::WithParamInterface<std::tuple<CloseFailure, Command>> {};

// The note stays open with the text intact and says why; once the cause is
// gone, the next close saves and ends the program.
TEST_P(FailedClose, KeepsTheNoteOpenAndSaysWhy) {
    const auto& [situation, command] = GetParam();
    WriteNote("note\n");
    situation.before(Dir());
    StartNote();
    driver::TypeText(Form1->Memo1, "X");
    const String text = Form1->Memo1->GetLines()->GetText();
    situation.after(Dir());
    driver::ClearReports();
    Do(command);
    const auto reports = driver::Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Mentions(reports[0], situation.why) && Mentions(reports[0], "Note.txt")) << reports[0];
    EXPECT_TRUE(driver::IsShown(Form1));
    EXPECT_FALSE(Application->GetTerminated());
    EXPECT_EQ(Form1->Memo1->GetLines()->GetText(), text);
    if (!situation.fix) return;
    situation.fix(Dir());
    driver::ClearReports();
    Do(command);
    EXPECT_TRUE(Application->GetTerminated());
    EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
    EXPECT_EQ(ReadNote(), text + "\n");
}

const CloseFailure kFolderGone{"FolderGone", [](const fs::path&) {},
                               [](const fs::path& dir) { fs::remove_all(dir); }, "找不到", nullptr};
const CloseFailure kNoteIsFolder{"NoteIsFolder",
                                 [](const fs::path& dir) {
                                     fs::remove(dir / "Note.txt");
                                     fs::create_directory(dir / "Note.txt");
                                 },
                                 [](const fs::path&) {}, "不是檔案",
                                 [](const fs::path& dir) { fs::remove(dir / "Note.txt"); }};

INSTANTIATE_TEST_SUITE_P(Situations, FailedClose,
                         ::testing::Combine(::testing::Values(kFolderGone, kNoteIsFolder),
                                            ::testing::Values(Command::CloseX, Command::CloseMenu)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
                         });

// Bytes that are text in neither UTF-8 nor Big5 (c3 28, 81 20).
const std::string kUndecodable = "ok\n\xC3\x28\x81\x20\n";

// A Note.txt that exists but did not load is left alone by a close until the
// user saves or types; a second name on the file tells whether it was replaced.
TEST_F(NoteFile, NoteThatDidNotLoadSurvivesAnUntouchedClose) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    };
    const std::vector<Row> rows = {
        {"folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "Note.txt");
             std::ofstream(dir / "Note.txt" / "inside") << "kept";
         },
         "不是檔案"},
        {"undecodable",
         [](const fs::path& dir) {
             std::ofstream(dir / "Note.txt", std::ios::binary) << kUndecodable;
             fs::create_hard_link(dir / "Note.txt", dir / "witness");
         },
         "不是有效的文字"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        fs::remove_all(Dir() / "Note.txt");
        fs::remove(Dir() / "witness");
        r.make(Dir());
        StartNote();
        const auto reports = driver::Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(Mentions(reports[0], r.why) && Mentions(reports[0], "Note.txt")) << reports[0];
        driver::ClearReports();
        Do(Command::CloseX);
        EXPECT_TRUE(Application->GetTerminated());
        EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
        if (fs::is_directory(Dir() / "Note.txt")) {
            EXPECT_TRUE(fs::exists(Dir() / "Note.txt" / "inside"));
        } else {
            EXPECT_EQ(ReadNote(), kUndecodable);
            EXPECT_EQ(fs::hard_link_count(Dir() / "Note.txt"), 2u) << "Note.txt was replaced";
        }
    }
}

TEST_F(NoteFile, NoteThatDidNotLoadIsSavedOnceTheUserSavesOrTypes) {
    struct Row {
        const char* name;
        std::vector<Command> commands;
        const char* typed;  // null: nothing typed
        std::string bytes;
    };
    // Read as UTF-8: c3 and 81 are damaged (U+FFFD), 28 and 20 are "(" and a space.
    const std::vector<Row> rows = {
        {"save", {Command::Save, Command::CloseX}, nullptr, kUndecodable},
        {"typeThenX", {Command::CloseX}, "Y", "Yok\n\xEF\xBF\xBD(\xEF\xBF\xBD \n"},
        {"typeThenExit", {Command::CloseMenu}, "Y", "Yok\n\xEF\xBF\xBD(\xEF\xBF\xBD \n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        fs::remove(Dir() / "witness");
        WriteNote(kUndecodable);
        fs::create_hard_link(Dir() / "Note.txt", Dir() / "witness");
        StartNote();
        if (r.typed) driver::TypeText(Form1->Memo1, r.typed);
        driver::ClearReports();
        for (Command c : r.commands) Do(c);
        EXPECT_TRUE(Application->GetTerminated());
        EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
        EXPECT_EQ(fs::hard_link_count(Dir() / "Note.txt"), 1u) << "Note.txt was not saved";
        EXPECT_EQ(ReadNote(), r.bytes);
    }
}

// ---- Links and leftovers ----------------------------------------------------------------

TEST_F(NoteFile, SymlinkedNoteKeepsTheLinkAndTheTargetsMode) {
    struct Row {
        const char* name;
        bool targetExists;
    };
    // A dangling link: the first save creates its target.
    const std::vector<Row> rows = {{"existing", true}, {"dangling", false}};
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        fs::remove_all(Dir() / "store");
        fs::remove(Dir() / "Note.txt");
        fs::create_directory(Dir() / "store");
        const fs::path target = Dir() / "store" / "real.txt";
        if (r.targetExists) {
            std::ofstream(target, std::ios::binary) << "old\n";
            fs::permissions(target, mode, fs::perm_options::replace);
        }
        fs::create_symlink("store/real.txt", Dir() / "Note.txt");
        // A leftover of an earlier killed save sits beside the target.
        const fs::path leftover = Dir() / "store" / ".real.txt.Ab12Cd";
        std::ofstream(leftover) << "partial";
        MakeOld(leftover);
        StartNote();
        EXPECT_EQ(ShownLines(), r.targetExists ? std::vector<std::string>{"old"} : std::vector<std::string>{});
        driver::TypeText(Form1->Memo1, "new");
        Do(Command::Save);
        EXPECT_TRUE(fs::is_symlink(Dir() / "Note.txt"));
        EXPECT_EQ(fs::read_symlink(Dir() / "Note.txt"), "store/real.txt");
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), r.targetExists ? "newold\n" : "new\n");
        if (r.targetExists) {
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, mode);
        }
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_EQ(std::distance(fs::directory_iterator(Dir() / "store"), {}), 1) << "a temporary was left";
    }
}

// Temporaries of killed saves are removed when the note is read or saved;
// only those that are plainly the note's own and plainly idle.
class Leftovers : public NoteFixture, public ::testing::WithParamInterface<bool> {};  // true: at start

TEST_P(Leftovers, OnlyIdleTemporariesOfThisNoteAreRemoved) {
    enum Kind { File, Folder, Link, Linked };
    struct Row {
        const char* name;
        Kind kind;
        bool old;
        bool removed;
    };
    const std::vector<Row> rows = {
        {".Note.txt.a1B2c3", File, true, true},
        {".Note.txt.ZZZZZZ", File, true, true},
        {".Note.txt.a1B2c4", File, false, false},  // another instance may be saving now
        {".Note.txt.a1B2c", File, true, false},
        {".Note.txt.a1B2c3d", File, true, false},
        {".Note.txt.a1B2-3", File, true, false},
        {"Note.txt.a1B2c3", File, true, false},
        {".Other.txt.a1B2c3", File, true, false},
        {".Note.txt.D1r2c3", Folder, true, false},
        {".Note.txt.L1nk23", Link, true, false},
        {".Note.txt.H4rd56", Linked, true, false},
    };
    const bool atStart = GetParam();
    WriteNote("note\n");
    auto make = [&] {
        for (const Row& r : rows) {
            const fs::path p = Dir() / r.name;
            switch (r.kind) {
            case File: std::ofstream(p) << "partial"; break;
            case Folder: fs::create_directory(p); break;
            case Link:
                std::ofstream(Dir() / "link-target") << "kept";
                MakeOld(Dir() / "link-target");
                fs::create_symlink("link-target", p);
                break;
            case Linked:
                std::ofstream(p) << "partial";
                fs::create_hard_link(p, Dir() / "second-name");
                break;
            }
            if (r.old) MakeOld(p);
        }
    };
    if (atStart) make();
    StartNote();
    if (!atStart) {
        make();
        Do(Command::Save);
    }
    for (const Row& r : rows) EXPECT_NE(fs::exists(fs::symlink_status(Dir() / r.name)), r.removed) << r.name;
    EXPECT_TRUE(fs::exists(Dir() / "link-target"));
    EXPECT_EQ(ReadNote(), "note\n");
}

INSTANTIATE_TEST_SUITE_P(When, Leftovers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Start" : "Save"; });

// ---- Drills: a whole note process in a staged fault --------------------------------------

// What the helper printed after one step.
struct Block {
    std::string step;
    std::vector<std::string> reports;
    bool shown = false;
    bool terminated = false;
    std::string text;
};

std::string Unescaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[i + 1] == 'n' ? '\n' : s[i + 1];
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Block> ParseBlocks(const std::string& out) {
    std::vector<Block> blocks;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : Unescaped(line.substr(space + 1));
        if (key == "step") {
            blocks.emplace_back();
            blocks.back().step = value;
        }
        if (blocks.empty()) continue;
        Block& b = blocks.back();
        if (key == "report") b.reports.push_back(value);
        if (key == "shown") b.shown = value == "1";
        if (key == "terminated") b.terminated = value == "1";
        if (key == "text") b.text = value;
    }
    return blocks;
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Drill : public NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        // The helper's own scratch files (Qt's screen setup) go here, where
        // another user may write too.
        scratch_ = Dir().string() + "-scratch";
        fs::create_directories(scratch_);
        fs::permissions(scratch_, fs::perms::all | fs::perms::sticky_bit);
    }
    void TearDown() override {
        NoteFixture::TearDown();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    struct Run {
        int status = -1;
        std::string errors;
        std::vector<Block> blocks;
        const Block* Find(const std::string& step) const {
            for (const Block& b : blocks)
                if (b.step == step) return &b;
            return nullptr;
        }
    };

    // Runs `prefix` (e.g. the stage script and its arguments, or nothing)
    // around the helper, with the steps given.
    Run RunHelper(const std::string& prefix, const std::vector<std::string>& steps) {
        std::string cmd = "cd / && TMPDIR=" + Quoted(scratch_.string()) + " " + prefix + Quoted(EDGENOTE_NOTE_ACTION) +
                          " " + Quoted(Dir().string());
        for (const std::string& s : steps) cmd += " " + Quoted(s);
        const fs::path out = scratch_ / "out", err = scratch_ / "err", rc = scratch_ / "rc";
        cmd += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + "; echo $? >" + Quoted(rc.string());
        Run run;
        if (std::system(("bash -c " + Quoted(cmd)).c_str()) != 0) return run;
        run.status = std::stoi(ReadAll(rc));
        run.errors = ReadAll(err);
        run.blocks = ParseBlocks(ReadAll(out));
        return run;
    }

    Run Staged(const std::string& situation, const std::vector<std::string>& steps) {
        return RunHelper("bash " + Quoted(std::string(EDGENOTE_DRILLS) + "/stage.sh") + " " + situation + " " +
                             Quoted(Dir().string()) + " -- ",
                         steps);
    }

    static std::string SkipReason(const Run& run) {
        const std::size_t at = run.errors.find("stage.sh: SKIP:");
        return at == std::string::npos ? run.errors : run.errors.substr(at, run.errors.find('\n', at) - at);
    }

    fs::path scratch_;
};

#define SKIP_IF_NOT_STAGED(run) \
    if ((run).status == 77) GTEST_SKIP() << SkipReason(run)

struct SaveFault {
    const char* name;
    const char* situation;
    const char* why;
    const char* close;
};

void PrintTo(const SaveFault& row, std::ostream* os) { *os << row.name; }

class FailedSaveDrill : public Drill, public ::testing::WithParamInterface<SaveFault> {};

// "儲存" and then a close both fail with the reason; the old bytes stay, no
// temporary is left, and the note stays open with what was typed.
TEST_P(FailedSaveDrill, ReportsWhyKeepsTheFileAndStaysOpen) {
    const SaveFault& fault = GetParam();
    WriteNote("old note\n");
    // Readable by all, writable by its owner only.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(Dir(), readable, fs::perm_options::replace);
    fs::permissions(Dir() / "Note.txt", readable & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
                    fs::perm_options::replace);
    const Run run = Staged(fault.situation, {"type=new ", "save", fault.close});
    SKIP_IF_NOT_STAGED(run);
    ASSERT_EQ(run.status, 0) << run.errors;
    const Block* start = run.Find("start");
    const Block* save = run.Find("save");
    const Block* close = run.Find(fault.close);
    ASSERT_TRUE(start && save && close) << run.errors;
    EXPECT_TRUE(start->reports.empty()) << start->reports.front();
    for (const Block* b : {save, close}) {
        SCOPED_TRACE(b->step);
        ASSERT_EQ(b->reports.size(), 1u);
        EXPECT_TRUE(Mentions(b->reports[0], fault.why) && Mentions(b->reports[0], "Note.txt")) << b->reports[0];
        EXPECT_TRUE(b->shown);
        EXPECT_FALSE(b->terminated);
        EXPECT_EQ(b->text, "new old note");
    }
    EXPECT_EQ(ReadNote(), "old note\n");
    EXPECT_TRUE(Temporaries(Dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedSaveDrill,
    ::testing::Values(SaveFault{"FullDiskX", "full", "磁碟空間不足", "close=x"},
                      SaveFault{"FullDiskExit", "full", "磁碟空間不足", "close=menu"},
                      SaveFault{"ReadOnlyFolder", "readonly", "唯讀", "close=x"},
                      SaveFault{"OtherUsersFolder", "otheruser", "沒有權限", "close=menu"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another user's Note.txt that this user may not read, in a folder where this
// user may replace it: only saving or typing replaces it.
TEST_F(Drill, UnreadableNoteIsReplacedOnlyOnceTheUserSavesOrTypes) {
    struct Row {
        const char* name;
        std::vector<std::string> steps;
        bool replaced;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"untouchedClose", {"close=x"}, false, "secret\n"},
        {"save", {"save", "close=x"}, true, ""},
        {"typeThenExit", {"type=hello", "close=menu"}, true, "hello\n"},
    };
    fs::permissions(Dir(), fs::perms::all, fs::perm_options::replace);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(Dir() / "Note.txt");
        fs::remove(Dir() / "witness");
        WriteNote("secret\n");
        fs::permissions(Dir() / "Note.txt", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        fs::create_hard_link(Dir() / "Note.txt", Dir() / "witness");
        const Run run = Staged("otheruser", r.steps);
        SKIP_IF_NOT_STAGED(run);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Block* start = run.Find("start");
        ASSERT_TRUE(start && !run.blocks.empty()) << run.errors;
        ASSERT_EQ(start->reports.size(), 1u);
        EXPECT_TRUE(Mentions(start->reports[0], "沒有權限") && Mentions(start->reports[0], "Note.txt"))
            << start->reports[0];
        const Block& last = run.blocks.back();
        EXPECT_TRUE(last.terminated);
        EXPECT_TRUE(last.reports.empty()) << last.reports.front();
        EXPECT_EQ(fs::hard_link_count(Dir() / "Note.txt"), r.replaced ? 1u : 2u);
        EXPECT_EQ(ReadNote(), r.bytes);
    }
}

// The text of round k in the helper's save loop.
std::string RoundText(long k) {
    std::string text = "round " + std::to_string(k);
    for (int i = 0; i < 400; ++i)
        text += "\nline " + std::to_string(i) + " of round " + std::to_string(k) + " " +
                std::string(4000, static_cast<char>('a' + (i + k) % 26));
    return text + "\n";
}

// Killed at random moments while saving again and again, the note is always
// one whole text: the one before the save in flight or the one it wrote.
// The temporaries the kills leave are removed once they are idle.
TEST_F(Drill, KilledSavesLeaveTheOldOrTheNewTextWhole) {
    constexpr int kKills = 20;
    // More only while no kill has yet come between a temporary's creation
    // and its rename; without one the drill would prove little.
    constexpr int kMaxKills = 80;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 40);
    WriteNote(RoundText(0));
    int kills = 0, midSave = 0, keptOld = 0, gotNew = 0;
    for (; kills < kKills || (midSave == 0 && kills < kMaxKills); ++kills) {
        const int delay = delayMs(random);
        SCOPED_TRACE("kill " + std::to_string(kills) + " after " + std::to_string(delay) + " ms");
        const std::vector<std::string> namesBefore = Temporaries(Dir());
        const std::set<std::string> before(namesBefore.begin(), namesBefore.end());
        const std::string noteBefore = ReadNote();
        const fs::path out = scratch_ / "loop";
        const Run run = RunHelper("bash " + Quoted(std::string(EDGENOTE_DRILLS) + "/kill_during.sh") + " " +
                                      Quoted(out.string()) + " " + std::to_string(delay) + " -- ",
                                  {"loop=0"});
        ASSERT_EQ(run.status, 0) << run.errors;
        // The round that was being saved when the kill came; each run counts
        // from 1 again.
        long inFlight = 0;
        std::istringstream lines(ReadAll(out));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("saving ", 0) == 0) inFlight = std::stol(line.substr(7));
        ASSERT_GE(inFlight, 1);
        const std::string note = ReadNote();
        const std::string old = inFlight > 1 ? RoundText(inFlight - 1) : noteBefore;
        const bool isNew = note == RoundText(inFlight);
        ASSERT_TRUE(isNew || note == old) << "while saving round " << inFlight << " the note became "
                                          << note.size() << " bytes starting " << note.substr(0, 20);
        gotNew += isNew;
        keptOld += !isNew;
        for (const std::string& name : Temporaries(Dir())) midSave += !before.count(name);
    }
    const std::size_t left = Temporaries(Dir()).size();
    std::printf("kill drill: %d kills, %d left a temporary (killed mid-save), %d kept the old text, %d had the new; "
                "%zu temporaries left before cleanup\n",
                kills, midSave, keptOld, gotNew, left);
    EXPECT_GT(midSave, 0) << "no kill in " << kills << " came during a save";

    // Once idle long enough, the next start removes them; a fresh one may be
    // another instance's save in progress and stays.
    for (const std::string& name : Temporaries(Dir())) MakeOld(Dir() / name);
    std::ofstream(Dir() / ".Note.txt.Fresh1") << "partial";
    const std::string note = ReadNote();
    StartNote();
    EXPECT_EQ(Temporaries(Dir()), std::vector<std::string>{".Note.txt.Fresh1"});
    EXPECT_EQ(Form1->Memo1->GetLines()->GetCount(), 401);
    EXPECT_EQ(ReadNote(), note);
}

}  // namespace

namespace {

// Enter starts a new line of the note whatever modifiers are held: a line
// separator inside a line would show as a break only here, and would force
// a Big5 note over to UTF-8.
class EnterWithModifier : public NoteFixture, public ::testing::WithParamInterface<TShiftState> {};

TEST_P(EnterWithModifier, StartsANewLine) {
    StartWithNote("\xAB\x4B\r\n");  // 便, Big5 with CRLF
    driver::PressKey(Form1->Memo1, VK_RETURN, GetParam());
    driver::TypeText(Form1->Memo1, "b");
    EXPECT_EQ(Form1->Memo1->GetLines()->GetCount(), 2);
    driver::Click(Form1->Button3);
    EXPECT_TRUE(driver::Reports().empty());
    EXPECT_EQ(ReadNote(), "\r\nb\xAB\x4B\r\n");
}

INSTANTIATE_TEST_SUITE_P(Modifiers, EnterWithModifier,
                         ::testing::Values(TShiftState{0}, TShiftState{ssShift}, TShiftState{ssCtrl},
                                           TShiftState{ssShift | ssCtrl}),
                         [](const auto& info) {
                             std::string name = info.param & ssShift ? "Shift" : "";
                             if (info.param & ssCtrl) name += "Ctrl";
                             return name.empty() ? std::string("NoModifier") : name;
                         });

}  // namespace
