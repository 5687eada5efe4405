// The memo as a user edits it, on every build: the keys of an edit box,
// the mouse, undo, the clipboard and input methods. Where the caret is
// shows by what is typed next; a selection, by what typing replaces.

#include "fixture.h"

#include <string>
#include <vector>

namespace {

// One thing the user does: a key with what is held, or text typed.
struct Step {
    WORD key = 0;
    TShiftState shift = 0;
    const char* text = nullptr;
};
Step K(WORD key, TShiftState shift = 0) { return {key, shift, nullptr}; }
Step T(const char* text) { return {0, 0, text}; }

void Do(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        if (s.text)
            driver::TypeText(Form1->Memo1, s.text);
        else
            driver::PressKey(Form1->Memo1, s.key, s.shift);
    }
}

String Shown() { return Form1->Memo1->GetLines()->GetText(); }

struct EditRow {
    const char* name;
    const char* note;  // Note.txt; the caret starts at its beginning
    std::vector<Step> steps;
    const char* shown;
};

void PrintTo(const EditRow& row, std::ostream* os) { *os << row.name; }

class MemoEditing : public NoteFixture, public ::testing::WithParamInterface<EditRow> {};

TEST_P(MemoEditing, EditsAsAnEditBoxDoes) {
    const EditRow& row = GetParam();
    StartWithNote(row.note);
    Do(row.steps);
    EXPECT_EQ(Shown(), row.shown);
}

const WORD kA = 'A', kC = 'C', kV = 'V', kX = 'X', kY = 'Y', kZ = 'Z';
const TShiftState kShiftCtrl = ssShift | ssCtrl;

