// The memo's editor (see memoeditor.h).

#include "memoeditor.h"

#include "platform/notefile.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qtlayer {

namespace {

// QTextDocument's margin around the text, which QPlainTextEdit shows too.
constexpr int kMargin = 4;
// A run this long with no place to wrap (encoded data, say) wraps anywhere:
// Qt's word wrap looks for the run's end again for every row, which takes
// time growing with the square of the run.
constexpr int kLongRun = 256;
// Laid-out pieces kept: a few screens' worth, and no more characters than
// that (a laid-out character costs some 50 bytes; a long line's pieces are
// thousands each).
constexpr std::size_t kCacheSize = 256;
// 64 * 1024 is 65536 characters, counted over the texts of the cached layouts. Layout checks both
// limits before it adds a piece, so the piece being added is not in the sum and is kept however
// long it is.
constexpr qsizetype kCacheCharacters = 64 * 1024;
constexpr qreal kTabStop = 80;  // QPlainTextEdit's

// Counts the characters since the last one a line may break after. 256 such characters followed by
// a space still give false; the 257th in a row gives true, and the rest of the text is not read.
bool LongRun(QStringView s) {
    int run = 0;
    for (QChar c : s) {
        run = layer::BreaksAfter(c.unicode()) ? 0 : run + 1;
        if (run > kLongRun) return true;
    }
    return false;
}

std::u16string Copy16(std::u16string_view text) { return std::u16string(text); }

QString ToQ(std::u16string_view s) { return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size())); }

// The length goes along with the pointer, here and in ToQ, so a null character inside the text
// does not cut it short.
std::u16string FromQ(QStringView s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// Text that a key press types: printable, and no shortcut (Ctrl alone or
// with Shift); Ctrl+Alt is AltGr on some keyboards.
bool IsTyping(const QKeyEvent* e) {
    // The first code point alone decides. A surrogate pair has to be joined first, as half of one
    // is not printable. Format and private-use characters are let in by name because isPrint
    // refuses them, while control characters such as Escape's stay out; that is why Enter and Tab
    // have branches of their own in keyPressEvent.
    const QString t = e->text();
    if (t.isEmpty()) return false;
    const Qt::KeyboardModifiers m = e->modifiers();
    if ((m & Qt::ControlModifier) && !(m & Qt::AltModifier)) return false;
    const char32_t c = t.size() > 1 && t.at(0).isHighSurrogate() ? QChar::surrogateToUcs4(t.at(0), t.at(1)) : t.at(0).unicode();
    const QChar::Category cat = QChar::category(c);
    return QChar::isPrint(c) || cat == QChar::Other_Format || cat == QChar::Other_PrivateUse;
}

// One row of the key table below: `select` tells whether the anchor stays where it is, so that the
// move extends the selection, or follows the caret.
struct KeyMove {
    QKeySequence::StandardKey key;
    MemoEditor::Move move;
    bool select;
};

}  // namespace

// ---- Accessibility ----------------------------------------------------------------

// What a screen reader reads and edits of the memo, as of any editable text.
class MemoAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit MemoAccessible(MemoEditor* editor) : QAccessibleWidget(editor, QAccessible::EditableText) {}

    // The text interfaces are further base classes, so their addresses differ from that of the
    // object. The static_cast moves the pointer to the right base before it becomes a void*, which
    // no longer knows its type; returning plain `this` would give the caller the wrong function
    // table.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = s.multiLine = s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? ToQ(Editor()->TextView()) : QAccessibleWidget::text(t);
    }

    // There is at most one selection, so an index other than 0 reports an empty range. The anchor
    // may lie after the caret: anchor 9 and cursor 4 come out as 4 to 9.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !Editor()->HasSelection()) return;
        *start = std::min(Editor()->Anchor(), Editor()->Cursor());
        *end = std::max(Editor()->Anchor(), Editor()->Cursor());
    }
    int selectionCount() const override { return Editor()->HasSelection() ? 1 : 0; }
    // With a single selection to hold, adding one replaces the one there was, and removing it
    // leaves the caret in its place.
    void addSelection(int start, int end) override { Editor()->SetSelection(start, end); }
    void removeSelection(int) override { Editor()->SetSelection(Editor()->Cursor(), Editor()->Cursor()); }
    void setSelection(int, int start, int end) override { Editor()->SetSelection(start, end); }
    int cursorPosition() const override { return Editor()->Cursor(); }
    void setCursorPosition(int position) override { Editor()->SetSelection(position, position); }
    QString text(int start, int end) const override {
        // Screen readers ask for a character at a time: no copy of the whole text.
        return Editor()->Q(start, end);
    }
    // Qt's own answers copy the whole text and look for boundaries in all of
    // it at every call; these look only at the pieces around the offset.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return Editor()->TextAround(offset, type, -1, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return Editor()->TextAround(offset, type, 0, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return Editor()->TextAround(offset, type, 1, start, end);
    }
    int characterCount() const override { return Editor()->Size(); }
    // The width is the distance from this caret position to the next. Where the next one is on
    // another row, not to the right, or the same (the end of the text), the caret's own width of 1
    // is used. The result is in screen coordinates, hence mapToGlobal.
    QRect characterRect(int offset) const override {
        MemoEditor* e = Editor();
        offset = std::clamp(offset, 0, e->Size());
        const QRectF from = e->CaretRect(offset), to = e->CaretRect(std::min(offset + 1, e->Size()));
        const qreal width = to.y() == from.y() && to.x() > from.x() ? to.x() - from.x() : from.width();
        return QRect(e->viewport()->mapToGlobal(from.topLeft().toPoint()), QSize(static_cast<int>(width), static_cast<int>(from.height())));
    }
    // HitTest gives the nearest position for a point anywhere, so points outside the viewport have
    // to be told apart here; they yield -1.
    int offsetAtPoint(const QPoint& point) const override {
        MemoEditor* e = Editor();
        const QPoint at = e->viewport()->mapFromGlobal(point);
        return e->viewport()->rect().contains(at) ? e->HitTest(at) : -1;
    }
    void scrollToSubstring(int start, int) override { Editor()->SetSelection(start, start); }
    // The memo is plain text: one run without attributes that spans the whole of it, whatever
    // offset is asked for.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // Deleting and inserting come through here too: an insertion has start equal to end, a
    // deletion an empty text. The range is made the selection first because Insert replaces
    // whatever is selected, so these edits take the same path through the document as typing does.
    void replaceText(int start, int end, const QString& text) override {
        Editor()->SetSelection(start, end);
        Editor()->Insert(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
    }

private:
    MemoEditor* Editor() const { return static_cast<MemoEditor*>(widget()); }
};

namespace {
// Qt asks with the class name from the meta-object, namespace included, and goes on with the names
// of the base classes if nothing answers. The string must therefore follow any renaming of the
// class or its namespace. Returning null leaves the object to other factories.
QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("qtlayer::MemoEditor") && object && object->isWidgetType())
        return new MemoAccessible(static_cast<MemoEditor*>(object));
    return nullptr;
}

}  // namespace

// ---- Construction and the text ---------------------------------------------------

MemoEditor::MemoEditor(QWidget* parent) : QAbstractScrollArea(parent) {
    // The comma expression makes the installation part of initialising a static, so it runs once,
    // with the first editor, and not again for later ones.
    static const bool accessible = (QAccessible::installFactory(MemoAccessibleFactory), true);
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    viewport()->setCursor(Qt::IBeamCursor);
    setAcceptDrops(true);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // One piece of one row, so that rows_ has an entry before the first change is reported:
    // DocumentChanged replaces rows by piece number.
    rows_.Reset({1});
    // The editing methods do not touch rows or layouts themselves. The document reports each
    // change here while the edit is still under way, so by the time the caller sets the caret,
    // pieces, rows and cached layouts agree again.
    doc_.SetListener([this](const layer::TextDocument::Change& c) { DocumentChanged(c); });
}

MemoEditor::~MemoEditor() = default;

void MemoEditor::SetText(std::u16string_view text) { doc_.SetText(text); }

void MemoEditor::TakeText(std::u16string&& text) { doc_.TakeText(std::move(text)); }

