#pragma once
// The memo's editor: a view over the layer's text document (its text,
// lines, pieces, undo and rules: platform/shared/textdocument.h), laid out
// only where it is seen. QPlainTextEdit keeps a text block, and soon a
// layout, for every line, which for a note of 200,000 lines costs half a
// second and some 90 MiB before anything shows, and it wraps one line of a
// few MiB in time that grows with the square of its length. This one lays
// out a piece at a time (a line, or a part of a very long one) and counts
// how many rows each piece takes.
//
// It is a full editor all the same: caret and selection by keyboard and
// mouse, undo and redo, the clipboard (and X11's selection), drag and drop,
// input methods with their pre-edit text, wrapping at the widget's width,
// scrolling, each line in its own direction, and screen readers.

#include "platform/shared/textdocument.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QBasicTimer>
#include <QList>
#include <QPoint>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QMenu;

namespace qtlayer {

class MemoEditor : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Where a key moves the cursor to.
    enum class Move { NextChar, PrevChar, NextWord, PrevWord, Up, Down, LineStart, LineEnd,
                      DocStart, DocEnd, PageUp, PageDown, BlockStart, BlockEnd };
    explicit MemoEditor(QWidget* parent = nullptr);
    ~MemoEditor() override;

    // The whole text, its lines joined by '\n'. Setting it, as a load does,
    // clears the undo history and the modified mark and puts the caret at the
    // start. Whatever starts a line in the document (layer::StartsLine)
    // becomes '\n'.
    void SetText(std::u16string_view text);
    void TakeText(std::u16string&& text);  // SetText, without a copy when no line needs a new start
    std::u16string Text() const;
    std::u16string_view TextView() const { return doc_.Text(); }  // lent: valid until the next change
    // Whether SetText keeps `text` exactly as given.
    static bool KeepsAsIs(std::u16string_view text) { return layer::KeepsBreaks(text); }
    int Size() const { return doc_.Size(); }
    // Lines as the note counts them: none for an empty text.
    int LineCount() const { return doc_.Size() == 0 ? 0 : doc_.LineCount(); }
    std::u16string Line(int index) const;
    const layer::TextDocument& Document() const { return doc_; }

    // Set by every change of the user's (typing, pasting, undo); cleared by
    // SetText and SetModified(false). Undoing back to that point clears it.
    bool IsModified() const { return doc_.IsModified(); }
    void SetModified(bool modified) { doc_.SetModified(modified); }

    // Lines wrap at the widget's width, or not at all.
    void SetWrapping(bool wrap);
    bool Wrapping() const { return wrap_; }

    // The caret and the other end of the selection, as offsets into Text().
    int Cursor() const { return cursor_; }
    int Anchor() const { return anchor_; }
    void SetSelection(int anchor, int cursor);
    bool HasSelection() const { return anchor_ != cursor_; }
    std::u16string SelectedText() const;

    // What the keys and the context menu do.
    void Insert(std::u16string_view text);  // in place of the selection, as typed
    void Undo();
    void Redo();
    bool CanUndo() const { return doc_.CanUndo(); }
    bool CanRedo() const { return doc_.CanRedo(); }
    void Cut();
    void Copy() const;
    void Paste();
    void SelectAll();

    // Rows of the view: every piece laid out counts its own, the others an
    // estimate from their length. The first row shown.
    int RowCount() const;
    int TopRow() const;
    // Pieces the text is laid out in (a line, or part of a very long one).
    int PieceCount() const { return doc_.PieceCount(); }

    // Where the caret is, what surrounds it: what an input method asks.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* e) override;
    bool focusNextPrevChild(bool next) override;

public:
    // Tab and Shift+Tab move the focus on instead of typing a tab.
    void setTabChangesFocus(bool on);
    // The copy-and-paste menu a right click opens; the caller owns it.
    QMenu* createStandardContextMenu();

private:
    bool tabChangesFocus_ = false;
    friend class MemoAccessible;
    using EditKind = layer::TextDocument::EditKind;
    struct RowPos {
        int piece, line;
    };
    struct CachedLayout {
        std::unique_ptr<QTextLayout> layout;
        std::uint64_t used = 0;
    };

