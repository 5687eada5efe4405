// The memo's editor on its own: what keys, the mouse and an input method do
// to the text, undo, the view following the caret, and the pieces a long
// line is laid out in. On the offscreen platform, like the behaviour tests.

#include "platform/gui/qt/memoeditor.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextCharFormat>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using qtlayer::MemoEditor;

// Taken from the document class, so that PiecesHold() checks against the limit the layout itself
// uses.
constexpr int kLongest = layer::TextDocument::kLongestPiece;

// Gives each test a new editor that is shown and focused. The fixed size keeps wrapping and paging
// comparable from test to test, and the one-pixel frame makes widget and viewport coordinates
// differ, so that mixing them up would show.
class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        editor_ = std::make_unique<MemoEditor>();
        editor_->setFrameShape(QFrame::Box);
        editor_->setLineWidth(1);
        editor_->resize(229, 358);
        // Shown before it takes the focus, with the events handled after, so that the first key or
        // click of a test meets an editor that is ready for it.
        editor_->show();
        editor_->setFocus();
        QApplication::processEvents();
    }
    MemoEditor& E() { return *editor_; }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(editor_.get(), key, mods); }
    // Every UTF-16 unit is sent as a key of its own, so the text should hold no surrogate pairs:
    // their halves would arrive apart.
    void Type(const std::u16string& text) {
        for (char16_t c : text) {
            const QString s(QChar(static_cast<char16_t>(c)));
            QTest::sendKeyEvent(QTest::Click, editor_.get(), Qt::Key_unknown, s, Qt::NoModifier);
        }
    }
    // Just after the caret place `pos` in the viewport: a click there puts
    // the caret at `pos` (the character after it is wider than 2 pixels).
    QPoint At(int pos) {
        // Moves the caret to find the place, so a test has to set the selection it wants after
        // calling this.
        E().SetSelection(pos, pos);
        const QRect caret = E().inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // The query answers in the editor's coordinates, while mouse events are sent to the
        // viewport; the viewport's offset is taken off for that.
        return caret.center() - E().viewport()->geometry().topLeft() + QPoint(1, 0);
    }
    // Sends one input method event. Pre-edit text alone composes, a commit alone ends the
    // composition. `replaceFrom` counts from the caret, so -1 with a length of 1 names the
    // character just before it.
    void Compose(const QString& preedit, const QString& commit = {}, int replaceFrom = 0, int replaceLength = 0) {
        QList<QInputMethodEvent::Attribute> attributes;
        if (!preedit.isEmpty()) {
            QTextCharFormat underline;
            underline.setFontUnderline(true);
            attributes.append({QInputMethodEvent::TextFormat, 0, static_cast<int>(preedit.size()), underline});
            attributes.append({QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1, {}});
        }
        QInputMethodEvent event(preedit, attributes);
        // A replace length without commit text also has to be set: it is a plain deletion.
        if (!commit.isEmpty() || replaceLength) event.setCommitString(commit, replaceFrom, replaceLength);
        QApplication::sendEvent(editor_.get(), &event);
    }

    std::unique_ptr<MemoEditor> editor_;
};