// The top piece and line go back to 0 before SyncScrollBars, which works out the top row from
// them; numbers from the former text might lie past the last piece. A desiredX_ of -1 means that
// no column is being kept for vertical moves.
void MemoEditor::Reset() {
    metricsValid_ = false;  // SyncScrollBars counts the new pieces' rows
    ForgetLayouts();
    anchor_ = cursor_ = 0;
    desiredX_ = -1;
    topPiece_ = topLine_ = 0;
    hOffset_ = widest_ = 0;
    preedit_.clear();
    preeditFormats_.clear();
    SyncScrollBars();
    viewport()->update();
    updateMicroFocus();
}

std::u16string MemoEditor::Text() const { return Copy16(doc_.Text()); }

std::u16string MemoEditor::Line(int index) const {
    if (index < 0 || index >= LineCount()) return {};
    return doc_.Slice(doc_.LineStart(index), doc_.LineEnd(index));
}

// Clamping `from` first and then `to` against it makes a reversed or outlying range empty instead
// of negative: in a text of 5 characters, Q(8, 3) becomes 5 to 5. The string is created unfilled,
// so CopyTo has to write the whole of its length.
QString MemoEditor::Q(int from, int to) const {
    from = std::clamp(from, 0, Size());
    to = std::clamp(to, from, Size());
    QString out(to - from, Qt::Uninitialized);
    doc_.CopyTo(from, to, reinterpret_cast<char16_t*>(out.data()));
    return out;
}

// With the metrics marked invalid, SyncScrollBars reaches EnsureMetrics, which drops the layouts
// made for the other mode and estimates the rows anew. The top line may then be past its piece's
// last row; paintEvent brings it back.
void MemoEditor::SetWrapping(bool wrap) {
    if (wrap == wrap_) return;
    wrap_ = wrap;
    hOffset_ = 0;
    metricsValid_ = false;
    SyncScrollBars();
    viewport()->update();
}

// ---- Changes of the text ---------------------------------------------------------------

// What the document changed: the rows and layouts of the pieces it replaced
// go, those after them move to their new numbers.
void MemoEditor::DocumentChanged(const layer::TextDocument::Change& c) {
    if (c.whole) return Reset();
    // Inside the text until the caller puts them where the change leaves them.
    anchor_ = std::min(anchor_, Size());
    cursor_ = std::min(cursor_, Size());
    // pa to pb are the old numbers of the replaced pieces, both included. Cached layouts and
    // topPiece_ still use old numbers at this point, whereas PieceStart and PieceEnd already
    // answer for the new text.
    const int pa = c.firstPiece, pb = c.firstPiece + c.removedPieces - 1;
    std::vector<int> estimates(static_cast<std::size_t>(c.addedPieces), 1);
    if (metricsValid_)
        for (int i = 0; i < c.addedPieces; ++i)
            estimates[static_cast<std::size_t>(i)] = Estimate(PieceEnd(pa + i) - PieceStart(pa + i));
    rows_.Replace(pa, c.removedPieces, estimates);  // else EnsureMetrics counts them all again

    // A line's first letters give all its pieces their direction: pieces of
    // the lines the change touched that now read the other way are laid out
    // again.
    const int nearFrom = PieceOf(doc_.LineStartAt(c.at));
    const int nearTo = PieceOf(doc_.LineEndAt(c.at + static_cast<int>(c.inserted.size())));
    // With pieces 4 and 5 replaced by three, pa is 4, pb is 5 and shift is 1: cached pieces 0 to 3
    // keep their numbers, 4 and 5 are dropped, and 6 becomes 7.
    const int shift = c.addedPieces - c.removedPieces;
    std::unordered_map<int, CachedLayout> kept;
    // The survivors are collected in a second map, as renumbering in place could overwrite an
    // entry not yet moved. Each is tested before it is moved from, because the test still needs
    // its layout.
    for (auto& [piece, entry] : cache_) {
        const int now = piece < pa ? piece : piece > pb ? piece + shift : -1;
        if (now < 0) continue;
        const bool wasRightToLeft = entry.layout->textOption().textDirection() == Qt::RightToLeft;
        if (now >= nearFrom && now <= nearTo && wasRightToLeft != RightToLeftAt(PieceStart(now))) continue;
        kept.emplace(now, std::move(entry));
    }
    cache_.swap(kept);
    // The view stays on the text it showed. A top piece below the change is renumbered; one inside
    // it goes to a piece that took its place: if piece 5 is on top and pieces 4 and 5 become one,
    // the top is piece 4.
    if (topPiece_ > pb) topPiece_ += shift;
    else if (topPiece_ >= pa) topPiece_ = std::min(topPiece_, pa + std::max(0, c.addedPieces - 1));
    topPiece_ = std::clamp(topPiece_, 0, PieceCount() - 1);
    rowsChanged_ = true;
    // Asked first, so that the removed and inserted texts are not copied for each keystroke when
    // no screen reader is there to hear of it.
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, c.at, ToQ(c.removed), ToQ(c.inserted));
        QAccessible::updateAccessibility(&event);
    }
}

// The selection as it was goes to the document along with the edit, which is where Undo gets it
// back from; the returned position becomes a caret without selection. An empty range with nothing
// to insert returns early, so it leaves neither the text nor the view changed.
void MemoEditor::Replace(int from, int to, std::u16string_view with, EditKind kind) {
    from = std::clamp(from, 0, Size());
    to = std::clamp(to, from, Size());
    if (from == to && with.empty()) return;
    anchor_ = cursor_ = doc_.Replace(from, to, with, kind, {anchor_, cursor_});
    desiredX_ = -1;
    if (!preedit_.isEmpty()) ForgetLayouts();  // the pre-edit text moves with the caret
    Changed();
}

// ---- Layout -----------------------------------------------------------------------------

qreal MemoEditor::LineWidth() const {
    int w = contentsRect().width();
    // What QAbstractScrollArea leaves the viewport, known before it is shown.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) w -= verticalScrollBar()->sizeHint().width();
    // A contents width of 200 with a scroll bar of 15 leaves 200 - 15 - 8 = 177 for the text, the
    // margin being taken off on both sides. At least 1, since a widget not yet sized could give a
    // negative width.
    return std::max(1, w - 2 * kMargin);
}

int MemoEditor::ViewHeight() const {
    int h = contentsRect().height();
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) h -= horizontalScrollBar()->sizeHint().height();
    return std::max(1, h);
}

// Whole rows only: a view 104 high with rows of 16 gives (104 - 4) / 16 = 6.25, so 6. Never 0, or
// the page keys would not move at all in a very low view.
int MemoEditor::PageRows() const { return std::max(1, static_cast<int>((ViewHeight() - kMargin) / lineHeight_)); }

// Rounded up, as a row begun is a row: 250 characters at 60 to the row give 5. An empty piece
// still takes one row, and without wrapping each piece is a single row.
int MemoEditor::Estimate(int length) const {
    if (!wrap_ || length <= 0) return 1;
    return static_cast<int>(std::clamp(std::ceil(length / charsPerRow_), 1.0, 65535.0));
}