    // ---- The text and its pieces
    int PieceOf(int pos) const { return doc_.PieceOf(pos); }
    int PieceStart(int piece) const { return doc_.PieceStart(piece); }
    int PieceEnd(int piece) const { return doc_.PieceEnd(piece); }  // before the piece's '\n', if it has one
    QString Q(int from, int to) const;                                  // the text [from, to)
    void Replace(int from, int to, std::u16string_view with, EditKind kind);
    void DocumentChanged(const layer::TextDocument::Change& change);
    void Reset();  // the state a load starts from

    // ---- Layout
    QTextLayout* Layout(int piece) const;
    void ForgetLayouts();
    void EnsureMetrics() const;
    int Estimate(int length) const;
    qreal LineWidth() const;
    int PageRows() const;
    int ViewHeight() const;
    void CountRows(int piece, int rows) const;
    RowPos RowOf(int pos) const;
    qreal TopY() const;
    int HitTest(QPoint at) const;
    QRectF CaretRect(int pos) const;

    // ---- The view
    void SetTopRow(int row);
    void SyncScrollBars() const;
    void EnsureCaretVisible();
    void Changed();  // after the text or the caret moved

    // ---- Caret and selection
    int NextPos(int pos) const;
    int PrevPos(int pos) const;
    int NextWordPos(int pos) const;
    int PrevWordPos(int pos) const;
    int VerticalPos(int pos, int rows);
    int LineEdge(int pos, bool end) const;
    void MoveCursor(Move move, bool select);
    void SetCursor(int pos, bool select);
    void SelectWordAt(int pos);
    void SelectLineAt(int pos);
    void DeleteSelection();
    void OfferSelection() const;  // X11's primary selection
    bool RightToLeftAt(int pos) const { return doc_.RightToLeft(doc_.LineOf(pos)); }
    // What a screen reader asks: the character, word, sentence, row or line
    // at `offset` (which 0), before it (-1) or after it (1), from the pieces
    // around it alone.
    QString TextAround(int offset, QAccessible::TextBoundaryType type, int which, int* start, int* end) const;
    void RowAt(int pos, int* start, int* end) const;
    void ItemAt(int pos, bool sentence, int* start, int* end) const;
    int SelectionStart() const { return std::min(anchor_, cursor_); }
    int SelectionEnd() const { return std::max(anchor_, cursor_); }

    // ---- Input
    bool HandlesKey(const QKeyEvent* e) const;
    void AutoScroll();

    layer::TextDocument doc_;
    mutable layer::RowIndex rows_;
    mutable std::unordered_map<int, CachedLayout> cache_;
    mutable std::uint64_t useClock_ = 0;
    mutable bool metricsValid_ = false;
    mutable qreal lineHeight_ = 16;
    mutable qreal charWidth_ = 8;
    mutable double charsPerRow_ = 1;
    mutable qreal laidOutWidth_ = -1;
    mutable bool rowsChanged_ = false;
    bool wrap_ = true;

    int anchor_ = 0, cursor_ = 0;
    qreal desiredX_ = -1;  // the column kept by up and down
    int topPiece_ = 0, topLine_ = 0;
    int hOffset_ = 0;
    mutable int widest_ = 0;

    QString preedit_;
    int preeditCursor_ = 0;
    bool preeditCaretVisible_ = true;
    QList<QTextLayout::FormatRange> preeditFormats_;

    bool selecting_ = false;
    QPoint lastMouse_;
    QBasicTimer autoScroll_;
    QBasicTimer tripleClick_;
    QPoint tripleClickAt_;
};

}  // namespace qtlayer