std::u16string Repeat(std::u16string_view piece, int times) {
    std::u16string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The pieces cover the text as laid out: one after every line break, none
// longer than kLongest, and a cut inside a line never leaves an empty piece.
::testing::AssertionResult PiecesHold(const MemoEditor& e, const std::u16string& text) {
    std::vector<int> starts;
    e.Document().PieceStarts(starts);
    if (starts.empty() || starts[0] != 0) return ::testing::AssertionFailure() << "the first piece does not start at 0";
    const int size = static_cast<int>(text.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const int s = starts[i];
        // The last piece has no next start and runs to the end of the text.
        const int next = i + 1 < starts.size() ? starts[i + 1] : size;
        if (i + 1 < starts.size() && next <= s) return ::testing::AssertionFailure() << "piece " << i << " is out of order";
        // A piece ends hard when a line break closes it. The last piece cannot, since a final
        // break has to be followed by one more piece.
        const bool hard = next > s && next <= size && i + 1 < starts.size() && text[next - 1] == u'\n';
        const int length = next - s - (hard ? 1 : 0);
        if (length > kLongest) return ::testing::AssertionFailure() << "piece " << i << " holds " << length;
        if (std::find(text.begin() + s, text.begin() + s + length, u'\n') != text.begin() + s + length)
            return ::testing::AssertionFailure() << "piece " << i << " holds a line break";
        // This piece begins inside a line, where the layout cut it, and not after a break. Such a
        // piece must hold something; one that follows a break may be empty, as for an empty line.
        const bool softStart = s > 0 && text[s - 1] != u'\n';
        if (softStart && length == 0 && !hard) return ::testing::AssertionFailure() << "empty piece " << i << " inside a line";
        if (softStart && hard && length == 0) return ::testing::AssertionFailure() << "empty piece " << i << " before a break";
    }
    const int breaks = static_cast<int>(std::count(text.begin(), text.end(), u'\n'));
    // "a\n" needs the starts 0 and 2: the empty line after the break has a piece too, or the caret
    // would have no place there.
    if (text.size() >= 1 && text.back() == u'\n' && starts.back() != size)
        return ::testing::AssertionFailure() << "no piece for the empty last line";
    // An empty text counts as no lines; any other has one more than its breaks, so "a\n" has two.
    if (e.LineCount() != (text.empty() ? 0 : breaks + 1)) return ::testing::AssertionFailure() << "line count " << e.LineCount();
    return ::testing::AssertionSuccess();
}

// ---- Keys ---------------------------------------------------------------------

struct KeyRow {
    // Becomes part of the test's name, so it must be unique among the rows and made of letters,
    // digits or underscores.
    const char* name;
    std::u16string text;
    // Counted in UTF-16 units, as is `caretAfter`: a character beyond the BMP takes two.
    int caret;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    std::u16string after;
    int caretAfter;
};

// GoogleTest finds this by argument lookup and shows the name of a failing row instead of its raw
// bytes.
void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class Keys : public Editor, public ::testing::WithParamInterface<KeyRow> {};

// The caret is set after the text, since its offset refers to the new text. The pieces are checked
// as well, so that each row also tests the layout after its edits.
TEST_P(Keys, EditAsInOtherEditors) {
    const KeyRow& row = GetParam();
    E().SetText(row.text);
    E().SetSelection(row.caret, row.caret);
    for (auto [key, mods] : row.keys) Key(key, mods);
    EXPECT_EQ(E().Text(), row.after);
    EXPECT_EQ(E().Cursor(), row.caretAfter);
    EXPECT_TRUE(PiecesHold(E(), E().Text()));
}

// In UpAndDownKeepTheColumn the caret starts in column 3, passes the one-letter line and must
// return to column 3 of the last line. That line starts at 7, so the caret is at 10, and Backspace
// takes the "c" and leaves 9. In the emoji rows the character takes two units: from 3, Backspace
// goes back to 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, Keys,
    ::testing::Values(
        KeyRow{"BackspaceJoinsLines", u"ab\ncd", 3, {{Qt::Key_Backspace, {}}}, u"abcd", 2},
        KeyRow{"DeleteJoinsLines", u"ab\ncd", 2, {{Qt::Key_Delete, {}}}, u"abcd", 2},
        KeyRow{"BackspaceTakesASurrogatePair", u"a\U0001F600b", 3, {{Qt::Key_Backspace, {}}}, u"ab", 1},
        KeyRow{"DeleteTakesASurrogatePair", u"a\U0001F600b", 1, {{Qt::Key_Delete, {}}}, u"ab", 1},
        KeyRow{"ShiftEnterStartsALine", u"ab", 1, {{Qt::Key_Return, Qt::ShiftModifier}}, u"a\nb", 2},
        KeyRow{"TabTypesATab", u"ab", 1, {{Qt::Key_Tab, {}}}, u"a\tb", 2},
        KeyRow{"RightSkipsASurrogatePair", u"\U0001F600b", 0, {{Qt::Key_Right, {}}, {Qt::Key_Delete, {}}}, u"\U0001F600", 2},
        KeyRow{"LeftCrossesALineBreak", u"ab\ncd", 3, {{Qt::Key_Left, {}}, {Qt::Key_Backspace, {}}}, u"a\ncd", 1},
        KeyRow{"SelectionThenTypingReplacesIt", u"abcd", 1,
               {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_X, {}}}, u"axd", 2},
        KeyRow{"UpAndDownKeepTheColumn", u"abcd\nx\nabcd", 3,
               {{Qt::Key_Down, {}}, {Qt::Key_Down, {}}, {Qt::Key_Backspace, {}}}, u"abcd\nx\nabd", 9},
        KeyRow{"HomeAndEndOfALine", u"ab\ncd", 4, {{Qt::Key_Home, {}}, {Qt::Key_Delete, {}}, {Qt::Key_End, {}}, {Qt::Key_Z, {}}},
               u"ab\ndz", 5},
        KeyRow{"CtrlEndAndCtrlHome", u"ab\ncd", 1,
               {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Q, {}}, {Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_Q, {}}},
               u"qab\ncdq", 1},
        KeyRow{"CtrlBackspaceTakesAWord", u"one two", 7, {{Qt::Key_Backspace, Qt::ControlModifier}}, u"one ", 4},
        KeyRow{"CtrlRightStopsAtChinesePunctuation", u"便條很好，明天見", 0, {{Qt::Key_Right, Qt::ControlModifier}, {Qt::Key_X, {}}},
               u"便條很好x，明天見", 5},
        KeyRow{"SelectAllThenDelete", u"ab\ncd", 2, {{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_Delete, {}}}, u"", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, PrintableKeysTypeAndShortcutsDoNot) {
    E().SetText(u"");
    Type(u"便條 ok");
    Key(Qt::Key_S, Qt::ControlModifier);  // nobody's shortcut here, and no text
    // Escape has a character code of its own, 0x1B, which must not get into the text either.
    Key(Qt::Key_Escape);
    EXPECT_EQ(E().Text(), u"便條 ok");
    EXPECT_TRUE(E().IsModified());
}