// Metrics of the font and the width, and the rows each piece is thought to
// take until it is laid out.
void MemoEditor::EnsureMetrics() const {
    // Without wrapping the width is recorded as -1, so resizing the window does not throw the
    // layouts away; when wrapping, any change of width does.
    const qreal width = wrap_ ? LineWidth() : -1;
    if (metricsValid_ && width == laidOutWidth_) return;
    const QFontMetricsF fm(font(), viewport());
    charWidth_ = std::max<qreal>(1, fm.averageCharWidth());
    // A row's height as a laid-out line has it, its leading included.
    QTextLayout sample(QStringLiteral("M"), font(), viewport());
    sample.beginLayout();
    QTextLine line = sample.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(1000);
    sample.endLayout();
    lineHeight_ = std::max<qreal>(1, line.height());
    laidOutWidth_ = width;
    charsPerRow_ = std::max(1.0, LineWidth() / charWidth_);
    metricsValid_ = true;
    // The layouts were made for the former font or width. This is why Layout calls EnsureMetrics
    // before it looks in the cache, and why a layout pointer must not be held across something
    // that may invalidate the metrics.
    cache_.clear();
    // Each piece's start becomes its rows, from its length up to the next
    // start less a break: a piece cut from a long line counts one character
    // short, which an estimate can afford.
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(PieceCount()) + 1);  // and RowIndex's end
    doc_.PieceStarts(rows);
    // Most of the work for a long note is this loop, so a piece that fits on one row is settled by
    // comparing integers, without the division in Estimate.
    const int fits = wrap_ ? static_cast<int>(charsPerRow_) : INT_MAX;
    const std::size_t count = rows.size();
    for (std::size_t p = 0; p < count; ++p) {
        // Worked in place, from front to back, so rows[p + 1] is still a start when it is read.
        // For "ab\ncdef" the starts are 0 and 3: the first length is 3 - 0 - 1 = 2, and the last
        // piece, measured from Size() + 1 as if a break followed, gets 8 - 3 - 1 = 4.
        const int length = (p + 1 < count ? rows[p + 1] : Size() + 1) - rows[p] - 1;
        rows[p] = length <= fits ? 1 : Estimate(length);
    }
    rows_.Reset(std::move(rows));
    rowsChanged_ = true;
}

// The row counts stay as they are; they are corrected piece by piece as Layout runs again.
void MemoEditor::ForgetLayouts() {
    cache_.clear();
    rowsChanged_ = true;
}

// Puts the real number of rows in place of the estimate. The scroll bars are not touched here, as
// this runs in the middle of measuring and painting; the flag has them brought up to date later.
// An unchanged count leaves the flag alone.
void MemoEditor::CountRows(int piece, int rows) const {
    rows = std::max(rows, 1);
    if (rows_.Rows(piece) == rows) return;
    rows_.Set(piece, rows);
    rowsChanged_ = true;
}

// The layout of a piece, from the cache or made now. The cache owns it: a later call for another
// piece may evict it, so a pointer is good only until then, and callers that walk over many pieces
// fetch the layout again instead of keeping it.
QTextLayout* MemoEditor::Layout(int piece) const {
    EnsureMetrics();
    if (auto it = cache_.find(piece); it != cache_.end()) {
        it->second.used = ++useClock_;
        return it->second.layout.get();
    }
    qsizetype characters = 0;
    for (const auto& [p, entry] : cache_) characters += entry.layout->text().size();
    // Drops the least recently used layouts until both limits hold. Finding the oldest takes a
    // pass over the entries, which is affordable because there are at most kCacheSize of them.
    while (!cache_.empty() && (cache_.size() >= kCacheSize || characters > kCacheCharacters)) {
        auto oldest = cache_.begin();
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        characters -= oldest->second.layout->text().size();
        cache_.erase(oldest);
    }
    const int s = PieceStart(piece);
    const QString text = Q(s, PieceEnd(piece));
    auto layout = std::make_unique<QTextLayout>(text, font(), viewport());
    QTextOption option;
    option.setWrapMode(!wrap_           ? QTextOption::NoWrap
                       : LongRun(text) ? QTextOption::WrapAnywhere
                                       : QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(kTabStop);
    // Each line in its own direction, aligned to its start, as QPlainTextEdit
    // shows a paragraph of Hebrew or Arabic.
    const bool rightToLeft = RightToLeftAt(s);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    layout->setTextOption(option);
    // Without this QTextLayout discards most of its shaping work at endLayout and has to repeat it
    // for each draw and each caret position asked for.
    layout->setCacheEnabled(true);
    // Text still being composed is not in the document; it exists only in the layout of the
    // caret's piece. Hence whatever moves the caret or changes the pre-edit text must discard that
    // layout. Its formats count from the start of the pre-edit text and are shifted: with the
    // caret 5 into the piece, a format at 0 goes to 5.
    if (!preedit_.isEmpty() && piece == PieceOf(cursor_)) {
        const int at = cursor_ - s;
        layout->setPreeditArea(at, preedit_);
        QList<QTextLayout::FormatRange> formats;
        for (QTextLayout::FormatRange f : preeditFormats_) {
            f.start += at;
            formats.append(f);
        }
        layout->setFormats(formats);
    }
    // Unwrapped rows get a width of a million, far wider than a view, so that nothing limits them;
    // lines from the right are narrowed again below, as they are aligned to the far end of that
    // width.
    const qreal width = wrap_ ? LineWidth() : 1e6;
    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        // Unwrapped, a line from the right ends at the view's right edge, or
        // starts at its left one when it is wider.
        if (rightToLeft && !wrap_) line.setLineWidth(std::max(LineWidth(), line.naturalTextWidth()));
        line.setPosition(QPointF(0, y));
        y += line.height();
        // The widest row met so far, which sets the range of the horizontal scroll bar. It grows
        // as pieces are laid out and goes back to 0 with Reset.
        widest_ = std::max(widest_, static_cast<int>(std::ceil(line.naturalTextWidth())));
    }
    layout->endLayout();
    CountRows(piece, layout->lineCount());
    // Taken before the move below. The layout itself stays at its address when its owner moves
    // into the cache.
    QTextLayout* result = layout.get();
    cache_[piece] = {std::move(layout), ++useClock_};
    return result;
}

// Layout positions include the pre-edit text, document positions do not, so the caret's place
// within the pre-edit text is added when `pos` is the caret. If no row claims the position, the
// last one is used.
MemoEditor::RowPos MemoEditor::RowOf(int pos) const {
    const int p = PieceOf(pos);
    QTextLayout* layout = Layout(p);
    int at = pos - PieceStart(p);
    if (!preedit_.isEmpty() && pos == cursor_) at += preeditCursor_;
    const QTextLine line = layout->lineForTextPosition(at);
    return {p, line.isValid() ? line.lineNumber() : std::max(0, layout->lineCount() - 1)};
}

// Partly an estimate: the total shifts as pieces are laid out and their real rows counted.
int MemoEditor::RowCount() const {
    EnsureMetrics();
    return rows_.Total();
}

int MemoEditor::TopRow() const {
    EnsureMetrics();
    return rows_.Before(topPiece_) + topLine_;
}

// The margin belongs to the text, not to the view: it shows above the very first row and scrolls
// away with it.
qreal MemoEditor::TopY() const { return topPiece_ == 0 && topLine_ == 0 ? kMargin : 0; }

// Walks down from the top row, adding up heights, until a row's bottom lies below the point. A
// point above the view therefore gives a position in the top row, and one below the text a
// position in the last row, which is what dragging out of the view relies on.
int MemoEditor::HitTest(QPoint at) const {
    EnsureMetrics();
    const int count = PieceCount();
    const qreal x = at.x() - kMargin + hOffset_;
    // Far below the view: the row just below it will do.
    const qreal wantY = std::min<qreal>(at.y(), ViewHeight() + lineHeight_);
    qreal y = TopY();
    for (int p = topPiece_, first = topLine_; p < count; ++p, first = 0) {
        QTextLayout* layout = Layout(p);
        const int lines = layout->lineCount();
        // The top line may come from an estimate or from before a change, and so exceed the rows
        // the piece really has.
        for (int i = std::min(first, lines - 1); i < lines; ++i) {
            const QTextLine line = layout->lineAt(i);
            y += line.height();
            if (wantY < y || (p + 1 == count && i + 1 == lines)) {
                const int s = PieceStart(p);
                // The result counts pre-edit characters too, and those past the caret are taken
                // out. With the caret at 3 and 4 characters of pre-edit text, 9 becomes 5, and a
                // hit inside the pre-edit text, say 5, becomes the caret's own 3.
                int pos = line.xToCursor(x);
                if (!preedit_.isEmpty() && p == PieceOf(cursor_) && pos > cursor_ - s)
                    pos = std::max(cursor_ - s, pos - static_cast<int>(preedit_.size()));
                return s + std::clamp(pos, 0, PieceEnd(p) - s);
            }
        }
    }
    return Size();
}