INSTANTIATE_TEST_SUITE_P(
    Keys, MemoEditing,
    ::testing::Values(
        // Moving: the caret shows where "|" is typed.
        EditRow{"RightStepsOverACharacter", "abc", {K(VK_RIGHT), K(VK_RIGHT), T("|")}, "ab|c"},
        EditRow{"RightStepsOverAPairOfSurrogates", "😀b", {K(VK_RIGHT), T("|")}, "😀|b"},
        EditRow{"LeftEndsASelectionAtItsStart", "abcd",
                {K(VK_RIGHT), K(VK_RIGHT, ssShift), K(VK_RIGHT, ssShift), K(VK_LEFT), T("|")}, "a|bcd"},
        EditRow{"RightEndsASelectionAtItsEnd", "abcd", {K(VK_RIGHT, ssShift), K(VK_RIGHT, ssShift), K(VK_RIGHT), T("|")},
                "ab|cd"},
        EditRow{"EndGoesToTheEndOfTheLine", "ab\ncd", {K(VK_END), T("|")}, "ab|\ncd"},
        EditRow{"HomeGoesToTheStartOfTheLine", "ab\ncd", {K(VK_DOWN), K(VK_END), K(VK_HOME), T("|")}, "ab\n|cd"},
        EditRow{"CtrlEndGoesToTheEnd", "ab\ncd", {K(VK_END, ssCtrl), T("|")}, "ab\ncd|"},
        EditRow{"CtrlHomeGoesToTheStart", "ab\ncd", {K(VK_END, ssCtrl), K(VK_HOME, ssCtrl), T("|")}, "|ab\ncd"},
        EditRow{"DownKeepsTheColumnPastAShortLine", "abc\nd\nabc", {K(VK_RIGHT), K(VK_RIGHT), K(VK_DOWN), K(VK_DOWN), T("|")},
                "abc\nd\nab|c"},
        EditRow{"UpGoesToTheLineAbove", "abc\nabc", {K(VK_END, ssCtrl), K(VK_LEFT), K(VK_UP), T("|")}, "ab|c\nabc"},
        EditRow{"CtrlRightGoesToTheNextWord", "one two three", {K(VK_RIGHT, ssCtrl), T("|")}, "one |two three"},
        EditRow{"CtrlLeftGoesToTheWordBefore", "one two three", {K(VK_END, ssCtrl), K(VK_LEFT, ssCtrl), T("|")},
                "one two |three"},
        // Selecting: typing replaces what is selected.
        EditRow{"ShiftRightSelects", "abcd", {K(VK_RIGHT, ssShift), K(VK_RIGHT, ssShift), T("X")}, "Xcd"},
        EditRow{"ShiftHomeSelectsToTheStartOfTheLine", "ab\ncd", {K(VK_END, ssCtrl), K(VK_HOME, ssShift), T("X")}, "ab\nX"},
        EditRow{"CtrlShiftEndSelectsToTheEnd", "ab\ncd", {K(VK_RIGHT), K(VK_END, kShiftCtrl), T("X")}, "aX"},
        EditRow{"CtrlShiftRightSelectsAWord", "one two", {K(VK_RIGHT, kShiftCtrl), T("X")}, "Xtwo"},
        EditRow{"ShiftDownSelectsALine", "ab\ncd\nef", {K(VK_DOWN, ssShift), T("X")}, "Xcd\nef"},
        EditRow{"CtrlASelectsEverything", "ab\ncd", {K(kA, ssCtrl), T("X")}, "X"},
        // Taking out.
        EditRow{"BackspaceTakesTheCharacterBefore", "abc", {K(VK_END), K(VK_BACK)}, "ab"},
        EditRow{"BackspaceTakesAPairWhole", "a😀", {K(VK_END), K(VK_BACK)}, "a"},
        EditRow{"BackspaceJoinsTwoLines", "ab\ncd", {K(VK_DOWN), K(VK_BACK)}, "abcd"},
        EditRow{"BackspaceAtTheStartDoesNothing", "ab", {K(VK_BACK)}, "ab"},
        EditRow{"DeleteTakesTheCharacterAfter", "abc", {K(VK_DELETE)}, "bc"},
        EditRow{"DeleteTakesAPairWhole", "😀b", {K(VK_DELETE)}, "b"},
        EditRow{"DeleteTakesTheSelection", "abcd", {K(VK_RIGHT), K(VK_RIGHT, ssShift), K(VK_RIGHT, ssShift), K(VK_DELETE)},
                "ad"},
        EditRow{"CtrlBackspaceTakesTheWordBefore", "one two", {K(VK_END), K(VK_BACK, ssCtrl)}, "one "},
        EditRow{"CtrlDeleteTakesTheWordAfter", "one two", {K(VK_DELETE, ssCtrl)}, "two"},
        EditRow{"EnterStartsALine", "ab", {K(VK_RIGHT), K(VK_RETURN)}, "a\nb"},
        EditRow{"EnterReplacesTheSelection", "abc", {K(VK_RIGHT, ssShift), K(VK_RETURN)}, "\nbc"},
        // Undo and redo.
        EditRow{"UndoTakesBackWhatWasTypedInARow", "ab", {K(VK_END), T("xyz"), K(kZ, ssCtrl)}, "ab"},
        EditRow{"UndoStepsPartWhereTheCaretMoved", "ab", {T("x"), K(VK_END), T("y"), K(kZ, ssCtrl)}, "xab"},
        EditRow{"UndoPutsBackWhatWasDeleted", "abc", {K(VK_DELETE), K(VK_DELETE), K(kZ, ssCtrl)}, "abc"},
        EditRow{"RedoDoesItAgain", "ab", {K(VK_END), T("xyz"), K(kZ, ssCtrl), K(kZ, kShiftCtrl)}, "abxyz"},
        EditRow{"CtrlYRedoes", "ab", {K(VK_END), T("xyz"), K(kZ, ssCtrl), K(kY, ssCtrl)}, "abxyz"},
        EditRow{"UndoOfAPasteIsOneStep", "ab", {K(VK_RIGHT, ssShift), K(kX, ssCtrl), K(VK_END), K(kV, ssCtrl),
                                                K(kV, ssCtrl), K(kZ, ssCtrl)},
                "ba"},
        // The clipboard within the memo.
        EditRow{"CtrlXCutsAndCtrlVPastes", "abc", {K(VK_RIGHT, ssShift), K(kX, ssCtrl), K(VK_END), K(kV, ssCtrl)}, "bca"},
        EditRow{"CtrlCCopies", "abc", {K(VK_RIGHT, ssShift), K(kC, ssCtrl), K(VK_END), K(kV, ssCtrl)}, "abca"},
        EditRow{"ShiftDeleteCutsAndShiftInsertPastes", "abc",
                {K(VK_RIGHT, ssShift), K(VK_DELETE, ssShift), K(VK_END), K(VK_INSERT, ssShift)}, "bca"},
        EditRow{"CtrlInsertCopies", "abc", {K(VK_RIGHT, ssShift), K(VK_INSERT, ssCtrl), K(VK_END), K(VK_INSERT, ssShift)},
                "abca"},
        EditRow{"PasteReplacesTheSelection", "abc",
                {K(VK_RIGHT, ssShift), K(kC, ssCtrl), K(VK_END), K(VK_LEFT, ssShift), K(kV, ssCtrl)}, "aba"},
        EditRow{"CopyWithNothingSelectedKeepsTheClipboard", "abc",
                {K(VK_RIGHT, ssShift), K(kC, ssCtrl), K(VK_END), K(kC, ssCtrl), K(kV, ssCtrl)}, "abca"}),
    [](const auto& info) { return std::string(info.param.name); });