// ---- Undo -----------------------------------------------------------------------

TEST_F(Editor, UndoTakesBackTypedRunsAndReachesTheSavedState) {
    // A load is the starting point and not an edit: there is nothing to undo after it.
    E().SetText(u"note");
    EXPECT_FALSE(E().CanUndo());
    Type(u"ab");
    // From behind "ab" to between its letters, so that the X goes in at 1 and starts a second undo
    // step.
    Key(Qt::Key_Left);
    Type(u"X");  // a move ends the run
    EXPECT_EQ(E().Text(), u"aXbnote");
    E().Undo();
    EXPECT_EQ(E().Text(), u"abnote");
    E().Undo();
    EXPECT_EQ(E().Text(), u"note");
    EXPECT_FALSE(E().IsModified()) << "undone back to the load";
    E().Redo();
    E().Redo();
    EXPECT_EQ(E().Text(), u"aXbnote");
    EXPECT_TRUE(E().IsModified());

    // Marks the present state as the saved one, and does more than clear a flag: undoing back to
    // this state later has to clear the mark again.
    E().SetModified(false);  // saved
    Type(u"Y");
    EXPECT_TRUE(E().IsModified());
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(E().Text(), u"aXbnote") << "typing after a save undoes on its own";
    EXPECT_FALSE(E().IsModified());

    // Past the save and then a new edit: no state is the saved one any more.
    E().Undo();
    // The undo above took back the X, which left the saved state ahead, within reach of redo.
    // Typing now drops what could be redone, and the saved state with it.
    Type(u"Z");
    EXPECT_TRUE(E().IsModified());
    E().Undo();
    EXPECT_EQ(E().Text(), u"abnote");
    // "abnote" is the state before the save, so it still differs from what was saved.
    EXPECT_TRUE(E().IsModified());
}

TEST_F(Editor, BackspacesInARowUndoAsOne) {
    E().SetText(u"abcdef");
    E().SetSelection(6, 6);
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Backspace);
    EXPECT_EQ(E().Text(), u"abc");
    // One step restores all three characters and puts the caret back at 6, where the run began.
    E().Undo();
    EXPECT_EQ(E().Text(), u"abcdef");
    EXPECT_EQ(E().Cursor(), 6);
}