QRectF MemoEditor::CaretRect(int pos) const {
    const RowPos r = RowOf(pos);
    int at = pos - PieceStart(r.piece);
    if (!preedit_.isEmpty() && pos == cursor_) at += preeditCursor_;
    // A position above the view gets a place one row above it, without measuring how far up it is.
    // In the same way the sum below stops once it has passed the bottom, so for rows out of view
    // the y tells the side, not the distance.
    qreal y = -lineHeight_;
    const bool above = r.piece < topPiece_ || (r.piece == topPiece_ && r.line < topLine_);
    if (!above) {
        // Down from the top of the view, as far as the view goes.
        QTextLayout* top = Layout(topPiece_);
        // The origin of the top piece, chosen so that its top line lands on TopY: with two rows of
        // 16 scrolled off, it is 32 above the view.
        y = TopY() - top->lineAt(std::min(topLine_, top->lineCount() - 1)).y();
        for (int p = topPiece_; p < r.piece && y < ViewHeight(); ++p) {
            QTextLayout* l = Layout(p);
            const QTextLine last = l->lineAt(l->lineCount() - 1);
            y += last.y() + last.height();
        }
    }
    // Looked up last: the layouts above may have pushed it out of the cache.
    const QTextLine line = Layout(r.piece)->lineAt(r.line);
    if (!above) y += line.y();
    return QRectF(kMargin - hOffset_ + line.cursorToX(at), y, 1, line.height());
}

// ---- The view ---------------------------------------------------------------------------

void MemoEditor::SetTopRow(int row) {
    EnsureMetrics();
    // The last page is as far down as the view goes: of 100 rows with 20 to a page, the top row is
    // at most 80. With fewer rows than a page it is 0.
    row = std::clamp(row, 0, std::max(0, rows_.Total() - PageRows()));
    topPiece_ = rows_.PieceOf(row);
    topLine_ = row - rows_.Before(topPiece_);
}

void MemoEditor::SyncScrollBars() const {
    EnsureMetrics();
    // Cleared after EnsureMetrics, which may itself set it, and before the bars are written from
    // the current counts.
    rowsChanged_ = false;
    QScrollBar* v = verticalScrollBar();
    // The bars are made to follow the view here. Unblocked, setValue would come back through
    // scrollContentsBy and set the top row from a bar that is only half updated.
    const QSignalBlocker blockV(v);
    const int page = PageRows();
    v->setRange(0, std::max(0, rows_.Total() - page));
    v->setPageStep(page);
    v->setSingleStep(1);
    v->setValue(TopRow());
    QScrollBar* h = horizontalScrollBar();
    const QSignalBlocker blockH(h);
    const int visible = static_cast<int>(LineWidth());
    h->setRange(0, wrap_ ? 0 : std::max(0, widest_ - visible));
    h->setPageStep(visible);
    h->setSingleStep(std::max(1, static_cast<int>(charWidth_) * 2));
    h->setValue(hOffset_);
}

// Moves the view no further than needed: a caret above it becomes the top row, one below it the
// bottom row, and a caret already in view leaves the top as it is.
void MemoEditor::EnsureCaretVisible() {
    EnsureMetrics();
    const RowPos r = RowOf(cursor_);
    if (r.piece < topPiece_ || (r.piece == topPiece_ && r.line < topLine_)) {
        topPiece_ = r.piece;
        topLine_ = r.line;
    } else {
        // Whether the caret's row ends below the view, counting rows down
        // from the top only as far as the view goes.
        const qreal height = ViewHeight();
        // After a jump, to the end of a long note say, the row counts alone settle it. Measuring
        // would lay out each piece between the top and the caret. The count is partly estimated,
        // so only a distance of more than two pages is taken at its word.
        bool below = rows_.Before(r.piece) + r.line - TopRow() > 2 * PageRows();
        if (!below) {
            qreal y = TopY();
            for (int p = topPiece_, first = topLine_;; ++p, first = 0) {
                QTextLayout* layout = Layout(p);
                const QTextLine last = layout->lineAt(p == r.piece ? r.line : layout->lineCount() - 1);
                // The height from the first visible row of this piece to its last, or to the
                // caret's row in the caret's own piece. That is y of the last row plus its height,
                // less y of the first.
                y += last.y() + last.height() - layout->lineAt(std::min(first, layout->lineCount() - 1)).y();
                if (p == r.piece || y > height) break;
            }
            below = y > height;
        }
        if (below) {
            // The caret's row last in the view, and above it as many rows as fit.
            qreal room = height - Layout(r.piece)->lineAt(r.line).height();
            int p = r.piece, line = r.line;
            for (;;) {
                // One row up, into the last row of the piece before when this one has no more.
                // Rows are taken by their real heights until the next would not fit; the first row
                // of the text also needs room for its margin.
                int up = p, upLine = line - 1;
                if (upLine < 0) {
                    if (up == 0) break;
                    upLine = Layout(--up)->lineCount() - 1;
                }
                const qreal h = Layout(up)->lineAt(upLine).height() + (up == 0 && upLine == 0 ? kMargin : 0);
                if (h > room) break;
                room -= h;
                p = up;
                line = upLine;
            }
            topPiece_ = p;
            topLine_ = line;
        }
    }
    if (!wrap_) {
        const QRectF caret = CaretRect(cursor_);
        // Back from view coordinates to those of the text, since CaretRect has taken the scroll
        // offset off and put the margin on.
        const int x = static_cast<int>(caret.x()) + hOffset_ - kMargin;
        // When the caret is out on either side, a quarter of the width is left beyond it, so that
        // the view does not scroll with each character typed. With 400 visible and the caret at
        // 450, the offset becomes 450 - 400 + 100 = 150, and the caret stands at 300.
        const int visible = static_cast<int>(LineWidth());
        // A caret at the right edge is in the view (the margin has room for
        // it), as at the start of a line that reads from the right.
        if (x < hOffset_) hOffset_ = std::max(0, x - visible / 4);
        else if (x > hOffset_ + visible) hOffset_ = x - visible + visible / 4;
        widest_ = std::max(widest_, x);
    }
}

// The common end of edits and caret moves; anchor_ and cursor_ must have their final values before
// it. Finding the caret comes first because it can move the top and correct row counts, both of
// which SyncScrollBars then hands to the bars.
void MemoEditor::Changed() {
    EnsureCaretVisible();
    SyncScrollBars();
    viewport()->update();
    updateMicroFocus();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent caret(this, cursor_);
        QAccessible::updateAccessibility(&caret);
        if (HasSelection()) {
            QAccessibleTextSelectionEvent selection(this, SelectionStart(), SelectionEnd());
            QAccessible::updateAccessibility(&selection);
        }
    }
}

// The vertical bar counts rows, not pixels, so dx and dy tell only which bar moved and the new
// place is read from the bar. Rows differ in height, so the viewport is redrawn instead of
// shifted.
void MemoEditor::scrollContentsBy(int dx, int dy) {
    if (dy) SetTopRow(verticalScrollBar()->value());
    if (dx) hOffset_ = horizontalScrollBar()->value();
    viewport()->update();
    updateMicroFocus();
}