using Memo = NoteFixture;

// What other programs put on the clipboard comes in with its lines; what
// the memo copies goes out with them.
TEST_F(Memo, ClipboardCarriesTheLinesToAndFromOtherPrograms) {
    StartWithNote("ab");
    driver::SetClipboardText("便條\nsecond line");
    driver::PressKey(Form1->Memo1, VK_END);
    driver::PressKey(Form1->Memo1, kV, ssCtrl);
    EXPECT_EQ(Shown(), "ab便條\nsecond line");
    ASSERT_EQ(Form1->Memo1->GetLines()->GetCount(), 2);
    driver::PressKey(Form1->Memo1, kA, ssCtrl);
    driver::PressKey(Form1->Memo1, kC, ssCtrl);
    EXPECT_EQ(driver::ClipboardText(), "ab便條\nsecond line");
    driver::PressKey(Form1->Memo1, VK_HOME, ssCtrl);
    driver::PressKey(Form1->Memo1, VK_RIGHT, ssShift);
    driver::PressKey(Form1->Memo1, kX, ssCtrl);
    EXPECT_EQ(driver::ClipboardText(), "a");
    EXPECT_EQ(Shown(), "b便條\nsecond line");
}

// Undo back to what was last saved leaves the note unmodified; past it, it
// is modified again.
TEST_F(Memo, UndoBackToTheSavedTextLeavesTheNoteUnmodified) {
    StartWithNote("ab");
    EXPECT_FALSE(Form1->Memo1->GetModified());
    driver::TypeText(Form1->Memo1, "x");
    driver::Click(Form1->Button3);
    EXPECT_FALSE(Form1->Memo1->GetModified());
    driver::TypeText(Form1->Memo1, "y");
    EXPECT_TRUE(Form1->Memo1->GetModified());
    driver::PressKey(Form1->Memo1, kZ, ssCtrl);
    EXPECT_EQ(Shown(), "xab");
    EXPECT_FALSE(Form1->Memo1->GetModified());
    driver::PressKey(Form1->Memo1, kZ, ssCtrl);
    EXPECT_EQ(Shown(), "ab");
    EXPECT_TRUE(Form1->Memo1->GetModified());
}