// ---- Clipboard and line breaks ------------------------------------------------------

TEST_F(Editor, CutCopyPasteThroughTheClipboard) {
    E().SetText(u"hello world");
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "hello world");
    // Drops the selection and goes to the end; five steps back with Shift then select "world".
    Key(Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 5; ++i) Key(Qt::Key_Left, Qt::ShiftModifier);
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "world");
    EXPECT_EQ(E().Text(), u"hello ");
    Key(Qt::Key_V, Qt::ControlModifier);
    // The caret ends up behind pasted text, so the second paste follows the first.
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(E().Text(), u"hello worldworld");
}

// What starts a line elsewhere starts one here, whether loaded or pasted.
TEST_F(Editor, EveryKindOfLineBreakBecomesOne) {
    // Six breaks between seven letters. The pair \r\n must count as one, or there would be eight
    // lines.
    const std::u16string breaks = u"a\r\nb\rc\u2029d\uFDD0e\uFDD1f\ng";
    const std::u16string lines = u"a\nb\nc\nd\ne\nf\ng";
    E().SetText(breaks);
    EXPECT_EQ(E().Text(), lines);
    EXPECT_EQ(E().LineCount(), 7);
    EXPECT_EQ(E().Line(6), u"g");
    // The same text again by way of the clipboard, because pasted text must be normalised just as
    // loaded text is.
    QApplication::clipboard()->setText(QString::fromStdU16String(breaks));
    E().SetText(u"");
    E().Paste();
    EXPECT_EQ(E().Text(), lines);
    EXPECT_TRUE(PiecesHold(E(), lines));
}

// ---- Input methods --------------------------------------------------------------------

TEST_F(Editor, InputMethodComposesThenCommits) {
    E().SetText(u"ab");
    E().SetSelection(1, 1);
    Compose("zhong");
    EXPECT_EQ(E().Text(), u"ab") << "pre-edit text is not the note's";
    EXPECT_FALSE(E().IsModified());
    QApplication::processEvents();  // painted with the pre-edit text in place
    Compose({}, "中文");
    EXPECT_EQ(E().Text(), u"a中文b");
    // The commit went in at 1 and is two characters long, so the caret is at 3.
    EXPECT_EQ(E().Cursor(), 3);
    EXPECT_EQ(E().inputMethodQuery(Qt::ImSurroundingText).toString(), "a中文b");
    EXPECT_EQ(E().inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    E().SetSelection(1, 3);
    EXPECT_EQ(E().inputMethodQuery(Qt::ImCurrentSelection).toString(), "中文");
    // Replaces the two selected characters and leaves the caret at 2, which the next commit counts
    // from.
    Compose({}, "字");  // a commit takes the selection's place
    EXPECT_EQ(E().Text(), u"a字b");
    // Starts one before the caret at 2 and covers one character: exactly the one committed last.
    Compose({}, "詞", -1, 1);  // and the method may name what it replaces
    EXPECT_EQ(E().Text(), u"a詞b");
    // Three commits make three steps, one undo for each.
    E().Undo();
    E().Undo();
    E().Undo();
    EXPECT_EQ(E().Text(), u"ab");
}

// ---- Screen readers ------------------------------------------------------------------------

TEST_F(Editor, ScreenReadersReadAndEditTheText) {
    E().SetText(u"便條\nsecond");
    // The anchor is at 1 and the caret at 4: the reader must report the caret's end of the
    // selection as the cursor.
    E().SetSelection(1, 4);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(editor_.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().multiLine);
    QAccessibleTextInterface* text = a->textInterface();
    ASSERT_NE(text, nullptr);
    // Two characters, the break and the six of "second".
    EXPECT_EQ(text->characterCount(), 9);
    EXPECT_EQ(text->text(0, 2), "便條");
    EXPECT_EQ(text->cursorPosition(), 4);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(1, 4));
    // Trimmed, so the test does not depend on whether the line's text includes a break.
    EXPECT_EQ(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end).trimmed(), "second");
    const QRect second = text->characterRect(3);  // the "s"
    EXPECT_GT(second.width(), 0);
    // A quarter of the width left of the centre is clearly in the first half of the "s", so the
    // nearest offset is 3 and not 4.
    EXPECT_EQ(text->offsetAtPoint(second.center() - QPoint(second.width() / 4, 0)), 3);
    ASSERT_NE(a->editableTextInterface(), nullptr);
    // An edit by a screen reader has to go through the undo history like any other, as the Undo()
    // below shows.
    a->editableTextInterface()->replaceText(0, 2, "記事");
    EXPECT_EQ(E().Text(), u"記事\nsecond");
    E().Undo();
    EXPECT_EQ(E().Text(), u"便條\nsecond");
}

