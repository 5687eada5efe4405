// The note file: what the memo shows of it, what a save writes back, and what
// is left when the disk, the folder or the file itself fails.

#include "note_file.h"
#include "platform/shared/layer.h"
#include "platform/notefile.h"

#include <algorithm>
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
// be read back as the same text. Where an edit (a paste) would make it read
// as something else, the file gets a mark (or, for Big5, turns to UTF-8 with
// one).
TEST_F(NoteFile, SavedFileIsReadBackAsTheSameText) {
    struct Row {
        const char* name;
        std::string file;
        std::string text;
        std::string saved;
    };
    // Big5 whose bytes (ef b7 90 f3 f9 f9, the fuzzer's finding) are valid
    // UTF-8 up to a four-byte lead and what could start its sequence once
    // f9f9's character is written as its other code, a2a4.
    const std::string big5Finding = notefile::Utf8Of(notefile::Decode("\xEF\xB7\x90\xF3\xF9\xF9").text);
    const std::vector<Row> rows = {
        {"Big5ThatWouldReadAsCutUtf8", "\xAB\x4B", big5Finding, "\xEF\xBB\xBF" + big5Finding},
        // Without a mark of its own the first character would be taken for one.
        {"Utf8StartingWithAMark", "note\n", "\xEF\xBB\xBFnote", "\xEF\xBB\xBF\xEF\xBB\xBFnote\n"},
        // The last line left empty, in a file without a final break.
        {"EmptyLastLine", "first\nlast", "first\nlast\n", "first\nlast\n\n"},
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

// ---- What a save writes loads back -------------------------------------------------

// Every form a note can be in when it is saved: each encoding, with and
// without a mark, either break style, with and without a final break.
std::vector<notefile::Format> EveryForm() {
    std::vector<notefile::Format> forms;
    for (notefile::Encoding e : {notefile::Encoding::Utf8, notefile::Encoding::Utf16LE, notefile::Encoding::Utf16BE,
                                 notefile::Encoding::Big5})
        for (int bits = 0; bits < 8; ++bits) {
            notefile::Format f;
            f.encoding = e;
            f.bom = bits & 1;
            f.crlf = bits & 2;
            f.finalBreak = bits & 4;
            forms.push_back(f);
        }
    return forms;
}

std::string NameOf(const notefile::Format& f) {
    const char* names[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "Big5"};
    return std::string(names[static_cast<int>(f.encoding)]) + (f.bom ? " mark" : "") + (f.crlf ? " CRLF" : " LF") +
           (f.finalBreak ? " final break" : "");
}

std::string Units(std::u16string_view text) {
    std::ostringstream out;
    out << std::hex;
    for (char16_t c : text) out << static_cast<unsigned>(c) << ' ';
    return out.str();
}

// What the load makes of a save's bytes: the text's saved form, without
// damage, in the encoding the save says it used (ASCII reads the same in
// UTF-8 and Big5, and no bytes at all in anything).
::testing::AssertionResult LoadsBack(std::u16string_view text, const notefile::Format& written, std::string_view bytes) {
    const notefile::Decoded back = notefile::Decode(bytes);
    const std::u16string expected = notefile::SavedForm(text);
    if (back.lossy) return ::testing::AssertionFailure() << "loads with damage";
    if (back.text != expected)
        return ::testing::AssertionFailure() << "loads as " << Units(back.text) << "instead of " << Units(expected);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (back.format.encoding != written.encoding && !bytes.empty() && !(ascii && written.encoding == notefile::Encoding::Big5))
        return ::testing::AssertionFailure() << "loads as " << NameOf(back.format) << ", written as " << NameOf(written);
    // Saved again untouched, it keeps its bytes.
    notefile::Format again = back.format;
    if (back.original.empty() && notefile::Encode(back.text, again) != bytes)
        return ::testing::AssertionFailure() << "an untouched save would write other bytes";
    return ::testing::AssertionSuccess();
}

// Random texts of every kind a memo can hold, from pieces that each stress
// one part of the detection or of an encoding, saved from every form.
TEST(SavedNote, AnyTextSavedFromAnyFormLoadsBackAsThatText) {
    const std::vector<std::u16string> pieces = {
        u"note", u"a b", u"\t", u"\f", u"\x01", u"\x7F", u"\u0085", u"\u00E9", u"\u00FF", u"\u0100", u"\u0121",
        u"\u4FBF\u689D", u"\u4E00", u"\u3000", u"\u2554",  // 便條, zero low bytes, a character with two Big5 codes
        u"\u4FBF\u689D\u63D0\u9192\u6642\u9593\u4ECA\u5929\u660E\u5929",  // a run of ten
        u"\u4EEC", u"\uAC00", u"\u9F98",                    // no Big5 for these
        u"\U0001F600", u"\U00020000",                       // pairs: an emoji, CJK extension B
        std::u16string(1, 0xD800), std::u16string(1, 0xDFFF),  // halves of a pair
        u"\uFEFF", u"\uFFFE", u"\uFFFD", u"\uBBEF", u"\uE000", u"\u2028", u"\u00A0",
        std::u16string(1, u'\0'), u"\n", u"\n\n", u"\r", u"\r\n",
    };
    std::mt19937 random(20240519);
    const std::vector<notefile::Format> forms = EveryForm();
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        const int count = std::uniform_int_distribution<int>(0, 12)(random);
        for (int i = 0; i < count; ++i) text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        for (const notefile::Format& start : forms) {
            notefile::Format written = start;
            const std::string bytes = notefile::Encode(text, written);
            ASSERT_TRUE(LoadsBack(text, written, bytes)) << "text " << Units(text) << "saved from " << NameOf(start);
        }
    }
}

// The same through the file itself: SaveText writes in pieces, checks the
// temporary with the load's detection and starts over in another form when
// it would not load back.
TEST_F(NoteFile, SaveWritesAFileThatLoadsBackFromEveryForm) {
    struct Row {
        const char* name;
        std::u16string text;
    };
    // Bytes ef b7 90 f3 f9 f9: valid UTF-8 up to a four-byte lead with what
    // could be its start (f3 a2 a4 once Big5 writes f9f9's character as
    // a2a4), read as a cut UTF-8 file; in Big5 three characters.
    const std::u16string big5Finding = notefile::Decode("\xEF\xB7\x90\xF3\xF9\xF9").text;
    const std::vector<Row> rows = {
        {"Big5ThatReadsAsCutUtf8", big5Finding},
        {"HalfOfAPair", u"a" + std::u16string(1, 0xD83D) + u"b\n" + std::u16string(1, 0xDE00)},
        {"MarkAsFirstCharacter", u"\uFEFFnote"},
        {"EmptyLastLine", u"first\nlast\n"},
        {"ZeroUnit", u"a" + std::u16string(1, u'\0') + u"b"},
        {"BigMixed", [] {
             std::u16string t;
             for (int i = 0; i < 20000; ++i) t += u"\u4FBF\u689D note \U0001F600 " + std::u16string(1, u'0' + i % 10) + u"\n";
             return t;
         }()},
    };
    for (const Row& r : rows) {
        for (const notefile::Format& start : EveryForm()) {
            SCOPED_TRACE(std::string(r.name) + " from " + NameOf(start));
            const notefile::Saved saved = notefile::SaveText("Note.txt", r.text, start);
            const std::string bytes = ReadNote();
            EXPECT_EQ(saved.size, bytes.size());
            EXPECT_EQ(saved.bytesHash, notefile::Hash(bytes));
            EXPECT_EQ(saved.textHash, notefile::Hash(std::u16string_view(r.text)));
            EXPECT_TRUE(LoadsBack(r.text, saved.format, bytes));
            EXPECT_TRUE(LeftBeside(Dir()).empty());
        }
    }
}

// One limit both ways: a save writes no file larger than a load reads. At
// the limit the file is written and reads back; one byte over, the save is
// refused, says by how much, and leaves the file and nothing beside it.
TEST_F(NoteFile, SaveWritesNoFileLargerThanTheLoadReads) {
    // 便條 and breaks, one byte short of the limit.
    std::u16string text;
    const std::u16string line = std::u16string(100, u'a') + u"\u4FBF\u689D\n";  // 107 bytes in UTF-8
    const std::size_t lines = (notefile::kMaxNoteBytes - 1) / 107;
    text.reserve(lines * line.size() + 200);
    for (std::size_t i = 0; i < lines; ++i) text += line;
    text.append(notefile::kMaxNoteBytes - 1 - lines * 107, u'b');
    notefile::Format utf8;
    utf8.encoding = notefile::Encoding::Utf8;
    utf8.crlf = false;
    utf8.finalBreak = false;

    try {
        const notefile::Saved atLimit = notefile::SaveText("Note.txt", text + u"X", utf8);
        ASSERT_EQ(atLimit.size, notefile::kMaxNoteBytes);
        const notefile::FileBytes read = notefile::ReadNote("Note.txt");
        EXPECT_EQ(read.View().size(), notefile::kMaxNoteBytes);
        EXPECT_EQ(notefile::Decode(read.View()).text, text + u"X");
    } catch (const EFileError& e) {
        FAIL() << e.Message();
    }

    try {
        notefile::SaveText("Note.txt", text + u"XY", utf8);
        ADD_FAILURE() << "a file one byte over the limit was written";
    } catch (const EFileError& e) {
        EXPECT_TRUE(Mentions(e.Message(), "Note.txt") && Mentions(e.Message(), "64 MB") && Mentions(e.Message(), "1 位元組"))
            << e.Message();
    }
    EXPECT_EQ(fs::file_size(Dir() / "Note.txt"), notefile::kMaxNoteBytes);
    EXPECT_TRUE(LeftBeside(Dir()).empty());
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
    // Where the note is, also once its folder is gone (the system's own
    // form of the folder is checked there, where no other form is left).
    const bool folderGone = !fs::exists(Dir());
    EXPECT_TRUE(Mentions(reports[0], "（資料夾：" + (folderGone ? Dir().string() + "）" : std::string()))) << reports[0];
    EXPECT_FALSE(Mentions(reports[0], "（資料夾：）")) << reports[0];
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