void MemoEditor::paintEvent(QPaintEvent* e) {
    EnsureMetrics();
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.setPen(pal.color(QPalette::Text));
    const QRectF clip = e->rect();
    const int selFrom = SelectionStart(), selTo = SelectionEnd();
    // No piece has the number -1, so the caret is not drawn without the focus, or while the input
    // method asks for it to be hidden.
    const int caretPiece = hasFocus() && preeditCaretVisible_ ? PieceOf(cursor_) : -1;
    // Only as far down as is exposed: the collapsed tab shows a few pixels
    // of the memo.
    const qreal bottom = std::min<qreal>(ViewHeight(), clip.bottom() + 1);
    const int count = PieceCount();
    topPiece_ = std::clamp(topPiece_, 0, count - 1);
    qreal y = TopY();
    for (int p = topPiece_, first = topLine_; p < count && y < bottom; ++p, first = 0) {
        QTextLayout* layout = Layout(p);
        const int lines = layout->lineCount();
        // The first moment the real number of rows is known. A top line beyond it, left by a
        // former width or an estimate, is corrected for good here, not just for this painting.
        if (p == topPiece_ && topLine_ >= lines) topLine_ = first = lines - 1;
        // The whole layout is drawn with its origin moved up by this much, so that the rows
        // scrolled off fall outside the clip.
        const qreal top = layout->lineAt(first).y();
        const QPointF at(kMargin - hOffset_, y - top);
        const int s = PieceStart(p), end = PieceEnd(p);
        QList<QTextLayout::FormatRange> selections;
        // The part of the selection within this piece, counted from its start: for a piece from
        // 100 to 150 and a selection from 120 to 300, start is 20 and length 30. A selection that
        // merely touches the piece gives length 0 and is left out.
        if (selFrom < selTo && selFrom <= end && selTo >= s) {
            QTextLayout::FormatRange r;
            r.start = std::max(selFrom, s) - s;
            r.length = std::min(selTo, end) - s - r.start;
            r.format.setBackground(pal.brush(QPalette::Highlight));
            r.format.setForeground(pal.brush(QPalette::HighlightedText));
            if (r.length > 0) selections.append(r);
        }
        layout->draw(&painter, at, selections, clip);
        if (p == caretPiece) {
            int caret = cursor_ - s;
            if (!preedit_.isEmpty()) caret += preeditCursor_;
            layout->drawCursor(&painter, at, caret, 1);
        }
        const QTextLine last = layout->lineAt(lines - 1);
        y += last.y() + last.height() - top;
    }
    // Laying out pieces for this painting may have replaced estimates by real counts. The bars'
    // signals are blocked while they are set, so this does not scroll from within the painting.
    if (rowsChanged_) SyncScrollBars();
}

void MemoEditor::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    SyncScrollBars();  // the width may differ: metrics and estimates follow
    viewport()->update();
}

void MemoEditor::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Measured when next needed: a memo placed on its form changes font
        // before anything is shown.
        metricsValid_ = false;
        rowsChanged_ = true;
        viewport()->update();
    } else if (e->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

// ---- Caret and selection ------------------------------------------------------------------

int MemoEditor::NextPos(int pos) const {
    const int p = PieceOf(pos), s = PieceStart(p), end = PieceEnd(p);
    // The layout steps over what reads as one character, so the caret does not stop inside a
    // surrogate pair or between a letter and its combining mark.
    if (pos < end) return s + Layout(p)->nextCursorPosition(pos - s);
    return std::min(pos + 1, Size());  // over the '\n'
}

int MemoEditor::PrevPos(int pos) const {
    const int p = PieceOf(pos), s = PieceStart(p);
    if (pos > s) return s + Layout(p)->previousCursorPosition(pos - s);
    if (p == 0) return 0;
    if (doc_.PieceStartsLine(p)) return pos - 1;  // over the '\n'
    // A long line cut into pieces has no character between them. The position is then the end of
    // the piece before as well, and the step back is taken in that piece's layout.
    const int q = p - 1, qs = PieceStart(q);
    return qs + Layout(q)->previousCursorPosition(pos - qs);
}

// Words as every memo has them (the document's), whatever the pieces.
int MemoEditor::NextWordPos(int pos) const { return doc_.NextWordStart(pos); }

int MemoEditor::PrevWordPos(int pos) const { return doc_.PreviousWordStart(pos); }

// The place `rows` rows up (negative) or down, in the column kept since the
// last move across.
int MemoEditor::VerticalPos(int pos, int rows) {
    RowPos r = RowOf(pos);
    // The column is taken from the caret at the first vertical move and kept for those that
    // follow, so passing through a short row does not pull the caret to the left for good. Other
    // moves set it back to -1.
    if (desiredX_ < 0) {
        int at = pos - PieceStart(r.piece);
        if (!preedit_.isEmpty()) at += preeditCursor_;
        desiredX_ = Layout(r.piece)->lineAt(r.line).cursorToX(at);
    }
    const int count = PieceCount();
    for (int n = std::abs(rows); n > 0; --n) {
        if (rows < 0) {
            if (r.line > 0) {
                --r.line;
            } else if (r.piece > 0) {
                --r.piece;
                r.line = Layout(r.piece)->lineCount() - 1;
            } else {
                // On the first row, Up leaves the caret alone, while a page up that runs out of
                // rows goes to the start of the text. Down and page down mirror this at the end.
                return rows == -1 ? pos : 0;
            }
        } else {
            if (r.line + 1 < Layout(r.piece)->lineCount()) {
                ++r.line;
            } else if (r.piece + 1 < count) {
                ++r.piece;
                r.line = 0;
            } else {
                return rows == 1 ? pos : Size();
            }
        }
    }
    const int s = PieceStart(r.piece);
    return s + std::clamp(Layout(r.piece)->lineAt(r.line).xToCursor(desiredX_), 0, PieceEnd(r.piece) - s);
}

// The start or end of the row that holds `pos`; the end of a wrapped row is
// before the space it wrapped at, so that the caret stays on the row.
int MemoEditor::LineEdge(int pos, bool end) const {
    const RowPos r = RowOf(pos);
    QTextLayout* layout = Layout(r.piece);
    const QTextLine line = layout->lineAt(r.line);
    const int s = PieceStart(r.piece);
    if (!end) return s + line.textStart();
    int e = s + line.textStart() + line.textLength();
    // A row "hello " that starts at 10 and wraps after the space ends at 16, which is already the
    // start of the next row; one back, 15 still belongs to this one. The last row of the piece
    // keeps its spaces, as no row follows.
    if (r.line + 1 < layout->lineCount() && e > s && QChar(doc_.At(e - 1)).isSpace()) --e;
    return std::min(e, PieceEnd(r.piece));
}

// Leaves desiredX_ alone so that vertical moves can keep their column; callers that place the
// caret in another way set it to -1 first. With `select` the anchor stays, so a caller may set
// anchor_ beforehand and pass the other end here.
void MemoEditor::SetCursor(int pos, bool select) {
    cursor_ = std::clamp(pos, 0, Size());
    if (!select) anchor_ = cursor_;
    doc_.EndRun();
    Changed();
}

void MemoEditor::SetSelection(int anchor, int cursor) {
    anchor_ = std::clamp(anchor, 0, Size());
    desiredX_ = -1;
    SetCursor(cursor, true);
}

void MemoEditor::MoveCursor(Move move, bool select) {
    EnsureMetrics();
    const bool vertical = move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    if (!vertical) desiredX_ = -1;
    // In a line that reads from right to left, the arrows go the other way
    // through the text, as they do in Qt's own editors.
    if (RightToLeftAt(cursor_)) {
        if (move == Move::NextChar) move = Move::PrevChar;
        else if (move == Move::PrevChar) move = Move::NextChar;
        else if (move == Move::NextWord) move = Move::PrevWord;
        else if (move == Move::PrevWord) move = Move::NextWord;
    }
    int pos = cursor_;
    switch (move) {
    // Without Shift, an arrow key closes a selection at the edge it points to instead of stepping
    // from the caret: with 3 to 8 selected, the next character is 8, the previous one 3.
    case Move::NextChar: pos = !select && HasSelection() ? SelectionEnd() : NextPos(cursor_); break;
    case Move::PrevChar: pos = !select && HasSelection() ? SelectionStart() : PrevPos(cursor_); break;
    case Move::NextWord: pos = NextWordPos(cursor_); break;
    case Move::PrevWord: pos = PrevWordPos(cursor_); break;
    case Move::Up: pos = VerticalPos(cursor_, -1); break;
    case Move::Down: pos = VerticalPos(cursor_, 1); break;
    case Move::PageUp:
        // The caret and the view each move by a page, so the caret keeps its height in the view
        // where there is text enough. SetCursor afterwards corrects the view if the caret fell
        // outside.
        pos = VerticalPos(cursor_, -PageRows());
        SetTopRow(TopRow() - PageRows());
        break;
    case Move::PageDown:
        pos = VerticalPos(cursor_, PageRows());
        SetTopRow(TopRow() + PageRows());
        break;
    case Move::LineStart: pos = LineEdge(cursor_, false); break;
    case Move::LineEnd: pos = LineEdge(cursor_, true); break;
    case Move::DocStart: pos = 0; break;
    case Move::DocEnd: pos = Size(); break;
    // Block means the line of the text up to its break, while LineStart and LineEnd above stop at
    // the edges of the wrapped row.
    case Move::BlockStart: pos = doc_.LineStartAt(cursor_); break;
    case Move::BlockEnd: pos = doc_.LineEndAt(cursor_); break;
    }
    const qreal column = desiredX_;
    SetCursor(pos, select);
    desiredX_ = column;
    // Not done in SetCursor, which also runs for each step of a mouse drag; a drag offers its
    // selection when the button is released.
    if (select) OfferSelection();
}

// The anchor is set directly and the caret moved with `select` on, which leaves that anchor in
// place. The caret ends up behind the word, so Shift with an arrow key goes on from there.
void MemoEditor::SelectWordAt(int pos) {
    const layer::TextDocument::Span word = doc_.WordAt(pos);
    desiredX_ = -1;
    anchor_ = word.from;
    SetCursor(word.to, true);
    OfferSelection();
}

void MemoEditor::SelectLineAt(int pos) {
    const layer::TextDocument::Span line = doc_.LineAt(pos);  // with its break, as a triple click takes it
    desiredX_ = -1;
    anchor_ = line.from;
    SetCursor(line.to, true);
    OfferSelection();
}

std::u16string MemoEditor::SelectedText() const { return doc_.Slice(SelectionStart(), SelectionEnd()); }

// The selection clipboard that the middle button pastes from, as on X11, apart from the one Copy
// fills. Where there is none, or nothing is selected, its content is left alone.
void MemoEditor::OfferSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(Q(SelectionStart(), SelectionEnd()), QClipboard::Selection);
}