// What a screen reader asks as it reads on: a row of the view, the line, a
// word, a sentence, a character, each before, at and after an offset.
TEST_F(Editor, ScreenReadersReadByRowsWordsAndSentences) {
    // 500 characters without a break: one line for the document, many rows in a view this narrow.
    // That is how the test tells a row from a line.
    const std::u16string wrapped = Repeat(u"word ", 100);  // one line of many rows
    E().SetText(wrapped + u"\nHello world. Second one.\n\U0001F600便條");
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(editor_.get())->textInterface();
    ASSERT_NE(text, nullptr);
    int start = -1, end = -1;
    const QString row = text->textAtOffset(7, QAccessible::LineBoundary, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_GT(end, 10);
    EXPECT_LT(end, 100) << "a row as the view shows it, not the whole line";
    EXPECT_TRUE(row.startsWith("word word"));
    int nextStart = -1, nextEnd = -1;
    text->textAfterOffset(7, QAccessible::LineBoundary, &nextStart, &nextEnd);
    EXPECT_EQ(nextStart, end) << "the next row goes on where this one ends";
    // Asked from one past the second row's start, the row before must be the first one again,
    // exactly as read above.
    EXPECT_EQ(text->textBeforeOffset(nextStart + 1, QAccessible::LineBoundary, &start, &end), row);

    // The wrapped line's 500 characters and its break come first, so "Hello" starts at 501.
    const int hello = static_cast<int>(wrapped.size()) + 1;
    EXPECT_EQ(text->textAtOffset(3, QAccessible::ParagraphBoundary, &start, &end), QString::fromStdU16String(wrapped + u"\n"));
    EXPECT_EQ(text->textAfterOffset(3, QAccessible::ParagraphBoundary, &start, &end), "Hello world. Second one.\n");
    EXPECT_EQ(text->textAtOffset(hello + 2, QAccessible::WordBoundary, &start, &end), "Hello");
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(hello, hello + 5));
    // The space between two words is a unit of its own. It lies at 506, so it comes after the word
    // at 503 and before the one at 508.
    EXPECT_EQ(text->textAfterOffset(hello + 2, QAccessible::WordBoundary, &start, &end), " ");
    EXPECT_EQ(text->textBeforeOffset(hello + 7, QAccessible::WordBoundary, &start, &end), " ");
    EXPECT_EQ(text->textAtOffset(hello + 3, QAccessible::SentenceBoundary, &start, &end).trimmed(), "Hello world.");
    EXPECT_EQ(text->textAfterOffset(hello + 3, QAccessible::SentenceBoundary, &start, &end), "Second one.");
    // The last line takes four units, two for the emoji and one for each Chinese character, so the
    // emoji starts four before the end.
    const int emoji = E().Size() - 4;
    EXPECT_EQ(text->textAtOffset(emoji, QAccessible::CharBoundary, &start, &end), QString::fromStdU16String(u"\U0001F600"));
    EXPECT_EQ(text->textAfterOffset(emoji, QAccessible::CharBoundary, &start, &end), "便");
    EXPECT_EQ(text->textBeforeOffset(E().Size(), QAccessible::CharBoundary, &start, &end), "條");
    // At the end of the text there is no character: the answer is empty and both offsets are -1.
    EXPECT_EQ(text->textAtOffset(E().Size(), QAccessible::CharBoundary, &start, &end), "");
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(-1, -1));
    EXPECT_EQ(text->textAtOffset(0, QAccessible::NoBoundary, &start, &end).size(), E().Size());
}