// A composition shows at the caret without being the note's; what the
// input method commits is typed in one piece, and undone in one.
TEST_F(Memo, InputMethodCommitsItsTextInOnePiece) {
    struct Row {
        const char* name;
        std::vector<Step> before;
        const char* composed;
        const char* committed;
        const char* shown;
    };
    const std::vector<Row> rows = {
        {"atTheCaret", {K(VK_END)}, "ㄅㄧㄢˋ", "便條", "ab便條"},
        {"inPlaceOfTheSelection", {K(VK_RIGHT, ssShift)}, "ㄊㄧㄠˊ", "條", "條b"},
        {"beforeALineBreak", {K(VK_RIGHT)}, "ㄓ", "紙\n", "a紙\nb"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        StartWithNote("ab");
        Form1->Memo1->SetFocus();
        ASSERT_TRUE(driver::WaitUntil([] { return driver::FocusedControl() == Form1->Memo1; }));
        Do(r.before);
        driver::Compose(Form1->Memo1, r.composed);
        EXPECT_EQ(Shown(), "ab") << "a composition is not yet the note's";
        EXPECT_FALSE(Form1->Memo1->GetModified());
        driver::CommitComposition(Form1->Memo1, r.committed);
        EXPECT_EQ(Shown(), r.shown);
        driver::PressKey(Form1->Memo1, kZ, ssCtrl);
        EXPECT_EQ(Shown(), "ab");
    }
}

// The mouse: a click places the caret, a double click takes a word, a
// triple click the line with its break, a drag what it passes over.
TEST_F(Memo, MouseSelectsAsInAnEditBox) {
    struct Row {
        const char* name;
        std::function<void()> mouse;
        const char* shown;  // once "X" is typed
    };
    const std::vector<Row> rows = {
        {"clickPastTheEndOfTheFirstLine", [] { driver::MouseDown(Form1->Memo1, mbLeft, 200, 6); driver::MouseUp(Form1->Memo1, mbLeft, 200, 6); },
         "one twoX\nthree"},
        {"doubleClickTakesAWord", [] { driver::DoubleClick(Form1->Memo1, 6, 6); }, "X two\nthree"},
        {"tripleClickTakesTheLine",
         [] {
             driver::DoubleClick(Form1->Memo1, 6, 6);
             driver::MouseDown(Form1->Memo1, mbLeft, 6, 6);
             driver::MouseUp(Form1->Memo1, mbLeft, 6, 6);
         },
         "Xthree"},
        {"dragTakesWhatItPasses",
         [] {
             driver::MouseDown(Form1->Memo1, mbLeft, 1, 6);
             driver::MouseMove(Form1->Memo1, 200, 6, ssLeft);
             driver::MouseUp(Form1->Memo1, mbLeft, 200, 6);
         },
         "X\nthree"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        StartWithNote("one two\nthree");
        driver::MouseMove(Form1, 70, 30);  // the whole note
        r.mouse();
        driver::TypeText(Form1->Memo1, "X");
        EXPECT_EQ(Shown(), r.shown);
    }
}

// Page Down goes a page of lines down, Page Up as far back.
TEST_F(Memo, PageKeysGoAPageAtATime) {
    std::string note;
    for (int i = 0; i < 100; ++i) note += "line " + std::to_string(i) + "\n";
    StartWithNote(note);
    driver::MouseMove(Form1, 70, 30);
    auto caretLine = [] {
        driver::TypeText(Form1->Memo1, "|");
        const TStrings* lines = Form1->Memo1->GetLines();
        int found = -1;
        for (int i = 0; i < lines->GetCount(); ++i)
            if (lines->Get(i).find('|') != String::npos) found = i;
        driver::PressKey(Form1->Memo1, VK_BACK);
        return found;
    };
    driver::PressKey(Form1->Memo1, VK_NEXT);
    const int page = caretLine();
    // The memo is 358 high: a page of the note's small type is some tens of lines.
    EXPECT_GT(page, 10);
    EXPECT_LT(page, 60);
    driver::PressKey(Form1->Memo1, VK_NEXT);
    EXPECT_EQ(caretLine(), 2 * page);
    driver::PressKey(Form1->Memo1, VK_PRIOR);
    driver::PressKey(Form1->Memo1, VK_PRIOR);
    EXPECT_EQ(caretLine(), 0);
}

// A note of one long line, with no place to wrap: it shows, takes an edit
// at its end and saves whole.
TEST_F(Memo, OneLongLineIsEditedAndSaved) {
    std::string line;
    line.reserve(5u << 20);
    for (std::size_t i = 0; line.size() < (5u << 20); ++i) line += static_cast<char>('a' + i % 26);
    StartWithNote(line);
    ASSERT_EQ(Form1->Memo1->GetLines()->GetCount(), 1);
    driver::PressKey(Form1->Memo1, VK_END, ssCtrl);
    driver::TypeText(Form1->Memo1, "便");
    driver::PressKey(Form1->Memo1, VK_HOME, ssCtrl);
    driver::TypeText(Form1->Memo1, "X");
    driver::Click(Form1->Button3);
    EXPECT_TRUE(driver::Reports().empty());
    EXPECT_EQ(ReadNote(), "X" + line + "便");
}

}  // namespace