void MemoEditor::DeleteSelection() {
    if (HasSelection()) Replace(SelectionStart(), SelectionEnd(), {}, EditKind::Other);
}

// Replaces the selection, or inserts at the caret when there is none, as both ends are then the
// same. Its kind is Typing, while pasted and dropped text is entered as Other.
void MemoEditor::Insert(std::u16string_view text) { Replace(SelectionStart(), SelectionEnd(), text, EditKind::Typing); }

void MemoEditor::Undo() {
    const auto before = doc_.Undo();  // the selection the step began with
    if (!before) return;
    desiredX_ = -1;
    // The layouts hold the pre-edit text at the old caret, and the caret is about to jump. The
    // same holds in Redo.
    if (!preedit_.isEmpty()) ForgetLayouts();
    anchor_ = std::clamp(before->anchor, 0, Size());
    SetCursor(before->caret, true);
}

void MemoEditor::Redo() {
    // Unlike Undo, which brings back anchor and caret, this leaves a plain caret where the step
    // ended. When there is nothing to redo, nothing is touched.
    const auto after = doc_.Redo();
    if (!after) return;
    anchor_ = cursor_ = std::clamp(after->caret, 0, Size());
    desiredX_ = -1;
    if (!preedit_.isEmpty()) ForgetLayouts();
    Changed();
}

// Copy has to come first, while the selection is still there. Without one, both calls do nothing
// and the clipboard keeps its content.
void MemoEditor::Cut() {
    Copy();
    DeleteSelection();
}

void MemoEditor::Copy() const {
    if (HasSelection()) QGuiApplication::clipboard()->setText(Q(SelectionStart(), SelectionEnd()));
}

void MemoEditor::Paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) Replace(SelectionStart(), SelectionEnd(), FromQ(text), EditKind::Other);
}

// Sets the ends itself instead of going through SetCursor: the caret goes to the end of the text,
// and Changed would scroll the view there. This way the user keeps looking at the same place.
void MemoEditor::SelectAll() {
    anchor_ = 0;
    cursor_ = Size();
    doc_.EndRun();
    desiredX_ = -1;
    SyncScrollBars();
    viewport()->update();
    updateMicroFocus();
}

// ---- Keys ----------------------------------------------------------------------------------

namespace {
using M = MemoEditor::Move;
// Read by HandlesKey and by keyPressEvent alike, so a row added here is both claimed from the
// window's shortcuts and carried out. Each move is listed twice, plain and selecting.
const KeyMove kMoves[] = {
    {QKeySequence::MoveToNextChar, M::NextChar, false},         {QKeySequence::SelectNextChar, M::NextChar, true},
    {QKeySequence::MoveToPreviousChar, M::PrevChar, false},     {QKeySequence::SelectPreviousChar, M::PrevChar, true},
    {QKeySequence::MoveToNextWord, M::NextWord, false},         {QKeySequence::SelectNextWord, M::NextWord, true},
    {QKeySequence::MoveToPreviousWord, M::PrevWord, false},     {QKeySequence::SelectPreviousWord, M::PrevWord, true},
    {QKeySequence::MoveToPreviousLine, M::Up, false},           {QKeySequence::SelectPreviousLine, M::Up, true},
    {QKeySequence::MoveToNextLine, M::Down, false},             {QKeySequence::SelectNextLine, M::Down, true},
    {QKeySequence::MoveToStartOfLine, M::LineStart, false},     {QKeySequence::SelectStartOfLine, M::LineStart, true},
    {QKeySequence::MoveToEndOfLine, M::LineEnd, false},         {QKeySequence::SelectEndOfLine, M::LineEnd, true},
    {QKeySequence::MoveToStartOfDocument, M::DocStart, false},  {QKeySequence::SelectStartOfDocument, M::DocStart, true},
    {QKeySequence::MoveToEndOfDocument, M::DocEnd, false},      {QKeySequence::SelectEndOfDocument, M::DocEnd, true},
    {QKeySequence::MoveToPreviousPage, M::PageUp, false},       {QKeySequence::SelectPreviousPage, M::PageUp, true},
    {QKeySequence::MoveToNextPage, M::PageDown, false},         {QKeySequence::SelectNextPage, M::PageDown, true},
    {QKeySequence::MoveToStartOfBlock, M::BlockStart, false},   {QKeySequence::SelectStartOfBlock, M::BlockStart, true},
    {QKeySequence::MoveToEndOfBlock, M::BlockEnd, false},       {QKeySequence::SelectEndOfBlock, M::BlockEnd, true},
};
// Keys the editor claims besides the moves. Each needs its branch in keyPressEvent too, or it
// would be taken from the window's shortcuts and then do nothing.
const QKeySequence::StandardKey kEditKeys[] = {
    QKeySequence::Undo,   QKeySequence::Redo,      QKeySequence::Cut,
    QKeySequence::Copy,   QKeySequence::Paste,     QKeySequence::SelectAll,
    QKeySequence::Delete, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
};
}  // namespace

// Must agree with keyPressEvent on what the editor takes, as `event` uses the answer to keep a key
// from the window's shortcuts. matches() follows the key bindings of the platform.
bool MemoEditor::HandlesKey(const QKeyEvent* e) const {
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Backspace) return true;
    if (key == Qt::Key_Tab && !tabChangesFocus_ && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return true;
    for (const KeyMove& m : kMoves)
        if (e->matches(m.key)) return true;
    for (QKeySequence::StandardKey k : kEditKeys)
        if (e->matches(k)) return true;
    return IsTyping(e);
}

bool MemoEditor::event(QEvent* e) {
    // The keys the editor takes are its own, not shortcuts of the window's.
    if (e->type() == QEvent::ShortcutOverride && HandlesKey(static_cast<QKeyEvent*>(e))) {
        // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary press instead of
        // looking for a shortcut; the key itself is handled when that press arrives.
        e->accept();
        return true;
    }
    return QAbstractScrollArea::event(e);
}

// Tab types a tab, as in QPlainTextEdit, unless it is to move the focus on.
bool MemoEditor::focusNextPrevChild(bool next) {
    // Qt offers a Tab press here before keyPressEvent sees it. Returning false lets it go on to be
    // typed.
    return tabChangesFocus_ && QAbstractScrollArea::focusNextPrevChild(next);
}

void MemoEditor::setTabChangesFocus(bool on) { tabChangesFocus_ = on; }