// ---- Directions ------------------------------------------------------------------------

// A line of Hebrew reads from the right: it starts at the view's right
// edge, the arrows go the other way through it, and unwrapped it stays in
// the view. The next line, in English, starts at the left.
TEST_F(Editor, RightToLeftLinesStartAtTheRight) {
    E().SetText(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\nabc");
    const int width = E().viewport()->width();
    // Moves the caret and gives its x in the viewport, so the results can be compared with
    // `width`.
    auto caretX = [&](int pos) {
        E().SetSelection(pos, pos);
        return E().inputMethodQuery(Qt::ImCursorRectangle).toRect().x() - E().viewport()->geometry().x();
    };
    EXPECT_GT(caretX(0), width * 3 / 4) << "the Hebrew line starts at the right";
    // The Hebrew line has nine characters, so 9 is its end, and 10, after the break, is where
    // "abc" starts.
    EXPECT_LT(caretX(9), caretX(0)) << "and goes on to the left";
    EXPECT_LT(caretX(10), width / 4) << "the English line starts at the left";
    E().SetSelection(0, 0);
    Key(Qt::Key_Left);
    EXPECT_EQ(E().Cursor(), 1) << "Left goes on through a right-to-left line";
    Key(Qt::Key_Right);
    EXPECT_EQ(E().Cursor(), 0);
    E().SetSelection(11, 11);
    Key(Qt::Key_Left);
    EXPECT_EQ(E().Cursor(), 10) << "and back through a left-to-right one";
    // Without wrapping, rows are no longer fitted to the view, so the line must still be aligned
    // to its right edge.
    E().SetWrapping(false);
    EXPECT_GT(caretX(0), width * 3 / 4);
    EXPECT_LE(caretX(0), width) << "unwrapped, it ends at the view's right edge";
}

// A long line laid out in pieces turns around as a whole when a Hebrew word
// comes first, also in the pieces the view laid out before.
TEST_F(Editor, ALongLineTurnsAroundWhenItsFirstLetterDoes) {
    // 21 characters 500 times make a line of 10,500, which takes at least three pieces, so the
    // last one is far from the edit at the start.
    E().SetText(Repeat(u"words of a long line ", 500));
    ASSERT_GT(E().PieceCount(), 2);
    // Where the last row starts and where it ends, as the caret shows them.
    auto lastRow = [&] {
        // Ctrl+End goes to the end of the text and Home to the start of that row. Their order on
        // the screen shows which way the row reads: start left of end means left to right.
        Key(Qt::Key_End, Qt::ControlModifier);
        const int end = E().inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
        Key(Qt::Key_Home);
        return std::make_pair(E().inputMethodQuery(Qt::ImCursorRectangle).toRect().x(), end);
    };
    const auto [ltrStart, ltrEnd] = lastRow();
    EXPECT_LT(ltrStart, ltrEnd);
    E().SetSelection(0, 0);
    // By the Unicode bidirectional rules the first strong letter sets the direction of the whole
    // line, so this insertion at 0 changes pieces whose own text stays the same.
    E().Insert(u"\u05E9\u05DC\u05D5\u05DD ");
    const auto [rtlStart, rtlEnd] = lastRow();
    EXPECT_GT(rtlStart, rtlEnd) << "the last piece reads from the right too";
    E().Undo();
    const auto [backStart, backEnd] = lastRow();
    EXPECT_LT(backStart, backEnd);
}

// ---- Mouse --------------------------------------------------------------------------------

TEST_F(Editor, ClicksPlaceTheCaretAndSelectWordsAndLines) {
    E().SetText(u"hello world\nsecond");
    const QPoint inHello = At(1);
    // At() left the caret at 1, where the click is about to go; moved away, it shows that the
    // click did the placing.
    E().SetSelection(0, 0);
    QTest::mouseClick(E().viewport(), Qt::LeftButton, {}, inHello);
    EXPECT_EQ(E().Cursor(), 1);
    QTest::mouseDClick(E().viewport(), Qt::LeftButton, {}, inHello);
    EXPECT_EQ(E().SelectedText(), u"hello");
    // Close enough in time and place to the double click to count as a third click, which takes
    // the whole line with its break.
    QTest::mouseClick(E().viewport(), Qt::LeftButton, {}, inHello);  // the third click
    EXPECT_EQ(E().SelectedText(), u"hello world\n");
    // The second line starts at 12, so 13 is just behind its "s". With the caret back at 0, the
    // Shift click selects everything from there up to that letter.
    const QPoint inSecond = At(13);
    E().SetSelection(0, 0);
    QTest::mouseClick(E().viewport(), Qt::LeftButton, Qt::ShiftModifier, inSecond);
    EXPECT_EQ(E().SelectedText(), u"hello world\ns");
}

TEST_F(Editor, DroppedTextGoesWhereItIsDropped) {
    E().SetText(u"hello world");
    const QPoint at = At(6);
    // The caret is put elsewhere, so the text can end up at 6 only if the drop position decides.
    E().SetSelection(0, 0);
    QMimeData data;
    data.setText("big ");
    // A drop is preceded by a drag enter, and the editor has to accept that one for the text to be
    // offered to it.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(E().viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(E().viewport(), &drop);
    EXPECT_EQ(E().Text(), u"hello big world");
    E().Undo();
    EXPECT_EQ(E().Text(), u"hello world");
}

// ---- The view ---------------------------------------------------------------------------

TEST_F(Editor, TheViewFollowsTheCaret) {
    std::u16string text;
    // Every line ends in a break, so there is one more, empty, line at the end, and Ctrl+End goes
    // there.
    for (int i = 0; i < 2000; ++i) text += u"line " + std::u16string(1, char16_t(u'0' + i % 10)) + u"\n";
    E().SetText(text);
    const QRect view = E().viewport()->rect();
    // The whole caret must lie in the viewport, so its rectangle is first moved from the editor's
    // coordinates to the viewport's.
    auto caretShown = [&] { return view.contains(E().inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(-E().viewport()->geometry().topLeft())); };
    EXPECT_EQ(E().TopRow(), 0);
    Key(Qt::Key_End, Qt::ControlModifier);
    // Far fewer than 100 rows fit in a view less than 358 pixels high, so with 2001 rows the top
    // one must be past 1900.
    EXPECT_GT(E().TopRow(), 1900);
    EXPECT_TRUE(caretShown());
    const int bottom = E().TopRow();
    Key(Qt::Key_PageUp);
    EXPECT_LT(E().TopRow(), bottom - 5);
    EXPECT_TRUE(caretShown());
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(E().TopRow(), 0);
    EXPECT_TRUE(caretShown());
    // The bar counts in rows, so its value is the top row itself.
    E().verticalScrollBar()->setValue(1000);  // the bar moves the view
    EXPECT_EQ(E().TopRow(), 1000);

    // One line of many rows: the view starts inside it.
    E().SetText(Repeat(u"word ", 600));
    Key(Qt::Key_End, Qt::ControlModifier);
    // The text is one line and one piece, so a top row past 10 can only be a row inside that
    // piece.
    EXPECT_GT(E().TopRow(), 10);
    EXPECT_EQ(E().PieceCount(), 1);
    EXPECT_TRUE(caretShown());
    Key(Qt::Key_PageUp);
    EXPECT_TRUE(caretShown());
}

TEST_F(Editor, LongLinesWrapIntoRowsOrRunOnWithoutWrapping) {
    E().SetText(Repeat(u"word ", 200) + u"\nshort");
    QApplication::processEvents();
    QTest::qWait(0);
    // Painted before the count, so that the rows counted are those of the present text; the same
    // is done after wrapping is turned off.
    E().viewport()->repaint();
    EXPECT_GT(E().RowCount(), 10);
    E().SetWrapping(false);
    E().viewport()->repaint();
    // Without wrapping, each of the two lines is one row, however long.
    EXPECT_EQ(E().RowCount(), 2);
}

// ---- Long lines ----------------------------------------------------------------------------

TEST_F(Editor, AMegabyteLineIsLaidOutInPieces) {
    // 30 characters 35,000 times are 1,050,000 in one line. With no spaces the cuts cannot rely on
    // a place between words.
    const std::u16string line = Repeat(u"ABCDEFGHIJabcdefghij0123456789", 35000);  // no place to wrap
    E().SetText(line + u"\nend");
    EXPECT_EQ(E().LineCount(), 2);
    EXPECT_EQ(E().Line(1), u"end");
    EXPECT_EQ(E().Line(0).size(), line.size());
    EXPECT_GT(E().PieceCount(), 256);
    EXPECT_TRUE(PiecesHold(E(), E().Text()));
    E().viewport()->repaint();
    // Typing where the line was cut, and at its end.
    const int cut = E().Document().PieceStart(10);
    E().SetSelection(cut, cut);
    Type(u"xy");
    Key(Qt::Key_End, Qt::ControlModifier);
    Type(u"!");
    std::u16string expected = line + u"\nend!";
    // The end of the expected text is already in place, so `cut` still means the same offset as
    // when "xy" was typed.
    expected.insert(cut, u"xy");
    EXPECT_EQ(E().Text(), expected);
    EXPECT_TRUE(PiecesHold(E(), expected));
}

// Random edits against the same edits on a plain string: the text, the lines
// and the pieces always agree, and undo and redo walk the whole way.
TEST_F(Editor, RandomEditsKeepTextLinesAndPiecesTogether) {
    // A fixed seed, so that a failing step can be run again with the same edits.
    std::mt19937 rng(20240611);
    const std::u16string start = u"first\n" + Repeat(u"x", 9000) + u"\n便條\n\n" + Repeat(u"ab cd ", 1500) + u"\nlast";
    std::u16string model = start;
    E().SetText(model);
    // The empty text makes a step a plain deletion. The long ones exceed or fill up pieces and
    // force new cuts, the breaks split lines, and the emoji puts surrogate pairs in the way.
    const std::vector<std::u16string> inserts = {u"", u"q", u"\n", u"\n\n", u"中文", Repeat(u"z", 5000),
                                                 u"a\nb", Repeat(u"w ", 2500) + u"\n", u"\U0001F600"};
    // Both ends are included: pick(3) gives 0 to 3.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
    for (int step = 0; step < 600; ++step) {
        const int size = static_cast<int>(model.size());
        int a = pick(size), b = pick(size);
        // Three steps in four replace at most 30 characters; the rest may take any part of the
        // text and are what joins and removes whole pieces.
        if (pick(3) > 0) b = std::min(size, a + pick(30));  // mostly small ranges
        if (a > b) std::swap(a, b);
        // Keep surrogate pairs whole, as the keys do.
        auto whole = [&](int& p) {
            // An offset between the halves moves back to the start of the pair: with a pair at 5
            // and 6, 6 becomes 5. Both ends move only downwards by this rule, so `a` stays at or
            // before `b`.
            if (p > 0 && p < size && model[p] >= 0xDC00 && model[p] <= 0xDFFF) --p;
        };
        whole(a);
        whole(b);
        const std::u16string& with = inserts[static_cast<std::size_t>(pick(static_cast<int>(inserts.size()) - 1))];
        E().SetSelection(a, b);
        E().Insert(with);
        model.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), with);
        // Asserted, not just expected: once the two texts differ, every later step would fail as
        // well and hide the first cause.
        ASSERT_EQ(E().Text(), model) << "step " << step;
        ASSERT_TRUE(PiecesHold(E(), model)) << "step " << step;
        // Painting now and then makes some edits meet pieces that the view has already laid out,
        // and others meet pieces it has not.
        if (step % 50 == 0) E().viewport()->repaint();
    }
    const std::u16string end = model;
    while (E().CanUndo()) E().Undo();
    // Reached only if the history kept every step and each one was undone exactly; a single lost
    // step would leave another text.
    EXPECT_EQ(E().Text(), start);
    EXPECT_TRUE(PiecesHold(E(), start));
    while (E().CanRedo()) E().Redo();
    EXPECT_EQ(E().Text(), end);
    EXPECT_TRUE(PiecesHold(E(), end));
}

}  // namespace
