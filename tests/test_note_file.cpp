// The note file: what the memo shows of it, what a save writes back, and what
// is left when the disk, the folder or the file itself fails.

#include "note_file.h"
#include "platform/core/layer.h"
#include "platform/notefile.h"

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

using namespace notefiletest;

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
    EXPECT_TRUE(LeftBeside(Dir()).empty());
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
        // Without a byte-order mark, UTF-16 is known by its zero bytes and
        // stays so; U+4E00 and U+3000 have theirs in the low byte.
        RoundTripRow{"Utf16LeNoBomCrlf", Utf16(u"便條\r\nsecond\r\n", true).substr(2), {"便條", "second"}, false,
                     Utf16(u"X便條\r\nsecond\r\n", true).substr(2)},
        RoundTripRow{"Utf16BeNoBomLatin", Utf16(u"note\nsecond", false).substr(2), {"note", "second"}, false,
                     Utf16(u"Xnote\nsecond", false).substr(2)},
        RoundTripRow{"Utf16LeNoBomZeroLowBytes", Utf16(u"一　二\r\n三\r\n", true).substr(2), {"一　二", "三"}, false,
                     Utf16(u"X一　二\r\n三\r\n", true).substr(2)},
        // Zero bytes that are no UTF-16 are damage, not text: ASCII with a
        // zero after every third letter, and a note padded with zeros.
        RoundTripRow{"AsciiWithZeroBytes", std::string("abc\0def\0ghi\n", 12), {"abc\uFFFDdef\uFFFDghi"}, true,
                     "Xabc\xEF\xBF\xBD" "def\xEF\xBF\xBDghi\n"},
        RoundTripRow{"ZeroPadded", std::string("note\n\0\0\0\0\0\0", 11), {"note", "\uFFFD"}, true,
                     "Xnote\n\xEF\xBF\xBD"},
        RoundTripRow{"Big5Crlf", "\xAB\x4B\xB1\xF8\r\nabc\r\n", {"便條", "abc"}, false,
                     "X\xAB\x4B\xB1\xF8\r\nabc\r\n"},
        // Mixed breaks come back as they were until edited; then the style
        // most lines had wins.
        RoundTripRow{"MixedMostlyCrlf", "a\r\nb\nc\r\n", {"a", "b", "c"}, false, "Xa\r\nb\r\nc\r\n"},
        RoundTripRow{"MixedMostlyLfWithLoneCr", "a\nb\rc\n", {"a", "b", "c"}, false, "Xa\nb\nc\n"},
        RoundTripRow{"NoFinalBreak", "first\nlast", {"first", "last"}, false, "Xfirst\nlast"},
        // Wider than the memo: wrapped on screen, one line of the note.
        RoundTripRow{"LongLine", std::string(300, 'w') + "\n", {std::string(300, 'w')}, false,
                     "X" + std::string(300, 'w') + "\n"},
        RoundTripRow{"Empty", "", {}, false, "X"},
        // Characters the editor keeps as structure of its own show as line
        // breaks; unchanged, the file keeps them.
        RoundTripRow{"ParagraphSeparator", "a\xE2\x80\xA9" "b\n", {"a", "b"}, false, "Xa\nb\n"},
        RoundTripRow{"FrameStartMarker", "a\xEF\xB7\x90" "b\n", {"a", "b"}, false, "Xa\nb\n"},
        RoundTripRow{"FrameEndMarker", "a\xEF\xB7\x91" "b\n", {"a", "b"}, false, "Xa\nb\n"},
        // Cut in the middle of a character: the intact text survives an edit.
        // The cut character shows as one U+FFFD.
        RoundTripRow{"Utf8CutMidCharacter", "便條\n第\xE4\xBA", {"便條", "第\uFFFD"}, true,
                     "X便條\n第\xEF\xBF\xBD"},
        // Stray continuation bytes take more room than valid text of their size.
        RoundTripRow{"Utf8StrayContinuationBytes", "\x80\x80\x80\x80" "a\n", {"\uFFFD\uFFFD\uFFFD\uFFFDa"}, true,
                     "X\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "a\n"},
        // Big5 has no U+FFFD, so the edited file turns to UTF-8 with a mark.
        RoundTripRow{"Big5CutMidCharacter", "abc\r\n\xAB\x4B\xB1", {"abc", "便\uFFFD"}, true,
                     "\xEF\xBB\xBFXabc\r\n便\xEF\xBF\xBD"},
        RoundTripRow{"Utf16CutMidUnit", Utf16(u"便條\n", true) + "A", {"便條", "\uFFFD"}, true,
                     Utf16(u"X便條\n\uFFFD", true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NoteFile, MissingNoteIsReportedAndTheFirstSaveCreatesUtf8WithTheSystemsBreaks) {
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
        EXPECT_EQ(ReadNote(), "便條" + NewBreak() + "second" + NewBreak());
    }
}

// A big note is whole in the memo once the window exists: a save or a close
// that comes before the event loop has turned once writes all of it, and
// what is typed then lands where the caret is, at the start.
TEST_F(NoteFile, BigNoteIsWholeFromTheStartForSavesClosesAndTyping) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "第" + std::to_string(i) + "行 便條提醒時間 reminders and notes\n";
    for (Command c : {Command::Save, Command::CloseX}) {
        SCOPED_TRACE(NameOf(c));
        StopNote();
        WriteNote(big);
        StartNote(/*show=*/false);
        ASSERT_EQ(Form1->Memo1->GetLines()->GetCount(), 200000);
        Do(c);
        EXPECT_EQ(ReadNote(), big);
    }
    StopNote();
    StartNote(/*show=*/false);
    driver::TypeText(Form1->Memo1, "X");
    Do(Command::CloseX);
    EXPECT_EQ(ReadNote(), "X" + big);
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

// A file without a mark is told by its bytes alone: what a save writes must
// be read back as the same text. Where an edit would make it read as
// something else, the file gets a mark (or, for Big5, turns to UTF-8 with one).
TEST_F(NoteFile, SavedFileIsReadBackAsTheSameText) {
    struct Row {
        const char* name;
        std::string file;
        const char* text;
        std::string saved;
    };
    const std::vector<Row> rows = {
        // 纂 is c4 a1 in Big5, which is also "ġ" in UTF-8.
        {"Big5ThatWouldReadAsUtf8", "\xAB\x4B\r\n", "纂\nabc", "\xEF\xBB\xBF纂\r\nabc\r\n"},
        {"Big5ThatStaysBig5", "\xAB\x4B\r\n", "便纂\nabc", "\xAB\x4B\xC4\xA1\r\nabc\r\n"},
        // Latin text told UTF-16 without a mark; Chinese with no line break
        // would not tell it any more (it would read as Big5).
        {"Utf16NoMarkThatWouldNotTell", Utf16(u"ab\r\ncd", true).substr(2), "便條", Utf16(u"便條", true)},
        {"Utf16NoMarkThatStillTells", Utf16(u"ab\r\ncd\r\n", true).substr(2), "xy\nzw",
         Utf16(u"xy\r\nzw\r\n", true).substr(2)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        WriteNote(r.file);
        StartNote();
        ASSERT_TRUE(driver::Reports().empty()) << driver::Reports().front();
        Form1->Memo1->GetLines()->SetText(r.text);
        Do(Command::Save);
        EXPECT_EQ(ReadNote(), r.saved);
        StopNote();
        StartNote();
        EXPECT_TRUE(driver::Reports().empty());
        EXPECT_EQ(Form1->Memo1->GetLines()->GetText(), r.text);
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
    if (IsSkipped()) return;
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
    // A note file that is still there keeps its "\n"; a new one gets the system's break.
    const std::string lineBreak = fs::is_regular_file(Dir() / "Note.txt") ? "\n" : NewBreak();
    driver::ClearReports();
    Do(command);
    EXPECT_TRUE(Application->GetTerminated());
    EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
    EXPECT_EQ(ReadNote(), text + lineBreak);
}

const CloseFailure kFolderGone{"FolderGone", [](const fs::path&) {},
                               [](const fs::path& dir) {
                                   std::error_code error;
                                   fs::remove_all(dir, error);
                                   // Windows keeps a process's working folder from going.
                                   if (error) GTEST_SKIP() << "the working folder cannot be removed here: " << error.message();
                               },
                               "找不到", nullptr};
const CloseFailure kNoteIsFolder{"NoteIsFolder",
                                 [](const fs::path& dir) {
                                     fs::remove(dir / "Note.txt");
                                     fs::create_directory(dir / "Note.txt");
                                 },
                                 [](const fs::path&) {}, "不是檔案",
                                 [](const fs::path& dir) { fs::remove(dir / "Note.txt"); }};

// A read-only note is not replaced, though its folder would allow it.
const CloseFailure kReadOnlyNote{"ReadOnlyNote", [](const fs::path&) {},
                                 [](const fs::path& dir) {
                                     fs::permissions(dir / "Note.txt", fs::perms::owner_write | fs::perms::group_write |
                                                                           fs::perms::others_write,
                                                     fs::perm_options::remove);
                                 },
                                 "唯讀",
                                 [](const fs::path& dir) {
                                     fs::permissions(dir / "Note.txt", fs::perms::owner_write, fs::perm_options::add);
                                 }};

INSTANTIATE_TEST_SUITE_P(Situations, FailedClose,
                         ::testing::Combine(::testing::Values(kFolderGone, kNoteIsFolder, kReadOnlyNote),
                                            ::testing::Values(Command::CloseX, Command::CloseMenu)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
                         });

// A close that loses nothing goes ahead, even where nothing can be saved; an
// untouched note writes nothing over a file that is there.
TEST_F(NoteFile, CloseThatLosesNothingGoesAheadWhereNothingCanBeSaved) {
    struct Row {
        const char* name;
        const char* note;  // null: no Note.txt at start
        std::function<void(const fs::path&)> after;
    };
    const auto readOnly = [](const fs::path& dir) {
        fs::permissions(dir / "Note.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    };
    const std::vector<Row> rows = {
        // Windows keeps a process's working folder: there the folder stays,
        // and the close of an empty note with no file is what is left to check.
        {"emptyFolderGone", nullptr, [](const fs::path& dir) { std::error_code kept; fs::remove_all(dir, kept); }},
        {"untouchedReadOnlyNote", "kept\n", readOnly},
    };
    for (Command c : {Command::CloseX, Command::CloseMenu}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(NameOf(c) + " " + r.name);
            StopNote();
            fs::create_directories(Dir());
            fs::current_path(Dir());
            if (fs::exists(Dir() / "Note.txt"))
                fs::permissions(Dir() / "Note.txt", fs::perms::owner_write, fs::perm_options::add);
            fs::remove(Dir() / "Note.txt");
            if (r.note) WriteNote(r.note);
            StartNote();
            r.after(Dir());
            driver::ClearReports();
            Do(c);
            EXPECT_TRUE(Application->GetTerminated());
            EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
            if (r.note) {
                EXPECT_EQ(ReadNote(), r.note);
            }
        }
    }
    fs::create_directories(Dir());
    fs::current_path(Dir());
}

// Another program (or another copy of the note) changes Note.txt while the
// note is open. An untouched note leaves that change alone: a close writes
// nothing, and "儲存" says why it writes nothing. An edited note saves.
TEST_F(NoteFile, UntouchedNoteLeavesAChangeAnotherProgramMade) {
    struct Row {
        const char* name;
        std::vector<Command> commands;
        const char* typed;      // null: nothing typed
        const char* setText;    // null: the text is not set either
        const char* changedTo;  // what the other program writes; null: nothing
        std::size_t changedBefore;  // the command it writes before
        std::string bytes;      // the file afterwards
        std::size_t reports;
        const char* loaded = "loaded\n";
    };
    const std::vector<Row> rows = {
        {"untouchedX", {Command::CloseX}, nullptr, nullptr, "changed\n", 0, "changed\n", 0},
        {"untouchedExit", {Command::CloseMenu}, nullptr, nullptr, "changed\n", 0, "changed\n", 0},
        {"untouchedSaveThenX", {Command::Save, Command::CloseX}, nullptr, nullptr, "changed\n", 0, "changed\n", 1},
        // A change that keeps the file's size.
        {"untouchedSameSizeSave", {Command::Save, Command::CloseX}, nullptr, nullptr, "LOADED\n", 0, "LOADED\n", 1},
        {"typedX", {Command::CloseX}, "Y", nullptr, "changed\n", 0, "Yloaded\n", 0},
        {"typedSave", {Command::Save, Command::CloseX}, "Y", nullptr, "changed\n", 0, "Yloaded\n", 0},
        // Text the program sets counts as a change of the note's, too.
        {"setSave", {Command::Save, Command::CloseX}, nullptr, "set", "changed\n", 0, "set\n", 0},
        // What the note saved itself is no other program's change...
        {"savedThenSavedAgain", {Command::Save, Command::Save, Command::CloseX}, "Y", nullptr, nullptr, 0, "Yloaded\n", 0},
        // ...but a change made after that save is.
        {"savedThenChanged", {Command::Save, Command::Save, Command::CloseX}, "Y", nullptr, "YLOADED\n", 1, "YLOADED\n", 1},
        // Same size, and changes in the high bytes of two words that a plain
        // multiplying hash cannot tell from the loaded text.
        {"untouchedHighByteChangesSave", {Command::Save, Command::CloseX}, nullptr, nullptr,
         "todo: cfll mom, pay renc, fix bike, buy milk\n", 0, "todo: cfll mom, pay renc, fix bike, buy milk\n", 1,
         "todo: call mom, pay rent, fix bike, buy milk\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        WriteNote(r.loaded);
        StartNote();
        if (r.typed) driver::TypeText(Form1->Memo1, r.typed);
        if (r.setText) Form1->Memo1->GetLines()->SetText(r.setText);
        driver::ClearReports();
        std::vector<std::string> reports;
        for (std::size_t i = 0; i < r.commands.size(); ++i) {
            if (r.changedTo && i == r.changedBefore) WriteNote(r.changedTo);
            Do(r.commands[i]);
            for (const String& m : driver::Reports()) reports.push_back(m);
            driver::ClearReports();
        }
        ASSERT_EQ(reports.size(), r.reports);
        if (!reports.empty()) {
            EXPECT_TRUE(Mentions(reports[0], "其他程式") && Mentions(reports[0], "Note.txt")) << reports[0];
        }
        EXPECT_TRUE(Application->GetTerminated());
        EXPECT_EQ(ReadNote(), r.bytes);
    }
}

// An editor that could not take the whole note (out of memory, as a window
// system reports it) holds less than the file: nothing may write that over
// the file, while a note whose file is gone may still be saved.
TEST_F(NoteFile, EditorThatDroppedTheTextNeverWritesOverTheFile) {
    struct Row {
        const char* name;
        const char* typed;  // null: nothing typed
        std::vector<Command> commands;
        bool removeFile;    // the file is gone before the commands
        std::string bytes;  // the file afterwards; empty: none
        std::size_t reports;
        bool closed;
    };
    const std::vector<Row> rows = {
        {"untouchedX", nullptr, {Command::CloseX}, false, "whole note\n", 0, true},
        {"untouchedSave", nullptr, {Command::Save}, false, "whole note\n", 1, false},
        {"typedX", "Y", {Command::CloseX}, false, "whole note\n", 1, false},
        // It keeps the line breaks the file had.
        {"typedSaveWhereTheFileIsGone", "Y", {Command::Save, Command::CloseX}, true, "Y\n", 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        WriteNote("whole note\n");
        StartNote();
        // What a backend does when its editor cannot take the text it was
        // given: the editor is left empty, and the shared half is told.
        Form1->Memo1->GetLines()->SetText("");
        layer::EditorDroppedText(Form1->Memo1);
        if (r.typed) driver::TypeText(Form1->Memo1, r.typed);
        if (r.removeFile) fs::remove("Note.txt");
        driver::ClearReports();
        std::vector<std::string> reports;
        for (Command c : r.commands) {
            Do(c);
            for (const String& m : driver::Reports()) reports.push_back(m);
            driver::ClearReports();
        }
        ASSERT_EQ(reports.size(), r.reports);
        if (!reports.empty()) {
            EXPECT_TRUE(Mentions(reports[0], "記憶體不足") && Mentions(reports[0], "沒有改動")) << reports[0];
        }
        EXPECT_EQ(Application->GetTerminated(), r.closed);
        EXPECT_EQ(fs::exists("Note.txt") ? ReadNote() : std::string(), r.bytes);
    }
}

// Bytes that are text in neither UTF-8 nor Big5 (c3 28, 81 20).
const std::string kUndecodable = "ok\n\xC3\x28\x81\x20\n";

// A Note.txt that exists but did not load (or loaded with damage) is left
// alone by an untouched close; a second name on the file tells whether it was
// replaced.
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
        // Judged by its size, never read: a sparse file takes no room.
        {"tooLarge",
         [](const fs::path& dir) {
             std::ofstream(dir / "Note.txt", std::ios::binary) << kUndecodable;
             fs::resize_file(dir / "Note.txt", notefile::kMaxNoteBytes + 1);
             fs::create_hard_link(dir / "Note.txt", dir / "witness");
         },
         "64 MB"},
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
            EXPECT_EQ(ReadNote().substr(0, kUndecodable.size()), kUndecodable);
            EXPECT_TRUE(fs::equivalent(Dir() / "Note.txt", Dir() / "witness")) << "Note.txt was replaced";
        }
    }
}

// What it holds is unknown, so nothing is written over it, typed text or
// not; once it is moved away, the note saves as a new file.
TEST_F(NoteFile, NoteThatDidNotLoadIsNeverWrittenOver) {
    struct Row {
        const char* name;
        const char* typed;  // null: nothing typed
        Command command;
    };
    const std::vector<Row> rows = {
        {"save", nullptr, Command::Save},
        {"typeThenSave", "Y", Command::Save},
        {"typeThenX", "Y", Command::CloseX},
        {"typeThenExit", "Y", Command::CloseMenu},
    };
    const std::uint64_t size = notefile::kMaxNoteBytes + 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        fs::remove(Dir() / "Note.txt");
        fs::remove(Dir() / "witness");
        WriteNote("too large\n");
        fs::resize_file(Dir() / "Note.txt", size);
        fs::create_hard_link(Dir() / "Note.txt", Dir() / "witness");
        StartNote();
        if (r.typed) driver::TypeText(Form1->Memo1, r.typed);
        driver::ClearReports();
        Do(r.command);
        const auto reports = driver::Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(Mentions(reports[0], "Note.txt") && Mentions(reports[0], "移走或改名")) << reports[0];
        EXPECT_FALSE(Application->GetTerminated());
        EXPECT_TRUE(fs::equivalent(Dir() / "Note.txt", Dir() / "witness")) << "Note.txt was replaced";
        EXPECT_EQ(fs::file_size(Dir() / "Note.txt"), size);
        fs::remove(Dir() / "Note.txt");
        driver::ClearReports();
        Do(Command::Save);
        EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
        EXPECT_EQ(ReadNote(), r.typed ? std::string(r.typed) + NewBreak() : std::string());
    }
}

// A note that loaded with damage, on the other hand, is the user's to save:
// the start-up warning said what a save does with the damage.
TEST_F(NoteFile, DamagedNoteIsSavedOnceTheUserSavesOrTypes) {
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
        EXPECT_FALSE(fs::equivalent(Dir() / "Note.txt", Dir() / "witness")) << "Note.txt was not saved";
        EXPECT_EQ(ReadNote(), r.bytes);
    }
}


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