// Takes the key bindings first and typing last, so a key that is bound does not also enter its
// text. The first branch that matches ends the search.
void MemoEditor::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Undo)) return Undo();
    if (e->matches(QKeySequence::Redo)) return Redo();
    if (e->matches(QKeySequence::Cut)) return Cut();
    if (e->matches(QKeySequence::Copy)) return Copy();
    if (e->matches(QKeySequence::Paste)) return Paste();
    if (e->matches(QKeySequence::SelectAll)) return SelectAll();
    for (const KeyMove& m : kMoves)
        if (e->matches(m.key)) return MoveCursor(m.move, m.select);
    const int key = e->key();
    if (e->matches(QKeySequence::DeleteStartOfWord)) {
        if (HasSelection()) return DeleteSelection();
        // From the start of the word to the caret; at the start of the text both are the same and
        // Replace does nothing.
        return Replace(PrevWordPos(cursor_), cursor_, {}, EditKind::Other);
    }
    if (e->matches(QKeySequence::DeleteEndOfWord)) {
        if (HasSelection()) return DeleteSelection();
        return Replace(cursor_, NextWordPos(cursor_), {}, EditKind::Other);
    }
    if (e->matches(QKeySequence::Delete)) {
        if (HasSelection()) return DeleteSelection();
        // Forward a whole visible character goes, since NextPos steps as the caret does, whereas
        // Backspace below takes one code point. At the end of the text the range is empty and
        // nothing happens.
        return Replace(cursor_, NextPos(cursor_), {}, EditKind::Deleting);
    }
    if (key == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier)) {
        if (HasSelection()) return DeleteSelection();
        // One character back: a combining mark goes alone, a pair of
        // surrogates together.
        return Replace(doc_.PreviousCodePoint(cursor_), cursor_, {}, EditKind::Deleting);
    }
    // Every Enter starts a new line, whatever is held: a line separator
    // inside the line would show as a break only here.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return Insert(u"\n");
    if (key == Qt::Key_Tab && !tabChangesFocus_ && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return Insert(u"\t");
    if (IsTyping(e)) return Insert(FromQ(e->text()));
    // Left unaccepted, the key goes on to the parent widget.
    e->ignore();
}

// ---- Mouse ----------------------------------------------------------------------------------

void MemoEditor::mousePressEvent(QMouseEvent* e) {
    // Composing is finished before the click is measured: the pre-edit text hangs on the caret,
    // which is about to move elsewhere.
    if (!preedit_.isEmpty()) QGuiApplication::inputMethod()->commit();
    const QPoint at = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        lastMouse_ = at;
        selecting_ = true;
        // Qt reports the third press of a triple click as an ordinary one. It counts as such while
        // the timer started by the double click runs and the pointer has moved less than a drag
        // would need.
        if (tripleClick_.isActive() && (at - tripleClickAt_).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) {
            tripleClick_.stop();
            SelectLineAt(HitTest(at));
            return;
        }
        desiredX_ = -1;
        SetCursor(HitTest(at), e->modifiers() & Qt::ShiftModifier);
    } else if (e->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Where there is no selection clipboard, the middle button does not even move the caret.
        if (!clipboard->supportsSelection()) return;
        const QString text = clipboard->text(QClipboard::Selection);
        desiredX_ = -1;
        SetCursor(HitTest(at), false);
        if (!text.isEmpty()) Replace(cursor_, cursor_, FromQ(text), EditKind::Other);
    } else if (e->button() == Qt::RightButton && !HasSelection()) {
        // A right click moves the caret only when nothing is selected; otherwise the selection
        // stays for the context menu to cut or copy.
        desiredX_ = -1;
        SetCursor(HitTest(at), false);
    }
}

void MemoEditor::mouseMoveEvent(QMouseEvent* e) {
    // Needs a press that began here, so a drag entering the memo from elsewhere selects nothing.
    if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
    lastMouse_ = e->position().toPoint();
    const QRect view = viewport()->rect();
    if (view.contains(lastMouse_)) {
        autoScroll_.stop();
        desiredX_ = -1;
        SetCursor(HitTest(lastMouse_), true);
    } else if (!autoScroll_.isActive()) {
        // Outside the view the pointer may rest without sending moves, so a timer goes on
        // scrolling every 50 ms from lastMouse_. The first step is taken at once; later moves
        // outside only update the point, and coming back inside stops the timer.
        autoScroll_.start(50, this);
        AutoScroll();
    }
}

void MemoEditor::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    selecting_ = false;
    autoScroll_.stop();
    OfferSelection();
}

void MemoEditor::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint at = e->position().toPoint();
    SelectWordAt(HitTest(at));
    // Place and time for mousePressEvent to judge a third click by; timerEvent ends the wait when
    // the interval runs out.
    tripleClickAt_ = at;
    tripleClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void MemoEditor::AutoScroll() {
    const QRect view = viewport()->rect();
    if (lastMouse_.y() < view.top()) SetTopRow(TopRow() - 1);
    else if (lastMouse_.y() > view.bottom()) SetTopRow(TopRow() + 1);
    // The point is pulled to the nearest edge after the view has scrolled by a row, so the
    // selection grows to the row that has just come into view, about 20 rows a second.
    const QPoint inside(std::clamp(lastMouse_.x(), view.left(), view.right()), std::clamp(lastMouse_.y(), view.top(), view.bottom()));
    desiredX_ = -1;
    SetCursor(HitTest(inside), true);
}

void MemoEditor::timerEvent(QTimerEvent* e) {
    // The triple-click timer would repeat, so its first tick stops it. Timers that are not the
    // editor's own go to the base class.
    if (e->timerId() == autoScroll_.timerId()) AutoScroll();
    else if (e->timerId() == tripleClick_.timerId()) tripleClick_.stop();
    else QAbstractScrollArea::timerEvent(e);
}

// Text dropped on the memo goes where it is dropped, as typed there.
void MemoEditor::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasText()) e->acceptProposedAction();
}

void MemoEditor::dragMoveEvent(QDragMoveEvent* e) {
    if (!e->mimeData()->hasText()) return e->ignore();
    e->acceptProposedAction();
}

void MemoEditor::dropEvent(QDropEvent* e) {
    if (!e->mimeData()->hasText()) return e->ignore();
    const int at = HitTest(e->position().toPoint());
    desiredX_ = -1;
    // Drops the old selection first, so the text is inserted at the place and does not replace
    // what was selected. This is also the caret the document is given as the state before the
    // edit.
    SetCursor(at, false);
    Replace(at, at, FromQ(e->mimeData()->text()), EditKind::Other);
    e->acceptProposedAction();
}

// The caller shows the menu and sees to its deletion; otherwise it lives as long as the editor,
// its parent. What is enabled is settled now, so a menu is made anew each time it is needed.
QMenu* MemoEditor::createStandardContextMenu() {
    auto* menu = new QMenu(this);
    // Qt's own captions and shortcuts, as a text field's menu has them, so
    // both read alike in the user's language.
    auto add = [&](const char* caption, QKeySequence::StandardKey key, bool enabled, auto action) {
        // The captions are looked up among Qt's translations for QLineEdit, so each has to match
        // Qt's source text exactly, ampersand included, or it stays in English.
        QString text = QCoreApplication::translate("QLineEdit", caption);
        // The shortcut is only shown, as text after a tab, and not set on the action: the keys
        // themselves are handled in keyPressEvent. UnknownKey has no sequence, so Delete shows
        // none.
        if (const QKeySequence shortcut(key); !shortcut.isEmpty())
            text += u'\t' + shortcut.toString(QKeySequence::NativeText);
        QAction* a = menu->addAction(text);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, action);
    };
    add("&Undo", QKeySequence::Undo, CanUndo(), [this] { Undo(); });
    add("&Redo", QKeySequence::Redo, CanRedo(), [this] { Redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, HasSelection(), [this] { Cut(); });
    add("&Copy", QKeySequence::Copy, HasSelection(), [this] { Copy(); });
    add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), [this] { Paste(); });
    add("Delete", QKeySequence::UnknownKey, HasSelection(), [this] { DeleteSelection(); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, Size() > 0, [this] { SelectAll(); });
    return menu;
}

void MemoEditor::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu();
    // popup returns while the menu is still open, so it cannot be deleted here; it deletes itself
    // on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void MemoEditor::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // paintEvent draws the caret only with the focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void MemoEditor::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// ---- Screen readers ----------------------------------------------------------------------

// The row of the view that holds `pos`, and the line break after it if it
// ends a line.
void MemoEditor::RowAt(int pos, int* start, int* end) const {
    const int p = PieceOf(pos), s = PieceStart(p), e = PieceEnd(p);
    QTextLayout* layout = Layout(p);
    QTextLine line = layout->lineForTextPosition(pos - s);
    if (!line.isValid()) line = layout->lineAt(layout->lineCount() - 1);
    *start = std::clamp(s + line.textStart(), s, e);
    *end = std::clamp(s + line.textStart() + line.textLength(), *start, e);
    // In "ab\ncd" the row at position 1 is 0 to 3, its break included, so the rows join up without
    // gaps and TextAround can step from one to the next.
    if (line.lineNumber() + 1 == layout->lineCount() && e < Size() && doc_.At(e) == u'\n') *end = e + 1;
}

// The word or sentence at `pos`, as Qt's boundaries cut the piece that
// holds it (the items between boundaries that start or end one).
void MemoEditor::ItemAt(int pos, bool sentence, int* start, int* end) const {
    const int p = PieceOf(pos), s = PieceStart(p), e = PieceEnd(p);
    // The break counts as an item of one character. At the end of the text the item is empty, as
    // the end is held at Size().
    if (pos >= e) {  // at a line's break, or the text's end
        *start = pos;
        *end = std::min(pos + 1, Size());
        return;
    }
    const QString text = Q(s, e);
    QTextBoundaryFinder finder(sentence ? QTextBoundaryFinder::Sentence : QTextBoundaryFinder::Word, text);
    constexpr auto edge = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    finder.setPosition(pos - s);
    // Goes back to the nearest boundary where an item starts or ends, passing those that merely
    // allow a break. The space between words is thus an item too: in "ab  cd", position 3 gives 2
    // to 4, and position 1 gives 0 to 2.
    while (!(finder.boundaryReasons() & edge) && finder.toPreviousBoundary() > 0) {
    }
    *start = s + std::max<int>(0, static_cast<int>(finder.position()));
    qsizetype next;
    while ((next = finder.toNextBoundary()) >= 0 && next < text.size() && !(finder.boundaryReasons() & edge)) {
    }
    *end = s + static_cast<int>(next < 0 ? text.size() : next);
}

// `which` is -1 for the item before the one at `offset`, 0 for that item and 1 for the one after.
// An offset of -1 means the end of the text. When there is no such item, the result is empty and
// both ends are -1.
QString MemoEditor::TextAround(int offset, QAccessible::TextBoundaryType type, int which, int* start, int* end) const {
    *start = *end = -1;
    if (offset == -1) offset = Size();
    if (Size() == 0 || offset < 0 || offset > Size()) return {};
    // Where the item at `at` starts and ends, if there is one.
    auto item = [&](int at, int* from, int* to) {
        switch (type) {
        case QAccessible::CharBoundary:
            *from = at;
            *to = at < Size() ? NextPos(at) : at;
            break;
        case QAccessible::WordBoundary: ItemAt(at, false, from, to); break;
        case QAccessible::SentenceBoundary: ItemAt(at, true, from, to); break;
        case QAccessible::LineBoundary: RowAt(at, from, to); break;
        case QAccessible::ParagraphBoundary: {
            const layer::TextDocument::Span line = doc_.LineAt(at);
            *from = line.from;
            *to = line.to;
            break;
        }
        case QAccessible::NoBoundary:
            *from = 0;
            *to = Size();
            break;
        }
    };
    if (type == QAccessible::NoBoundary && which != 0) return {};
    int from = 0, to = 0;
    item(offset, &from, &to);
    if (which < 0) {
        if (from == 0) return {};
        // The character before an item lies in the item before it, so one step back is enough to
        // find that. In "ab cd", the word before offset 4 is looked up at 2 and gives the space, 2
        // to 3. Characters need PrevPos, since one may take several positions.
        item(type == QAccessible::CharBoundary ? PrevPos(from) : from - 1, &from, &to);
    } else if (which > 0) {
        if (to >= Size()) return {};
        item(to, &from, &to);
    }
    if (type == QAccessible::CharBoundary && from == to) return {};
    *start = from;
    *end = to;
    return Q(from, to);
}

// ---- Input methods --------------------------------------------------------------------------

void MemoEditor::inputMethodEvent(QInputMethodEvent* e) {
    // What is committed takes the place of the selection, or of what the
    // input method names, as typing does.
    const QString commit = e->commitString();
    // The cached layout still holds the former pre-edit text. It is dropped, and preedit_ cleared,
    // before the commit is inserted, so that Replace works on positions without it.
    cache_.erase(PieceOf(cursor_));
    const bool hadPreedit = !preedit_.isEmpty();
    preedit_.clear();
    if (!commit.isEmpty() || e->replacementLength() > 0) {
        int from = SelectionStart(), to = SelectionEnd();
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            // The input method names the range relative to the caret: at 10, a start of -3 and a
            // length of 3 replace 7 to 10. The selection is then left out of account.
            from = std::clamp(cursor_ + e->replacementStart(), 0, Size());
            to = std::clamp(from + e->replacementLength(), from, Size());
        }
        Replace(from, to, FromQ(commit), EditKind::Typing);
    }
    preedit_ = e->preeditString();
    // Until an attribute says otherwise, the caret stands visible behind the pre-edit text. A
    // Cursor attribute moves it, and one of length 0 hides it.
    preeditCursor_ = static_cast<int>(preedit_.size());
    preeditCaretVisible_ = true;
    preeditFormats_.clear();
    for (const QInputMethodEvent::Attribute& a : e->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = a.start;
            preeditCaretVisible_ = a.length != 0;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
            if (format.isValid()) {
                QTextLayout::FormatRange r;
                r.start = a.start;
                r.length = a.length;
                r.format = format;
                preeditFormats_.append(r);
            }
        } else if (a.type == QInputMethodEvent::Selection) {
            // These positions count from the start of the caret's piece, as do the surrounding
            // text and cursor position that inputMethodQuery reports.
            const int s = PieceStart(PieceOf(cursor_));
            anchor_ = std::clamp(s + a.start, 0, Size());
            cursor_ = std::clamp(s + a.start + a.length, 0, Size());
        }
    }
    // Once more, as the commit or a Selection attribute may have moved the caret to another piece,
    // whose cached layout lacks the new pre-edit text.
    cache_.erase(PieceOf(cursor_));
    // Also when the pre-edit text has just gone, so that it disappears from the view.
    if (!preedit_.isEmpty() || hadPreedit) Changed();
    e->accept();
}

QVariant MemoEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
    const int p = PieceOf(cursor_), s = PieceStart(p), end = PieceEnd(p);
    // CaretRect answers in viewport coordinates; the input method expects those of the widget.
    const QPoint offset = viewport()->geometry().topLeft();
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: return CaretRect(cursor_).translated(offset);
    case Qt::ImAnchorRectangle: return CaretRect(anchor_).translated(offset);
    case Qt::ImFont: return font();
    // The input method is shown the caret's piece as its surrounding text, not the whole note, so
    // positions count from the start of that piece: caret 1010 in a piece from 1000 to 1050 is 10.
    // An anchor outside the piece is reported at its nearer end.
    case Qt::ImCursorPosition: return cursor_ - s;
    case Qt::ImAnchorPosition: return std::clamp(anchor_, s, end) - s;
    case Qt::ImAbsolutePosition: return cursor_;
    case Qt::ImSurroundingText: return Q(s, end);
    case Qt::ImTextBeforeCursor: return Q(s, cursor_);
    case Qt::ImTextAfterCursor: return Q(cursor_, end);
    case Qt::ImCurrentSelection: return Q(SelectionStart(), SelectionEnd());
    // An invalid value stands for no limit on the length.
    case Qt::ImMaximumTextLength: return QVariant();
    case Qt::ImHints: return static_cast<int>(inputMethodHints());
    case Qt::ImReadOnly: return false;
    case Qt::ImInputItemClipRectangle: return QRectF(viewport()->geometry());
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace qtlayer
