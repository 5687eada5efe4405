// The memo on Win32 (see memo.h).

#include "memo.h"

#include <imm.h>
#include <unknwn.h>
#include <usp10.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <exception>
#include <utility>

namespace w32 {

namespace {

using EditKind = layer::TextDocument::EditKind;

const wchar_t kMemoClass[] = L"EdgenoteMemo";
// The id under which MouseMove starts the drag's scrolling timer; button up, lost capture and a
// return into the window stop it by the same id.
constexpr UINT_PTR kAutoScrollTimer = 1;
// Laid-out pieces kept: a few screens' worth, and no more characters than
// that (the glyphs of a character take some tens of bytes).
constexpr std::size_t kKeptLayouts = 256;
constexpr std::size_t kKeptCharacters = 64 * 1024;
// Stands for the row width while wrapping is off. At 268,435,456 pixels the row loop in LayoutOf
// finds ordinary text to fit, and the value still leaves an int room for the margins added to it.
constexpr int kNoWrapWidth = 1 << 28;

// The menu's commands.
enum : UINT { kUndo = 1, kCut, kCopy, kPaste, kDelete, kSelectAll };

// On Win32 wchar_t and char16_t are both 16 bits, so the same units are seen under the other type
// without a copy. The view is good for as long as the text it points into.
std::u16string_view View(const wchar_t* text, std::size_t n) { return {reinterpret_cast<const char16_t*>(text), n}; }

// GetKeyState returns a SHORT whose top bit means down, so a held key reads as negative. The state
// is that of the message being handled, not of the keyboard at this instant.
bool Held(int key) { return GetKeyState(key) < 0; }

// The text with CRLF between lines, as the clipboard and other programs take it.
std::wstring WithCrlf(std::u16string_view text) {
    std::wstring out;
    // Room for one line break in 16 characters; text with shorter lines makes the string grow as
    // it is filled.
    out.reserve(text.size() + text.size() / 16 + 1);
    for (char16_t c : text) {
        if (c == u'\n') out.push_back(L'\r');
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// The clipboard, which another program may hold a moment.
bool OpenTheClipboard(HWND owner) {
    // Twenty tries 10 ms apart: the window stands still for about 200 ms at worst, after which
    // Copy or Paste gives up and leaves the text as it is.
    for (int i = 0; i < 20; ++i) {
        if (OpenClipboard(owner)) return true;
        Sleep(10);
    }
    return false;
}

LRESULT CALLBACK MemoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages also come while the window is being made, before a Memo is attached to it; those
    // take the system's default handling.
    NativeWidget* n = NativeOf(hwnd);
    if (!n || !n->memo) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Nothing may unwind through the system's frames; what failed (an edit
    // out of memory) is reported as the layer reports a handler's failure.
    try {
        return n->memo->Message(msg, wParam, lParam);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        layer::Dispatch(n->owner, [&] { std::rethrow_exception(failure); });
        return 0;
    }
}

}  // namespace

const wchar_t* MemoClass() {
    // A static local's initializer runs once, so the class is registered at the first call and
    // later memos find it there.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Without this style the system sends no WM_LBUTTONDBLCLK, and both selecting a word and
        // the triple click, which is counted from the double click, would be lost.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = MemoProc;
        wc.hInstance = Instance();
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
        wc.lpszClassName = kMemoClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    return kMemoClass;
}

Memo::Layout::~Layout() {
    // ScriptStringFree wants the address of the handle, hence the loop by reference. An entry is
    // null for an empty row and for one whose glyphs were not asked for yet.
    for (void*& g : glyphs)
        if (g) ScriptStringFree(reinterpret_cast<SCRIPT_STRING_ANALYSIS*>(&g));
}

Memo::Memo(TMemo* owner, HWND hwnd) : owner_(owner), hwnd_(hwnd) {
    // One memory DC serves the memo for its whole life: text is measured and shaped in it, and
    // Paint draws in it on canvas_ before copying to the window.
    dc_ = CreateCompatibleDC(nullptr);
    // The DC's first font is kept so that the destructor can put it back before the DC is deleted.
    oldFont_ = SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
    // Through this listener layouts_, rows_ and the top of the view follow the document's edits.
    // It holds `this`, so the destructor has to take it away again.
    doc_.SetListener([this](const layer::TextDocument::Change& c) { DocumentChanged(c); });
}

Memo::~Memo() {
    doc_.SetListener({});
    // The shaped text is freed while the DC it was made with still exists.
    layouts_.clear();
    if (dc_) {
        // The first bitmap goes back in before canvas_ is deleted below: GDI does not delete a
        // bitmap that is still selected into a DC.
        if (oldBitmap_) SelectObject(dc_, oldBitmap_);
        if (oldFont_) SelectObject(dc_, oldFont_);
        DeleteDC(dc_);
    }
    if (canvas_) DeleteObject(canvas_);
}

// ---- The text -------------------------------------------------------------------------

void Memo::SetText(std::u16string_view text) {
    // The copy is made before anything is touched, so running out of memory here leaves the memo
    // with its old text and composition.
    std::u16string copy(text);
    TakeText(std::move(copy));
}

void Memo::TakeText(std::u16string&& text) {
    if (!preedit_.empty()) {
        // A composition under way is the input method's to drop.
        if (HIMC imc = ImmGetContext(hwnd_)) {
            ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
            ImmReleaseContext(hwnd_, imc);
        }
        // Cleared here whatever messages the cancelling brought: LayoutOf puts preedit_ into the
        // piece at the caret, and the old composition would turn up in the new text.
        preedit_.clear();
    }
    try {
        doc_.TakeText(std::move(text));
    } catch (...) {
        // What could not be taken is not shown in part: the memo is empty,
        // and the note file is told that it holds less than its file.
        try {
            doc_.SetText({});
        } catch (...) {
        }
        layer::EditorDroppedText(owner_);
        throw;
    }
    // Laid out and counted when it is first shown, not here: a load must
    // not hold the tab back.
    InvalidateRect(hwnd_, nullptr, FALSE);
    // This does nothing without the focus; with it, the caret's own piece is laid out and the rest
    // waits for the paint.
    PlaceCaret();
}

void Memo::DocumentChanged(const layer::TextDocument::Change& c) {
    // With the whole text replaced no piece number means what it did, so the layouts go, the row
    // counts are marked stale and caret and view return to the start.
    if (c.whole) {
        layouts_.clear();
        rowsValid_ = false;
        anchor_ = caret_ = 0;
        atRowEnd_ = false;
        desiredX_ = -1;
        topPiece_ = topLine_ = 0;
        hOffset_ = widest_ = 0;
        return;
    }
    // Layouts of the pieces after the change keep their text, under new numbers.
    const int shift = c.addedPieces - c.removedPieces;
    // The first old piece behind the change. With pieces 5 and 6 replaced by three new ones, shift
    // is 1 and after is 7: piece 4 keeps its number, the layouts of 5 and 6 are dropped, and 7
    // becomes 8.
    const int after = c.firstPiece + c.removedPieces;
    std::unordered_map<int, std::unique_ptr<Layout>> kept;
    for (auto& [piece, layout] : layouts_) {
        if (piece < c.firstPiece)
            kept.emplace(piece, std::move(layout));
        else if (piece >= after)
            kept.emplace(piece + shift, std::move(layout));
    }
    // After the swap `kept` holds the old map, and the layouts of the changed pieces are freed
    // with it at the end of the function.
    layouts_.swap(kept);
    // New pieces get estimates until they are laid out. While the counts are stale there is
    // nothing to mend, since EnsureRows will count afresh.
    if (rowsValid_) {
        std::vector<int> rows(static_cast<std::size_t>(c.addedPieces));
        for (int i = 0; i < c.addedPieces; ++i) rows[static_cast<std::size_t>(i)] = Estimate(PieceLength(c.firstPiece + i));
        rows_.Replace(c.firstPiece, c.removedPieces, rows);
    }
    // Keeps the same text at the top of the view: in the example above a top piece of 8 becomes 9,
    // while 5 or 6 becomes 5. topLine_ is left alone; LayoutOf brings it back into range when the
    // piece is laid out.
    if (topPiece_ >= after)
        topPiece_ += shift;
    else if (topPiece_ >= c.firstPiece)
        topPiece_ = c.firstPiece;
    // Relies on the document having at least one piece, even when it is empty: with none, the
    // upper bound would fall below the lower.
    topPiece_ = std::clamp(topPiece_, 0, doc_.PieceCount() - 1);
}

// ---- Layout -----------------------------------------------------------------------------

void Memo::Metrics() {
    // WM_SETFONT clears metrics_, and the next caller that needs a size measures again. EnsureRows
    // calls this first, so methods that go through it may use lineHeight_, charWidth_ and margin_.
    if (metrics_) return;
    SelectObject(dc_, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc_, &tm);
    // Row height and character width are divisors in PageRows, Estimate and LayoutOf, so neither
    // may be 0.
    lineHeight_ = std::max<int>(1, tm.tmHeight);
    charWidth_ = std::max<int>(1, tm.tmAveCharWidth);
    margin_ = std::max(1, Scale(2, DpiOf(owner_)));
    metrics_ = true;
    // Glyphs and row breaks belong to the old font. Layouts and row counts go together, because a
    // layout found in the cache does not report its number of rows again.
    ForgetLayouts();
    rowsValid_ = false;
}

void Memo::ForgetLayouts() { layouts_.clear(); }

int Memo::ClientHeight() const {
    RECT r;
    GetClientRect(hwnd_, &r);
    return std::max<int>(1, r.bottom);
}

int Memo::WrapWidth() const {
    if (!wrap_) return kNoWrapWidth;
    RECT r;
    GetClientRect(hwnd_, &r);
    // At least 1 however narrow the window: the width is a divisor in Estimate and the limit for a
    // row in LayoutOf.
    return std::max<int>(1, r.right - 2 * margin_);
}

// Whole rows only: 100 pixels of 16-pixel rows give 6, and the part of a seventh is not counted.
// At least 1, so that a page move moves even in a window lower than a row.
int Memo::PageRows() const { return std::max(1, ClientHeight() / lineHeight_); }

// Rows a piece of `length` characters is thought to take at the width the
// rows are counted for (laidOutWidth_), until it is laid out.
int Memo::Estimate(int length) const {
    if (!wrap_ || length <= 0 || laidOutWidth_ <= 0) return 1;
    // Multiplied in 64 bits, as a very long piece could pass an int. 250 characters of 7 pixels
    // are 1750 pixels; at a width of 600 that rounds up to 3 rows.
    const long long width = static_cast<long long>(length) * charWidth_;
    return static_cast<int>(std::clamp<long long>((width + laidOutWidth_ - 1) / laidOutWidth_, 1, 1 << 20));
}

// A piece's length from where it and the next start, its line break
// counted: what an estimate needs, without touching the text (reading the
// character before each piece's end is a cache miss a line in a big note).
int Memo::PieceLength(int piece) const {
    const int next = piece + 1 < doc_.PieceCount() ? doc_.PieceStart(piece + 1) : doc_.Size();
    return next - doc_.PieceStart(piece);
}

// Rows for every piece, estimated from its length until it is laid out.
void Memo::EnsureRows() {
    // This has to come first: WrapWidth uses margin_, which is set there, and a new font clears
    // rowsValid_, which is tested below.
    Metrics();
    const int width = WrapWidth();
    if (rowsValid_ && width == laidOutWidth_) return;
    // Rows break by the width, so a window that changed only in height keeps its layouts.
    if (width != laidOutWidth_) ForgetLayouts();
    laidOutWidth_ = width;
    const int count = doc_.PieceCount();
    std::vector<int> rows(static_cast<std::size_t>(count));
    // Estimates are enough to begin with; LayoutOf puts in the true count as each piece is laid
    // out. Whoever clears rowsValid_ clears the layouts too, or the estimate of a cached piece
    // would stay.
    for (int p = 0; p < count; ++p) rows[static_cast<std::size_t>(p)] = Estimate(PieceLength(p));
    rows_.Reset(rows);
    rowsValid_ = true;
}

Memo::Layout& Memo::LayoutOf(int piece) {
    if (auto it = layouts_.find(piece); it != layouts_.end()) {
        // The clock rises with each use, and Trim lets go first of the layouts with the lowest
        // mark.
        it->second->used = ++useClock_;
        return *it->second;
    }
    auto l = std::make_unique<Layout>();
    const int s = doc_.PieceStart(piece), e = doc_.PieceEnd(piece);
    l->text = doc_.Slice(s, e);
    // The composition is not in the document, only in the layout of the piece with the caret.
    // Indices into l->text therefore differ from document positions behind it; LayoutIndex goes
    // one way and HitTest comes back.
    if (!preedit_.empty() && piece == doc_.PieceOf(caret_)) {
        l->preeditAt = caret_ - s;
        l->text.insert(static_cast<std::size_t>(l->preeditAt), preedit_);
    }
    l->rtl = doc_.RightToLeft(doc_.LineOf(s));
    const int n = static_cast<int>(l->text.size());
    const int limit = WrapWidth();
    SCRIPT_STRING_ANALYSIS whole = nullptr;
    if (n > 0) {
        // SSA_BREAK asks for the places where the text may wrap, which the loop below reads. The
        // flags for fallback fonts, linking and tabs are repeated in GlyphsOf, so that a row is
        // drawn at the widths it was measured with.
        const DWORD flags = SSA_GLYPHS | SSA_FALLBACK | SSA_LINK | SSA_BREAK | SSA_TAB | (l->rtl ? SSA_RTL : 0);
        const auto* text = reinterpret_cast<const wchar_t*>(l->text.data());
        // The glyph buffer is the customary guess of one and a half per character and 16 more: 10
        // characters get 31. A charset of -1 tells Uniscribe that the text is Unicode.
        if (FAILED(ScriptStringAnalyse(dc_, text, n, n * 3 / 2 + 16, -1, flags, 0, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &whole)))
            whole = nullptr;
    }
    if (!whole) {
        // Nothing to shape (or the system could not): rows by the average width.
        const int perRow = wrap_ ? std::max(1, limit / charWidth_) : std::max(1, n);
        // The test for no rows gives an empty piece its one row {0, 0}; other code relies on a
        // layout having at least one. 25 characters at 10 a row become {0, 10}, {10, 20} and {20,
        // 25}.
        for (int at = 0; at < n || l->rows.empty(); at += perRow) l->rows.push_back({at, std::min(n, at + perRow)});
    } else {
        // Widths in the order of the characters, not of their places on the screen, so that they
        // can be added from left to right through the text whichever way it reads.
        std::vector<int> w(static_cast<std::size_t>(n));
        ScriptStringGetLogicalWidths(whole, w.data());
        const SCRIPT_LOGATTR* attr = ScriptString_pLogAttr(whole);
        // Rows as wide as they may be, each ending where the text may wrap
        // (a space hangs past the edge); a run with no such place, at any
        // character's edge.
        int start = 0, lastBreak = -1;
        long long x = 0, widest = 0;
        for (int i = 0; i < n; ++i) {
            if (i < start) continue;  // in a row already
            if (i > start && attr[i].fSoftBreak) lastBreak = i;
            const bool hangs = attr[i].fWhiteSpace;
            // With characters of 10 pixels and a limit of 60, "aaa bbbb" fills the row at index 6.
            // The last break is 4, so {0, 4} is stored, start becomes 4 and x is counted again as
            // 20 for the two characters carried over; the rest ends as {4, 8}.
            while (!hangs && i > start && x + w[static_cast<std::size_t>(i)] > limit) {
                // Without a break in the row it is cut before the character that does not fit,
                // then moved back to a character's edge so that a base and its marks stay
                // together.
                int cut = lastBreak > start ? lastBreak : i;
                while (cut > start && !attr[cut].fCharStop) --cut;
                if (cut <= start) {  // one character wider than the row: a row of its own
                    cut = i + 1;
                    while (cut < n && !attr[cut].fCharStop) ++cut;
                }
                l->rows.push_back({start, cut});
                widest = std::max(widest, x);
                start = cut;
                lastBreak = -1;
                x = 0;
                // What lies between the cut and i has gone over to the new row, and its width has
                // to be counted there before i is tried again.
                for (int k = start; k < i; ++k) x += w[static_cast<std::size_t>(k)];
                if (start > i) break;
            }
            // A character wider than the row may have been put away together with units after i;
            // those must not be added to the next row.
            if (i < start) continue;
            x += w[static_cast<std::size_t>(i)];
        }
        widest = std::max(widest, x);
        l->rows.push_back({start, n});
        // The widest row among the pieces laid out so far, which gives the horizontal bar its
        // range. It goes back to 0 when the whole text is replaced.
        widest_ = std::max<int>(widest_, static_cast<int>(std::min<long long>(widest, kNoWrapWidth)));
    }
    // Rows start without glyphs and GlyphsOf shapes them when they are needed. A piece of one row
    // takes over the analysis just made; with several rows it covers more than a row and is freed.
    l->glyphs.assign(l->rows.size(), nullptr);
    if (whole && l->rows.size() == 1)
        l->glyphs[0] = whole;  // the piece is its one row
    else if (whole)
        ScriptStringFree(&whole);
    // The true count replaces the estimate, so any call that lays out a piece can change
    // rows_.Total() and the rows before later pieces. Callers that showed scroll bars have to set
    // them again.
    if (rowsValid_) rows_.Set(piece, static_cast<int>(l->rows.size()));
    // The piece at the top may have come out shorter than estimated. Others start their row loops
    // at topLine_, which must stay below the number of rows.
    if (piece == topPiece_) topLine_ = std::min(topLine_, static_cast<int>(l->rows.size()) - 1);
    l->used = ++useClock_;
    // The map owns the layout through a pointer, so this reference stays good while other pieces
    // are laid out and the map grows. It ends when the piece is erased, by an edit or by Trim.
    Layout& result = *l;
    layouts_[piece] = std::move(l);
    return result;
}

void* Memo::GlyphsOf(Layout& l, int row) {
    void*& g = l.glyphs[static_cast<std::size_t>(row)];
    const Row& r = l.rows[static_cast<std::size_t>(row)];
    // Null is an ordinary answer, for an empty row or one the system could not shape, and callers
    // have to do without glyphs then. What is not null belongs to the layout, which frees it.
    if (g || r.end <= r.start) return g;
    SCRIPT_STRING_ANALYSIS ssa = nullptr;
    const DWORD flags = SSA_GLYPHS | SSA_FALLBACK | SSA_LINK | SSA_TAB | (l.rtl ? SSA_RTL : 0);
    const int n = r.end - r.start;
    const auto* text = reinterpret_cast<const wchar_t*>(l.text.data() + r.start);
    if (SUCCEEDED(ScriptStringAnalyse(dc_, text, n, n * 3 / 2 + 16, -1, flags, 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &ssa)))
        g = ssa;
    return g;
}

int Memo::LayoutIndex(const Layout& l, int piece, int pos) const {
    // With a piece that starts at 100 and a composition of 3 characters at index 5, position 105
    // stays 5, before the composition, and 106 becomes 9, behind it.
    int k = pos - doc_.PieceStart(piece);
    if (l.preeditAt >= 0 && k > l.preeditAt) k += static_cast<int>(preedit_.size());
    return k;
}

Memo::RowAt Memo::RowOf(int pos, bool atRowEnd) {
    pos = std::clamp(pos, 0, doc_.Size());
    int p = doc_.PieceOf(pos);
    // Where a long line is cut into pieces, one position is both the end of a row and the start of
    // the next. atRowEnd says which of the two the caret shows.
    if (atRowEnd && p > 0 && pos == doc_.PieceStart(p) && !doc_.PieceStartsLine(p)) {
        // The end of the piece before, which goes on in this one.
        --p;
        return {p, static_cast<int>(LayoutOf(p).rows.size()) - 1};
    }
    Layout& l = LayoutOf(p);
    int k = LayoutIndex(l, p, pos);
    // During a composition the caret stands inside it, at a place the document has no position
    // for.
    if (pos == caret_ && l.preeditAt >= 0) k = l.preeditAt + preeditCaret_;
    int r = static_cast<int>(l.rows.size()) - 1;
    while (r > 0 && l.rows[static_cast<std::size_t>(r)].start > k) --r;
    // The same choice inside a piece: with rows {0, 4} and {4, 8}, index 4 is in the second row,
    // or at the end of the first with atRowEnd.
    if (atRowEnd && r > 0 && k == l.rows[static_cast<std::size_t>(r)].start) --r;
    return {p, r};
}

int Memo::RowOrigin(Layout& l, int row) {
    // The x of the row's first pixel in the window; scrolling to the right moves it left, below 0
    // if need be.
    int x = margin_ - hOffset_;
    if (l.rtl && wrap_) {
        // A line that reads from right to left starts at the right edge.
        int width = 0;
        if (void* g = GlyphsOf(l, row)) width = ScriptString_pSize(static_cast<SCRIPT_STRING_ANALYSIS>(g))->cx;
        x += std::max(0, WrapWidth() - width);
    }
    return x;
}

int Memo::XOf(Layout& l, int row, int index) {
    const Row& r = l.rows[static_cast<std::size_t>(row)];
    const int origin = RowOrigin(l, row);
    // An index outside the row is taken to the nearer end. Paint counts on it when it measures
    // runs that reach the row's edge.
    const int len = r.end - r.start, k = std::clamp(index - r.start, 0, len);
    void* g = GlyphsOf(l, row);
    if (!g) return origin + (l.rtl && wrap_ ? 0 : k * charWidth_);
    int x = 0;
    // The end of the row is no character of its own, so it is measured as the trailing edge of the
    // last one; Uniscribe then gives the proper side for text in either direction.
    if (k < len)
        ScriptStringCPtoX(static_cast<SCRIPT_STRING_ANALYSIS>(g), k, FALSE, &x);
    else
        ScriptStringCPtoX(static_cast<SCRIPT_STRING_ANALYSIS>(g), len - 1, TRUE, &x);
    return origin + x;
}

int Memo::TopRow() {
    EnsureRows();
    return rows_.Before(topPiece_) + topLine_;
}

void Memo::SetTopRow(int row) {
    EnsureRows();
    // The last top row still fills the page: 100 rows with 30 in view stop at 70. Short text gives
    // 0.
    row = std::clamp(row, 0, std::max(0, rows_.Total() - PageRows()));
    topPiece_ = rows_.PieceOf(row);
    topLine_ = row - rows_.Before(topPiece_);
    // Laying out the piece may give fewer rows than the estimate that chose topLine_: row 4 of an
    // expected 5 becomes 2 when there are 3.
    topLine_ = std::clamp(topLine_, 0, static_cast<int>(LayoutOf(topPiece_).rows.size()) - 1);
}

void Memo::ScrollRows(int delta) {
    EnsureRows();
    // A long jump goes by the counts alone; stepping would lay out every piece on the way.
    if (std::abs(delta) > 4 * PageRows()) return SetTopRow(TopRow() + delta);
    // Row by row through the layouts, which the estimates may not match.
    const int count = doc_.PieceCount();
    for (; delta < 0; ++delta) {
        if (topLine_ > 0) {
            --topLine_;
        } else if (topPiece_ > 0) {
            // The piece above has to be laid out to know which row is its last.
            --topPiece_;
            topLine_ = static_cast<int>(LayoutOf(topPiece_).rows.size()) - 1;
        } else {
            break;
        }
    }
    for (; delta > 0; --delta) {
        // Tested again at each step, since laying out the pieces passed can change the total.
        if (TopRow() >= rows_.Total() - PageRows()) break;
        if (topLine_ + 1 < static_cast<int>(LayoutOf(topPiece_).rows.size())) {
            ++topLine_;
        } else if (topPiece_ + 1 < count) {
            ++topPiece_;
            topLine_ = 0;
        } else {
            break;
        }
    }
}

int Memo::HitTest(int x, int y, bool* rowEnd) {
    EnsureRows();
    if (rowEnd) *rowEnd = false;
    const int count = doc_.PieceCount();
    // Far below the view: the row just below it will do.
    y = std::min(y, ClientHeight() + lineHeight_);
    int top = 0;
    for (int p = topPiece_, first = topLine_; p < count; ++p, first = 0) {
        Layout& l = LayoutOf(p);
        const int rows = static_cast<int>(l.rows.size());
        for (int r = std::min(first, rows - 1); r < rows; ++r) {
            top += lineHeight_;
            // The first row whose lower edge is below y is taken, so a y above the window gives
            // the top row. The last row of the text takes whatever lies below it.
            if (y >= top && !(p + 1 == count && r + 1 == rows)) continue;
            const Row& row = l.rows[static_cast<std::size_t>(r)];
            int k = row.start;
            if (void* g = GlyphsOf(l, r)) {
                int cp = 0, trailing = 0;
                ScriptStringXtoCP(static_cast<SCRIPT_STRING_ANALYSIS>(g), x - RowOrigin(l, r), &cp, &trailing);
                // `trailing` is added so that a click on the far half of a character lands behind
                // it. The clamp takes care of an x outside the row, for which Uniscribe answers
                // with places beyond the text.
                k = row.start + std::clamp(cp + trailing, 0, row.end - row.start);
            }
            // Past the end of a wrapped row: at its end, before the spaces it
            // wrapped at, so that the caret stays on the row.
            const bool wrapped = r + 1 < rows || (p + 1 < count && !doc_.PieceStartsLine(p + 1));
            if (wrapped && k == row.end) {
                while (k > row.start && l.text[static_cast<std::size_t>(k - 1)] == u' ') --k;
                // In the row "aaa " the end, 4, steps back to 3, in front of the space. A row cut
                // without a space has nowhere to step back to, so the caller is told to show the
                // caret at the row's end.
                if (k == row.end && rowEnd) *rowEnd = true;
            }
            // Back to a place in the document: inside the composition is at its start.
            const int s = doc_.PieceStart(p);
            // With 3 composed characters at index 5, index 6 inside them goes back to 5, and index
            // 9 behind them becomes 6.
            if (l.preeditAt >= 0 && k > l.preeditAt)
                k = std::max(l.preeditAt, k - static_cast<int>(preedit_.size()));
            return std::clamp(s + k, 0, doc_.Size());
        }
    }
    return doc_.Size();
}

RECT Memo::CaretRect(int pos, bool atRowEnd) {
    EnsureRows();
    const RowAt r = RowOf(pos, atRowEnd);
    const bool above = r.piece < topPiece_ || (r.piece == topPiece_ && r.row < topLine_);
    // A caret above the view is put one row above the window, without measuring how far up it
    // really is.
    int y = -lineHeight_;
    if (!above) {
        y = 0;
        const int height = ClientHeight();
        // Adding up stops once y is past the window, so a caret far below does not lay out the
        // text in between. Its y then says only that it is below, which is what EnsureCaretVisible
        // tests.
        for (int p = topPiece_; p < r.piece && y <= height; ++p)
            y += (static_cast<int>(LayoutOf(p).rows.size()) - (p == topPiece_ ? topLine_ : 0)) * lineHeight_;
        if (y <= height) y += (r.row - (r.piece == topPiece_ ? topLine_ : 0)) * lineHeight_;
    }
    Layout& l = LayoutOf(r.piece);
    int k = LayoutIndex(l, r.piece, pos);
    if (pos == caret_ && l.preeditAt >= 0) k = l.preeditAt + preeditCaret_;
    // The position counts as the next piece's by number but is shown in the row before, so the end
    // of that row is measured.
    if (atRowEnd && r.piece != doc_.PieceOf(std::clamp(pos, 0, doc_.Size()))) k = l.rows.back().end;
    const int x = XOf(l, r.row, k);
    return {x, y, x + 1, y + lineHeight_};
}

POINT Memo::CaretPoint() {
    const RECT c = CaretRect(caret_, atRowEnd_);
    return {c.left, c.top};
}

// ---- The view -------------------------------------------------------------------------

void Memo::EnsureCaretVisible() {
    EnsureRows();
    const RowAt r = RowOf(caret_, atRowEnd_);
    if (r.piece < topPiece_ || (r.piece == topPiece_ && r.row < topLine_)) {
        topPiece_ = r.piece;
        topLine_ = r.row;
    } else if (CaretRect(caret_, atRowEnd_).bottom > ClientHeight()) {
        // The caret's row last in the view, and above it as many rows as fit.
        int p = r.piece, line = r.row;
        // Steps back row by row from the caret's row: with 6 rows to a page, 5 steps up, or fewer
        // at the start of the text. The pieces passed are laid out, since estimates could leave
        // the caret outside.
        for (int n = PageRows() - 1; n > 0; --n) {
            if (line > 0) {
                --line;
            } else if (p > 0) {
                --p;
                line = static_cast<int>(LayoutOf(p).rows.size()) - 1;
            } else {
                break;
            }
        }
        topPiece_ = p;
        topLine_ = line;
    }
    if (!wrap_) {
        RECT client;
        GetClientRect(hwnd_, &client);
        const int visible = std::max<int>(1, client.right - 2 * margin_);
        // From the window's x to a distance from the start of the row, which does not change with
        // scrolling. In a view of 400 a caret at 1000 sets hOffset_ to 700, leaving a quarter of
        // the view in front of the caret.
        const int x = CaretRect(caret_, atRowEnd_).left + hOffset_ - margin_;
        if (x < hOffset_)
            hOffset_ = std::max(0, x - visible / 4);
        else if (x >= hOffset_ + visible)
            hOffset_ = x - visible + visible / 4;
    }
}

void Memo::SyncScrollBars() {
    if (!vbar_ && !hbar_) return;
    EnsureRows();
    if (vbar_) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        // The bar shows for good once the memo has it, disabled while all fits.
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        // The range includes its last value, and the system stops the thumb at nMax - nPage + 1.
        // With 100 rows and 30 in view that is 99 - 30 + 1 = 70, the same limit as in SetTopRow.
        si.nMax = std::max(0, rows_.Total() - 1);
        si.nPage = static_cast<UINT>(PageRows());
        si.nPos = TopRow();
        SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
    }
    if (hbar_) {
        RECT client;
        GetClientRect(hwnd_, &client);
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        si.nMax = widest_ + 2 * margin_;
        si.nPage = static_cast<UINT>(std::max<LONG>(1, client.right));
        si.nPos = hOffset_;
        SetScrollInfo(hwnd_, SB_HORZ, &si, TRUE);
    }
}

void Memo::PlaceCaret() {
    // The system caret is shared by the windows of a thread, so it is made and moved only while
    // this one has the focus.
    if (!focused_) return;
    // Made when first needed, in the height of the present font. WM_SETFONT and WM_KILLFOCUS
    // destroy it and clear the flag, so that it is made anew here.
    if (!caretMade_) {
        UINT width = 1;
        SystemParametersInfoW(SPI_GETCARETWIDTH, 0, &width, 0);
        Metrics();
        CreateCaret(hwnd_, nullptr, static_cast<int>(std::max<UINT>(1, width)), lineHeight_);
        ShowCaret(hwnd_);
        caretMade_ = true;
    }
    const POINT at = CaretPoint();
    SetCaretPos(at.x, at.y);
    if (!preedit_.empty()) PlaceInputMethod();
}

namespace {
// Beyond what is kept, the layouts used longest ago go; only between
// operations, so that no layout goes while one is in use.
template <class Map>
void Trim(Map& layouts) {
    std::size_t characters = 0;
    for (const auto& [p, l] : layouts) characters += l->text.size();
    // One layout stays however long it is. The search for the oldest goes through the whole map
    // each time, which the limit on its size keeps short.
    while (layouts.size() > 1 && (layouts.size() > kKeptLayouts || characters > kKeptCharacters)) {
        auto oldest = layouts.begin();
        for (auto it = layouts.begin(); it != layouts.end(); ++it)
            if (it->second->used < oldest->second->used) oldest = it;
        characters -= oldest->second->text.size();
        layouts.erase(oldest);
    }
}
}  // namespace

void Memo::Changed(bool textChanged) {
    // The order matters: showing the caret can scroll, the bars take their place from that scroll,
    // and the caret is placed in the final view. Trim comes last, when callers are done with their
    // layout references.
    EnsureCaretVisible();
    SyncScrollBars();
    InvalidateRect(hwnd_, nullptr, FALSE);
    PlaceCaret();
    Trim(layouts_);
    // What a screen reader hears of an edit, as from the system's edit control.
    if (textChanged) NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
}

void Memo::Paint() {
    PAINTSTRUCT ps;
    HDC target = BeginPaint(hwnd_, &ps);
    EnsureRows();
    RECT client;
    GetClientRect(hwnd_, &client);
    const SIZE size{std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom)};
    if (!canvas_ || size.cx != canvasSize_.cx || size.cy != canvasSize_.cy) {
        // If no bitmap can be had, the old canvas stays and is drawn on as before.
        HBITMAP fresh = CreateCompatibleBitmap(target, size.cx, size.cy);
        if (fresh) {
            // The new bitmap is selected first, which frees the old one from the DC so that it can
            // be deleted. Only the first bitmap taken out is the DC's own, and that one is kept
            // for the destructor.
            HGDIOBJ old = SelectObject(dc_, fresh);
            if (!oldBitmap_) oldBitmap_ = old;
            if (canvas_) DeleteObject(canvas_);
            canvas_ = fresh;
            canvasSize_ = size;
        }
    }
    // The colours the form gives its fields, as to the system's edit control.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(hwnd_), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc_),
                                                       reinterpret_cast<LPARAM>(hwnd_)));
    if (!brush) {
        brush = GetSysColorBrush(COLOR_WINDOW);
        SetTextColor(dc_, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc_, GetSysColor(COLOR_WINDOW));
    }
    FillRect(dc_, &ps.rcPaint, brush);
    SetBkMode(dc_, TRANSPARENT);
    const int selFrom = SelectionStart(), selTo = SelectionEnd();
    const int bottom = std::min<int>(size.cy, ps.rcPaint.bottom);
    const int count = doc_.PieceCount();
    topPiece_ = std::clamp(topPiece_, 0, count - 1);
    HPEN pen = nullptr;
    int y = 0;
    for (int p = topPiece_, first = topLine_; p < count && y < bottom; ++p, first = 0) {
        Layout& l = LayoutOf(p);
        const int rows = static_cast<int>(l.rows.size());
        for (int r = std::min(first, rows - 1); r < rows && y < bottom; ++r, y += lineHeight_) {
            // A row above the part to be painted is passed over, but it still moves y, so its
            // piece had to be laid out for its rows.
            if (y + lineHeight_ <= ps.rcPaint.top) continue;
            const Row& row = l.rows[static_cast<std::size_t>(r)];
            void* g = GlyphsOf(l, r);
            if (!g) continue;
            const int len = row.end - row.start;
            // The selection cut to this row: 2 to 6 over rows {0, 4} and {4, 8} gives 2 to 4 in
            // the first and 0 to 2 in the second. A row outside it gets two equal ends, and
            // nothing is highlighted.
            const int a = std::clamp(LayoutIndex(l, p, selFrom) - row.start, 0, len);
            const int b = std::clamp(LayoutIndex(l, p, selTo) - row.start, 0, len);
            RECT clip{0, y, size.cx, y + lineHeight_};
            ScriptStringOut(static_cast<SCRIPT_STRING_ANALYSIS>(g), RowOrigin(l, r), y, ETO_CLIPPED, &clip,
                            selFrom < selTo ? a : 0, selFrom < selTo ? b : 0, FALSE);
            // The composition, underlined; the part being converted more so.
            if (l.preeditAt >= 0) {
                const int from = std::max(row.start, l.preeditAt);
                const int to = std::min(row.end, l.preeditAt + static_cast<int>(preedit_.size()));
                for (int i = from; i < to;) {
                    const std::size_t ai = static_cast<std::size_t>(i - l.preeditAt);
                    // An input method may send fewer attributes than characters, or none; what
                    // lacks one counts as plain input. Neighbours with the same attribute are
                    // drawn under one line.
                    const unsigned char attr = ai < preeditAttrs_.size() ? preeditAttrs_[ai] : ATTR_INPUT;
                    int j = i + 1;
                    while (j < to) {
                        const std::size_t aj = static_cast<std::size_t>(j - l.preeditAt);
                        if ((aj < preeditAttrs_.size() ? preeditAttrs_[aj] : ATTR_INPUT) != attr) break;
                        ++j;
                    }
                    const bool target = attr == ATTR_TARGET_CONVERTED || attr == ATTR_TARGET_NOTCONVERTED;
                    const int thick = target ? std::max(2, lineHeight_ / 10) : 1;
                    if (!pen) pen = CreatePen(PS_SOLID, 1, GetTextColor(dc_));
                    HGDIOBJ oldPen = SelectObject(dc_, pen);
                    const int x1 = XOf(l, r, i), x2 = XOf(l, r, j);
                    for (int t = 0; t < thick; ++t) {
                        // The two ends may come in either order, as text from right to left has
                        // its start on the right. A pixel left off at each side keeps the lines of
                        // neighbouring parts apart.
                        MoveToEx(dc_, std::min(x1, x2) + 1, y + lineHeight_ - 1 - t, nullptr);
                        LineTo(dc_, std::max(x1, x2) - 1, y + lineHeight_ - 1 - t);
                    }
                    // The pen is taken out of the DC again, so that it can be deleted after the
                    // rows.
                    SelectObject(dc_, oldPen);
                    i = j;
                }
            }
        }
    }
    if (pen) DeleteObject(pen);
    // The window gets the finished picture in one copy, and only where it asked to be painted, so
    // the cleared background is not seen in between.
    BitBlt(target, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
           ps.rcPaint.bottom - ps.rcPaint.top, dc_, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    EndPaint(hwnd_, &ps);
    // What was laid out may have more or fewer rows than it was thought to.
    SyncScrollBars();
    Trim(layouts_);
}

void Memo::SetBars(bool vertical, bool horizontal) {
    vbar_ = vertical;
    hbar_ = horizontal;
    // A horizontal bar and wrapping exclude each other, so the one setting decides the other. Only
    // a change of it costs the layouts.
    const bool wrap = !horizontal;
    if (wrap != wrap_) {
        wrap_ = wrap;
        hOffset_ = 0;
        ForgetLayouts();
        rowsValid_ = false;
    }
    LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VSCROLL | WS_HSCROLL);
    if (vertical) style |= WS_VSCROLL;
    if (horizontal) style |= WS_HSCROLL;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
    // The system keeps its measure of the frame after a change of style until SWP_FRAMECHANGED has
    // it worked out again.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    ShowScrollBar(hwnd_, SB_VERT, vertical);
    ShowScrollBar(hwnd_, SB_HORZ, horizontal);
    InvalidateRect(hwnd_, nullptr, FALSE);  // the bars are set as it is painted
}

// ---- Edits and moves ----------------------------------------------------------------------

void Memo::Replace(int from, int to, std::u16string_view text, EditKind kind) {
    // The selection from before the edit goes along for the document's undo; the position that
    // comes back becomes both anchor and caret, so nothing is selected afterwards.
    const int end = doc_.Replace(from, to, text, kind, {anchor_, caret_});
    anchor_ = caret_ = end;
    atRowEnd_ = false;
    desiredX_ = -1;
    Changed(true);
}

void Memo::Insert(std::u16string_view text) { Replace(SelectionStart(), SelectionEnd(), text, EditKind::Typing); }

void Memo::DeleteSelection() {
    if (HasSelection()) Replace(SelectionStart(), SelectionEnd(), {}, EditKind::Other);
}

void Memo::Backspace(bool word) {
    if (HasSelection()) return DeleteSelection();
    if (caret_ == 0) return;
    if (word) return Replace(doc_.PreviousWordStart(caret_), caret_, {}, EditKind::Other);
    // One code point: a mark goes alone, a pair of surrogates together.
    Replace(doc_.PreviousCodePoint(caret_), caret_, {}, EditKind::Deleting);
}

void Memo::Delete(bool word) {
    if (HasSelection()) return DeleteSelection();
    if (caret_ >= doc_.Size()) return;
    if (word) return Replace(caret_, doc_.NextWordStart(caret_), {}, EditKind::Other);
    // Forward a whole position is taken, where Backspace takes one code point.
    Replace(caret_, doc_.NextPosition(caret_), {}, EditKind::Deleting);
}

void Memo::SetCaret(int pos, bool select, bool atRowEnd) {
    caret_ = std::clamp(pos, 0, doc_.Size());
    // Without `select` the anchor comes along, which drops the selection. desiredX_ is not touched
    // here: callers that move across set it to -1 themselves.
    if (!select) anchor_ = caret_;
    atRowEnd_ = atRowEnd;
    doc_.EndRun();
    Changed(false);
}

void Memo::Select(int anchor, int caret) {
    anchor_ = std::clamp(anchor, 0, doc_.Size());
    desiredX_ = -1;
    SetCaret(caret, true);
}

void Memo::SelectAll() { Select(0, doc_.Size()); }

// The place `rows` rows up (negative) or down, in the column kept since the
// last move across.
int Memo::VerticalPos(int pos, int rows) {
    RowAt r = RowOf(pos, atRowEnd_);
    // The column is measured at the first move up or down and kept for the next, so passing a
    // short row does not lose it. hOffset_ is added so that it holds when the view scrolls
    // sideways.
    if (desiredX_ < 0) desiredX_ = CaretRect(pos, atRowEnd_).left + hOffset_;
    const int count = doc_.PieceCount();
    for (int n = std::abs(rows); n > 0; --n) {
        if (rows < 0) {
            if (r.row > 0) {
                --r.row;
            } else if (r.piece > 0) {
                --r.piece;
                r.row = static_cast<int>(LayoutOf(r.piece).rows.size()) - 1;
            } else {
                // On the first row Up leaves the caret where it is, while a page up that runs out
                // of rows goes to the start of the text. Going down does the same with the end.
                return rows == -1 ? pos : 0;
            }
        } else {
            if (r.row + 1 < static_cast<int>(LayoutOf(r.piece).rows.size())) {
                ++r.row;
            } else if (r.piece + 1 < count) {
                ++r.piece;
                r.row = 0;
            } else {
                return rows == 1 ? pos : doc_.Size();
            }
        }
    }
    Layout& l = LayoutOf(r.piece);
    const Row& row = l.rows[static_cast<std::size_t>(r.row)];
    int k = row.start;
    if (void* g = GlyphsOf(l, r.row)) {
        int cp = 0, trailing = 0;
        ScriptStringXtoCP(static_cast<SCRIPT_STRING_ANALYSIS>(g), desiredX_ - hOffset_ - RowOrigin(l, r.row), &cp,
                          &trailing);
        k = row.start + std::clamp(cp + trailing, 0, row.end - row.start);
    }
    const bool wrapped = r.row + 1 < static_cast<int>(l.rows.size());
    // As in HitTest: the end of a wrapped row is also the start of the next, so the caret goes
    // before the spaces to stay on the row it was sent to.
    if (wrapped && k == row.end)
        while (k > row.start && l.text[static_cast<std::size_t>(k - 1)] == u' ') --k;
    return doc_.PieceStart(r.piece) + k;
}

void Memo::MoveCaret(Move move, bool select) {
    EnsureRows();
    const bool vertical = move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    if (!vertical) desiredX_ = -1;
    int pos = caret_;
    bool rowEnd = false;
    switch (move) {
    // Without Shift, an arrow key leaves a selection at the side it points to instead of moving on
    // by a character.
    case Move::PrevChar: pos = !select && HasSelection() ? SelectionStart() : doc_.PreviousPosition(caret_); break;
    case Move::NextChar: pos = !select && HasSelection() ? SelectionEnd() : doc_.NextPosition(caret_); break;
    case Move::PrevWord: pos = doc_.PreviousWordStart(caret_); break;
    case Move::NextWord: pos = doc_.NextWordStart(caret_); break;
    case Move::Up: pos = VerticalPos(caret_, -1); break;
    case Move::Down: pos = VerticalPos(caret_, 1); break;
    case Move::PageUp:
        // The new place is found before the view moves. Scrolling by the same number of rows keeps
        // the caret about where it was in the window, and SetCaret corrects the view if it fell
        // outside.
        pos = VerticalPos(caret_, -PageRows());
        ScrollRows(-PageRows());
        break;
    case Move::PageDown:
        pos = VerticalPos(caret_, PageRows());
        ScrollRows(PageRows());
        break;
    case Move::RowStart:
    case Move::RowEnd: {
        const RowAt r = RowOf(caret_, atRowEnd_);
        Layout& l = LayoutOf(r.piece);
        const Row& row = l.rows[static_cast<std::size_t>(r.row)];
        const int s = doc_.PieceStart(r.piece);
        if (move == Move::RowStart) {
            pos = s + row.start;
        } else {
            pos = s + row.end;
            // The end of a wrapped row is where the next begins: the caret
            // stays at the end of this one.
            const bool last = r.row + 1 == static_cast<int>(l.rows.size());
            rowEnd = !last || (r.piece + 1 < doc_.PieceCount() && !doc_.PieceStartsLine(r.piece + 1));
        }
        break;
    }
    case Move::DocStart: pos = 0; break;
    case Move::DocEnd: pos = doc_.Size(); break;
    }
    const int column = desiredX_;
    SetCaret(pos, select, rowEnd);
    desiredX_ = column;
}

void Memo::Undo() {
    if (const auto s = doc_.Undo()) {
        anchor_ = std::clamp(s->anchor, 0, doc_.Size());
        caret_ = std::clamp(s->caret, 0, doc_.Size());
        atRowEnd_ = false;
        desiredX_ = -1;
        Changed(true);
    }
}

void Memo::Redo() {
    if (const auto s = doc_.Redo()) {
        anchor_ = std::clamp(s->anchor, 0, doc_.Size());
        caret_ = std::clamp(s->caret, 0, doc_.Size());
        atRowEnd_ = false;
        desiredX_ = -1;
        Changed(true);
    }
}

void Memo::Copy() {
    if (!HasSelection()) return;
    // Built before the clipboard is opened: should memory run out here, the clipboard is not left
    // open and keeps what it held.
    const std::wstring text = WithCrlf(doc_.Range(SelectionStart(), SelectionEnd()));
    if (!OpenTheClipboard(hwnd_)) return;
    EmptyClipboard();
    // SetClipboardData takes movable memory, and CF_UNICODETEXT ends with a null, hence one
    // character more.
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
        if (auto* p = static_cast<wchar_t*>(GlobalLock(mem))) {
            std::wmemcpy(p, text.c_str(), text.size() + 1);
            GlobalUnlock(mem);
            // Once the clipboard has taken the block it belongs to the system; it is freed here
            // only if it was refused.
            if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
        } else {
            GlobalFree(mem);
        }
    }
    CloseClipboard();
}

void Memo::Cut() {
    if (!HasSelection()) return;
    Copy();
    DeleteSelection();
}

void Memo::Paste() {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenTheClipboard(hwnd_)) return;
    std::u16string text;
    if (HANDLE mem = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(mem))) {
            const std::size_t room = GlobalSize(mem) / sizeof(wchar_t);
            // The length is looked for inside the block only, as the program that filled it may
            // have left out the closing null.
            text.assign(View(p, wcsnlen(p, room)));
            GlobalUnlock(mem);
        }
    }
    // Closed before the text is put in, so that other programs do not wait for the edit and its
    // layout.
    CloseClipboard();
    if (!text.empty()) Replace(SelectionStart(), SelectionEnd(), text, EditKind::Other);
}

// ---- Input ---------------------------------------------------------------------------------

bool Memo::KeyDown(WPARAM key) {
    const bool ctrl = Held(VK_CONTROL), shift = Held(VK_SHIFT), alt = Held(VK_MENU);
    const bool command = ctrl && !alt;  // Ctrl+Alt is AltGr on some keyboards: it types
    switch (key) {
    case VK_LEFT: MoveCaret(ctrl ? Move::PrevWord : Move::PrevChar, shift); return true;
    case VK_RIGHT: MoveCaret(ctrl ? Move::NextWord : Move::NextChar, shift); return true;
    case VK_UP: MoveCaret(Move::Up, shift); return true;
    case VK_DOWN: MoveCaret(Move::Down, shift); return true;
    case VK_HOME: MoveCaret(ctrl ? Move::DocStart : Move::RowStart, shift); return true;
    case VK_END: MoveCaret(ctrl ? Move::DocEnd : Move::RowEnd, shift); return true;
    case VK_PRIOR: MoveCaret(Move::PageUp, shift); return true;
    case VK_NEXT: MoveCaret(Move::PageDown, shift); return true;
    case VK_DELETE:
        if (shift && !ctrl)
            Cut();
        else
            Delete(ctrl);
        return true;
    case VK_INSERT:
        if (ctrl && !shift) Copy();
        else if (shift && !ctrl) Paste();
        return true;
    case VK_BACK:
        Backspace(ctrl);
        // The WM_CHAR that follows this key would delete once more; Char sees the mark and drops
        // it. It covers Ctrl+Backspace too, whose character is 0x7F.
        charHandled_ = VK_BACK;
        return true;
    case VK_RETURN:
        // Every Enter starts a new line, whatever else is held.
        Insert(u"\n");
        charHandled_ = VK_RETURN;
        return true;
    case 'A':
        // False sends the key on to the default handling, and the letter itself arrives as
        // WM_CHAR.
        if (!command) return false;
        SelectAll();
        return true;
    case 'Z':
        if (!command) return false;
        if (shift)
            Redo();
        else
            Undo();
        return true;
    case 'Y':
        if (!command) return false;
        Redo();
        return true;
    case 'X':
        if (!command) return false;
        Cut();
        return true;
    case 'C':
        if (!command) return false;
        Copy();
        return true;
    case 'V':
        if (!command) return false;
        Paste();
        return true;
    default: return false;
    }
}

void Memo::Char(wchar_t c) {
    if (c == L'\r' || c == L'\n') {
        // After WM_KEYDOWN for Enter the line is there already, and this character is its echo.
        // Without the mark it came alone, as from a program that posts characters, and has to do
        // the work.
        if (charHandled_ != VK_RETURN) Insert(u"\n");  // from something that sends characters alone
        charHandled_ = 0;
        return;
    }
    if (c == 8 || c == 0x7F) {
        if (charHandled_ != VK_BACK) Backspace(c == 0x7F);
        charHandled_ = 0;
        return;
    }
    charHandled_ = 0;
    if (c < 0x20 && c != L'\t') return;  // what Ctrl and a letter make: no character
    if (IS_HIGH_SURROGATE(c)) {
        highSurrogate_ = c;  // typed with the half that follows
        return;
    }
    if (IS_LOW_SURROGATE(c)) {
        // U+1F600 comes as 0xD83D and then 0xDE00 and goes in as one edit. A second half without a
        // first is dropped, and a first half is forgotten when another character follows it.
        if (!highSurrogate_) return;
        const char16_t pair[2] = {static_cast<char16_t>(highSurrogate_), static_cast<char16_t>(c)};
        highSurrogate_ = 0;
        return Insert(std::u16string_view(pair, 2));
    }
    highSurrogate_ = 0;
    const char16_t one = static_cast<char16_t>(c);
    Insert(std::u16string_view(&one, 1));
}

void Memo::MouseDown(int x, int y, bool shift) {
    // Comes first because the finished text changes the document: the point has to be looked up in
    // the text as it is afterwards.
    CompleteComposition();
    if (GetFocus() != hwnd_) SetFocus(hwnd_);
    // With the capture, moves and the button's release reach the memo outside its window too,
    // which scrolling by dragging needs.
    SetCapture(hwnd_);
    const DWORD now = static_cast<DWORD>(GetMessageTime());
    // Unsigned subtraction stays right when the message clock starts over: 0x10 less 0xFFFFFFF0 is
    // 32 ms. 0 in lastDoubleClick_ means that no double click is waiting for a third.
    const bool third = lastDoubleClick_ && now - lastDoubleClick_ <= GetDoubleClickTime() &&
                       std::abs(x - doubleClickAt_.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                       std::abs(y - doubleClickAt_.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    lastDoubleClick_ = 0;
    if (third) {
        // A triple click: the line, with its break.
        const auto line = doc_.LineAt(HitTest(x, y));
        desiredX_ = -1;
        anchor_ = line.from;
        SetCaret(line.to, true);
        // Moves while the button is still down must not change the selected line.
        selecting_ = false;
        return;
    }
    bool rowEnd = false;
    const int pos = HitTest(x, y, &rowEnd);
    desiredX_ = -1;
    SetCaret(pos, shift, rowEnd);
    selecting_ = true;
    lastMouse_ = {x, y};
}

void Memo::MouseMove(int x, int y) {
    lastMouse_ = {x, y};
    RECT client;
    GetClientRect(hwnd_, &client);
    if (PtInRect(&client, lastMouse_)) {
        // Inside the window the moves themselves are enough. Outside, the timer goes on scrolling
        // every 50 ms while the mouse is held still.
        KillTimer(hwnd_, kAutoScrollTimer);
        bool rowEnd = false;
        const int pos = HitTest(x, y, &rowEnd);
        desiredX_ = -1;
        // A move within the same character changes nothing and is spared a repaint.
        if (pos != caret_ || rowEnd != atRowEnd_) SetCaret(pos, true, rowEnd);
    } else {
        SetTimer(hwnd_, kAutoScrollTimer, 50, nullptr);
        AutoScroll();
    }
}

void Memo::AutoScroll() {
    RECT client;
    GetClientRect(hwnd_, &client);
    if (lastMouse_.y < 0)
        ScrollRows(-1);
    else if (lastMouse_.y >= client.bottom)
        ScrollRows(1);
    // The point is drawn back to the window's edge, so the selection grows to the row that just
    // scrolled into view.
    const int x = std::clamp<int>(lastMouse_.x, 0, std::max<LONG>(0, client.right - 1));
    const int y = std::clamp<int>(lastMouse_.y, 0, std::max<LONG>(0, client.bottom - 1));
    bool rowEnd = false;
    const int pos = HitTest(x, y, &rowEnd);
    desiredX_ = -1;
    SetCaret(pos, true, rowEnd);
}

void Memo::Wheel(int delta) {
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    // Fine wheels send parts of a notch: three deltas of 40 make up 120, one notch. The remainder
    // keeps its sign, so turning back first takes off what was left over.
    wheelRest_ += delta;
    const int notches = wheelRest_ / WHEEL_DELTA;
    wheelRest_ %= WHEEL_DELTA;
    if (!notches || !lines) return;
    // WHEEL_PAGESCROLL is the setting for a page per notch, a special value and not a number of
    // lines.
    const int step = lines == WHEEL_PAGESCROLL ? PageRows() : static_cast<int>(lines);
    // A wheel turned away from the user gives a positive delta and goes up, towards lower rows.
    ScrollRows(-notches * step);
    SyncScrollBars();
    InvalidateRect(hwnd_, nullptr, FALSE);
    PlaceCaret();
}

void Memo::Scrolled(int code) {
    EnsureRows();
    switch (code) {
    case SB_LINEUP: ScrollRows(-1); break;
    case SB_LINEDOWN: ScrollRows(1); break;
    case SB_PAGEUP: ScrollRows(-PageRows()); break;
    case SB_PAGEDOWN: ScrollRows(PageRows()); break;
    case SB_TOP: SetTopRow(0); break;
    case SB_BOTTOM: SetTopRow(rows_.Total()); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        // The position is asked for because the message carries only 16 bits of it, and a long
        // note has more than 65,535 rows.
        si.fMask = SIF_TRACKPOS;
        GetScrollInfo(hwnd_, SB_VERT, &si);
        SetTopRow(si.nTrackPos);
        break;
    }
    // Other codes, such as the end of scrolling, move nothing and need no repaint.
    default: return;
    }
    SyncScrollBars();
    InvalidateRect(hwnd_, nullptr, FALSE);
    PlaceCaret();
}

void Memo::ContextMenu(int x, int y) {
    CompleteComposition();
    if (GetFocus() != hwnd_) SetFocus(hwnd_);
    if (x == -1 && y == -1) {  // from the keyboard: at the caret
        const RECT c = CaretRect(caret_, atRowEnd_);
        POINT at{c.left, c.bottom};
        ClientToScreen(hwnd_, &at);
        x = at.x;
        y = at.y;
    }
    // The system edit control's own items, as a Traditional Chinese Windows names them.
    HMENU menu = CreatePopupMenu();
    const bool selection = HasSelection();
    auto add = [menu](UINT id, const wchar_t* caption, bool enabled) {
        AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), id, caption);
    };
    add(kUndo, L"復原(&U)", doc_.CanUndo());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(kCut, L"剪下(&T)", selection);
    add(kCopy, L"複製(&C)", selection);
    add(kPaste, L"貼上(&P)", IsClipboardFormatAvailable(CF_UNICODETEXT) != 0);
    add(kDelete, L"刪除(&D)", selection);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(kSelectAll, L"全選(&A)", doc_.Size() > 0 && !(SelectionStart() == 0 && SelectionEnd() == doc_.Size()));
    // With TPM_RETURNCMD the choice comes back as the result instead of as a WM_COMMAND. Closing
    // the menu without one gives 0, which falls to the default below.
    const UINT command = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, hwnd_, nullptr));
    DestroyMenu(menu);
    switch (command) {
    case kUndo: Undo(); break;
    case kCut: Cut(); break;
    case kCopy: Copy(); break;
    case kPaste: Paste(); break;
    case kDelete: DeleteSelection(); break;
    case kSelectAll: SelectAll(); break;
    default: break;
    }
}

// ---- Input methods ---------------------------------------------------------------------------

void Memo::Composition(LPARAM what) {
    HIMC imc = ImmGetContext(hwnd_);
    if (!imc) return;
    auto read = [imc](DWORD index) {
        // The first call asks for the size in bytes, the second fills the string. An error is
        // negative and gives an empty string.
        const LONG bytes = ImmGetCompositionStringW(imc, index, nullptr, 0);
        std::u16string s(bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(wchar_t) : 0, u'\0');
        if (!s.empty()) ImmGetCompositionStringW(imc, index, s.data(), static_cast<DWORD>(bytes));
        return s;
    };
    const int piece = doc_.PieceOf(caret_);
    if (what & GCS_RESULTSTR) {
        const std::u16string result = read(GCS_RESULTSTR);
        // The composition and the layout that contains it go before the insert, or the text would
        // be laid out with both the composed and the finished form.
        layouts_.erase(piece);
        preedit_.clear();
        preeditAttrs_.clear();
        // What the input method gives is typed in one edit.
        if (!result.empty()) Insert(result);
    }
    if (what & GCS_COMPSTR) {
        // Looked up again, because the result just inserted may have moved the caret into another
        // piece. One message can bring both a finished part and the beginning of the next.
        layouts_.erase(doc_.PieceOf(caret_));
        preedit_ = read(GCS_COMPSTR);
        preeditAttrs_.clear();
        if (what & GCS_COMPATTR) {
            const LONG n = ImmGetCompositionStringW(imc, GCS_COMPATTR, nullptr, 0);
            preeditAttrs_.assign(n > 0 ? static_cast<std::size_t>(n) : 0, ATTR_INPUT);
            if (n > 0) ImmGetCompositionStringW(imc, GCS_COMPATTR, preeditAttrs_.data(), static_cast<DWORD>(n));
        }
        const int size = static_cast<int>(preedit_.size());
        // The caret within the composition; if the message says nothing of it, it stands at the
        // end. Clamped, as the rows are searched with it.
        preeditCaret_ = what & GCS_CURSORPOS ? std::clamp<int>(ImmGetCompositionStringW(imc, GCS_CURSORPOS, nullptr, 0), 0, size)
                                             : size;
        layouts_.erase(doc_.PieceOf(caret_));
        Changed(false);
    } else if (!(what & GCS_RESULTSTR) && !preedit_.empty()) {
        // Nothing left of it: the composition was cancelled.
        layouts_.erase(piece);
        preedit_.clear();
        preeditAttrs_.clear();
        Changed(false);
    }
    ImmReleaseContext(hwnd_, imc);
    PlaceInputMethod();
}

void Memo::EndComposition() {
    // After a result preedit_ is empty already. What is still here when the composition ends was
    // given up and disappears.
    if (preedit_.empty()) return;
    layouts_.erase(doc_.PieceOf(caret_));
    preedit_.clear();
    preeditAttrs_.clear();
    Changed(false);
}

void Memo::CompleteComposition() {
    if (preedit_.empty()) return;
    if (HIMC imc = ImmGetContext(hwnd_)) {
        // Has the input method finish with what is composed so far; the text comes back as the
        // result of a WM_IME_COMPOSITION and is inserted there.
        ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
        ImmReleaseContext(hwnd_, imc);
    }
}

// The input method's windows at the caret: its own composition window, should
// it show one, where the composition starts, and the candidates below the row.
void Memo::PlaceInputMethod() {
    HIMC imc = ImmGetContext(hwnd_);
    if (!imc) return;
    const RECT start = CaretRect(caret_, atRowEnd_);
    // Where the composition begins: the caret with the composition's caret at its start.
    const int saved = std::exchange(preeditCaret_, 0);
    const RECT from = CaretRect(caret_, atRowEnd_);
    preeditCaret_ = saved;
    COMPOSITIONFORM cf{};
    cf.dwStyle = CFS_POINT;
    cf.ptCurrentPos = {from.left, from.top};
    ImmSetCompositionWindow(imc, &cf);
    CANDIDATEFORM cand{};
    cand.dwIndex = 0;
    // CFS_EXCLUDE keeps the list of candidates off rcArea, here the caret on its row, also when
    // the system has to move the list to fit the screen.
    cand.dwStyle = CFS_EXCLUDE;
    cand.ptCurrentPos = {start.left, start.bottom};
    cand.rcArea = {start.left, start.top, start.left + 1, start.bottom};
    ImmSetCandidateWindow(imc, &cand);
    LOGFONTW lf{};
    if (font_ && GetObjectW(font_, sizeof lf, &lf)) ImmSetCompositionFontW(imc, &lf);
    ImmReleaseContext(hwnd_, imc);
}

bool Memo::CharPosition(void* request) {
    auto* r = static_cast<IMECHARPOSITION*>(request);
    // A request for the place just behind the last composed character is allowed, hence the
    // comparison with > for the position.
    if (r->dwSize < sizeof(IMECHARPOSITION) || r->dwCharPos > preedit_.size()) return false;
    const int piece = doc_.PieceOf(caret_);
    Layout& l = LayoutOf(piece);
    const RECT caret = CaretRect(caret_, atRowEnd_);
    int x = caret.left;
    if (l.preeditAt >= 0) {
        const int k = l.preeditAt + static_cast<int>(r->dwCharPos);
        int row = static_cast<int>(l.rows.size()) - 1;
        while (row > 0 && l.rows[static_cast<std::size_t>(row)].start > k) --row;
        x = XOf(l, row, k);
    }
    POINT at{x, caret.top};
    ClientToScreen(hwnd_, &at);
    r->pt = at;
    r->cLineHeight = static_cast<UINT>(lineHeight_);
    GetClientRect(hwnd_, &r->rcDocument);
    // Two points, the corners of the rectangle, go from the window to the screen, which is what
    // the input method works in.
    MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&r->rcDocument), 2);
    return true;
}

// ---- Screen readers -----------------------------------------------------------------------------

// What a screen reader asks of the memo through Active Accessibility: the
// system's own description of an edit control, which reads this window as
// one (its role, its value by WM_GETTEXT, its selection by EM_GETSEL; the
// caret it finds by the system caret). oleacc, and COM for the answer's way
// back to the asking program, come with the first question.
LRESULT Memo::Accessible(WPARAM flags) {
    using Proxy = HRESULT(WINAPI*)(HWND, LPCWSTR, LONG, REFIID, void**);
    using Result = LRESULT(WINAPI*)(REFIID, WPARAM, IUnknown*);
    using ComInit = HRESULT(WINAPI*)(void*, DWORD);
    struct Api {
        Proxy proxy = nullptr;
        Result result = nullptr;
    };
    // Looked up once for the process. The libraries are not let go again, since the function
    // pointers are used by later questions.
    static const Api api = [] {
        Api a;
        // Wine's oleacc has the function only as a stub that ends the process
        // when called: there the window system's default answer stands.
        if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return a;
        if (HMODULE ole = LoadLibraryW(L"ole32.dll"))
            if (auto init = reinterpret_cast<ComInit>(reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx"))))
                init(nullptr, COINIT_APARTMENTTHREADED);  // the GUI thread's apartment; already one, it stays
        if (HMODULE oleacc = LoadLibraryW(L"oleacc.dll")) {
            a.proxy = reinterpret_cast<Proxy>(reinterpret_cast<void*>(GetProcAddress(oleacc, "CreateStdAccessibleProxyW")));
            a.result = reinterpret_cast<Result>(reinterpret_cast<void*>(GetProcAddress(oleacc, "LresultFromObject")));
        }
        return a;
    }();
    // IID_IAccessible.
    static const IID kAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    // 0 tells Message that there is no answer, and the window system's default takes over.
    if (!api.proxy || !api.result) return 0;
    IUnknown* object = nullptr;
    if (FAILED(api.proxy(hwnd_, L"Edit", OBJID_CLIENT, kAccessible, reinterpret_cast<void**>(&object))) || !object)
        return 0;
    const LRESULT answer = api.result(kAccessible, flags, object);
    // LresultFromObject holds its own reference for the asking program, so the one made here is
    // given back.
    object->Release();
    return answer;
}

// ---- The edit control's messages ----------------------------------------------------------

int Memo::CrlfOf(int pos) const {
    pos = std::clamp(pos, 0, doc_.Size());
    // The document counts one character for a line break, other programs two, so a position moves
    // by the number of lines before it. In "ab\ncd" the c is 3 here and 4 for them.
    return pos + doc_.LineOf(pos);
}

int Memo::PosOfCrlf(int offset) const {
    // The last line that starts at or before `offset`, counting a CR for each line before it.
    int lo = 0, hi = doc_.LineCount() - 1;
    offset = std::clamp(offset, 0, doc_.Size() + doc_.LineCount() - 1);
    while (lo < hi) {
        // Rounded up, because lo takes the value of mid: with lo 0 and hi 1, rounding down would
        // leave mid at 0 and the loop without an end.
        const int mid = lo + (hi - lo + 1) / 2;
        if (doc_.LineStart(mid) + mid <= offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    return std::min(doc_.LineStart(lo) + (offset - doc_.LineStart(lo) - lo), doc_.LineEnd(lo));
}

LRESULT Memo::GetText(WPARAM size, wchar_t* out) const {
    if (!out || size == 0) return 0;
    // One place is kept back for the closing null, which the returned count leaves out. Copying
    // stops wherever the room ends.
    std::size_t room = size - 1, n = 0;
    for (int line = 0; line < doc_.LineCount() && n < room; ++line) {
        const std::u16string_view text = doc_.Range(doc_.LineStart(line), doc_.LineEnd(line));
        const std::size_t k = std::min(room - n, text.size());
        std::wmemcpy(out + n, reinterpret_cast<const wchar_t*>(text.data()), k);
        n += k;
        if (line + 1 < doc_.LineCount()) {
            for (wchar_t c : {L'\r', L'\n'})
                if (n < room) out[n++] = c;
        }
    }
    out[n] = L'\0';
    return static_cast<LRESULT>(n);
}

// ---- Messages ---------------------------------------------------------------------------------

LRESULT Memo::Message(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Cases that return have answered the message; those that break go on to DefWindowProcW at the
    // end.
    switch (msg) {
    case WM_PAINT:
        Paint();
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the paint covers it
    case WM_SIZE:
        // Rows are counted again, and the bars set, when it is next painted.
        InvalidateRect(hwnd_, nullptr, FALSE);
        PlaceCaret();
        return 0;
    case WM_SETFONT:
        font_ = reinterpret_cast<HFONT>(wParam);
        metrics_ = false;
        Metrics();
        // The caret was made in the old font's height and cannot be resized, so PlaceCaret makes
        // another.
        if (caretMade_) {
            DestroyCaret();
            caretMade_ = false;
        }
        PlaceCaret();
        // Rows counted again, and the bars set, as it is painted.
        if (LOWORD(lParam) || IsWindowVisible(hwnd_)) InvalidateRect(hwnd_, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_SETFOCUS:
        focused_ = true;
        PlaceCaret();
        return 0;
    case WM_KILLFOCUS:
        // What is being composed becomes text instead of staying open in a window without the
        // focus.
        CompleteComposition();
        focused_ = false;
        if (caretMade_) {
            DestroyCaret();
            caretMade_ = false;
        }
        return 0;
    case WM_GETDLGCODE:
        // In a dialog these keep the arrows, Tab and Enter for the memo. DLGC_HASSETSEL says that
        // it understands EM_SETSEL.
        return DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
        // A mark left by an earlier key must not swallow a character that belongs to this one.
        charHandled_ = 0;
        if (KeyDown(wParam)) return 0;
        break;
    case WM_SYSKEYDOWN:
        if (wParam == VK_BACK) {  // Alt+Backspace: undo, as in the system's fields
            Undo();
            return 0;
        }
        break;
    case WM_CHAR:
        Char(static_cast<wchar_t>(wParam));
        return 0;
    case WM_UNICHAR:
        // A sender asks with UNICODE_NOCHAR whether the message is understood; TRUE says so.
        if (wParam == UNICODE_NOCHAR) return TRUE;
        if (wParam >= 0x10000 && wParam <= 0x10FFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D, give 0xD83D, and its lower
            // ten, 0x200, give 0xDE00.
            const char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((wParam - 0x10000) >> 10)),
                                      static_cast<char16_t>(0xDC00 + ((wParam - 0x10000) & 0x3FF))};
            Insert(std::u16string_view(pair, 2));
        } else {
            Char(static_cast<wchar_t>(wParam));
        }
        return FALSE;
    case WM_LBUTTONDOWN:
        MouseDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), (wParam & MK_SHIFT) != 0);
        return 0;
    case WM_LBUTTONDBLCLK: {
        CompleteComposition();
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        const auto word = doc_.WordAt(HitTest(x, y));
        desiredX_ = -1;
        anchor_ = word.from;
        SetCaret(word.to, true);
        // At least 1, as 0 stands for no double click in MouseDown.
        lastDoubleClick_ = std::max<DWORD>(1, static_cast<DWORD>(GetMessageTime()));
        doubleClickAt_ = {x, y};
        selecting_ = false;
        SetCapture(hwnd_);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (selecting_ && (wParam & MK_LBUTTON)) MouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_LBUTTONUP:
        selecting_ = false;
        KillTimer(hwnd_, kAutoScrollTimer);
        if (GetCapture() == hwnd_) ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the mouse, and the button's release may not come here.
        // ReleaseCapture brings this message too, when the drag is over already.
        selecting_ = false;
        KillTimer(hwnd_, kAutoScrollTimer);
        return 0;
    case WM_TIMER:
        // A timer message may still be waiting in the queue after the timer was stopped;
        // selecting_ keeps it from moving the caret.
        if (wParam == kAutoScrollTimer && selecting_) AutoScroll();
        return 0;
    case WM_CONTEXTMENU:
        ContextMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_MOUSEWHEEL:
        Wheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_VSCROLL:
        Scrolled(LOWORD(wParam));
        return 0;
    case WM_HSCROLL: {
        RECT client;
        GetClientRect(hwnd_, &client);
        const int page = std::max<LONG>(1, client.right);
        switch (LOWORD(wParam)) {
        case SB_LINELEFT: hOffset_ -= charWidth_ * 2; break;
        case SB_LINERIGHT: hOffset_ += charWidth_ * 2; break;
        case SB_PAGELEFT: hOffset_ -= page; break;
        case SB_PAGERIGHT: hOffset_ += page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_TRACKPOS;
            GetScrollInfo(hwnd_, SB_HORZ, &si);
            hOffset_ = si.nTrackPos;
            break;
        }
        default: break;
        }
        // The same limit as the bar's range less its page, so that the thumb and the text stop
        // together.
        hOffset_ = std::clamp(hOffset_, 0, std::max(0, widest_ + 2 * margin_ - page));
        SyncScrollBars();
        InvalidateRect(hwnd_, nullptr, FALSE);
        PlaceCaret();
        return 0;
    }

    // The input method.
    case WM_IME_SETCONTEXT:
        // The composition is drawn here, at the caret, not in the input method's own window.
        return DefWindowProcW(hwnd_, msg, wParam, lParam & ~static_cast<LPARAM>(ISC_SHOWUICOMPOSITIONWINDOW));
    case WM_IME_STARTCOMPOSITION:
        // Answered here and not passed on, since the default handling would have the input method
        // open its own composition window.
        PlaceInputMethod();
        return 0;
    case WM_IME_COMPOSITION:
        // The default handling would turn the result into WM_IME_CHAR messages, and the text would
        // go in a second time.
        Composition(lParam);
        return 0;
    case WM_IME_ENDCOMPOSITION:
        EndComposition();
        return 0;
    case WM_IME_NOTIFY:
        if (wParam == IMN_OPENCANDIDATE || wParam == IMN_SETCANDIDATEPOS) PlaceInputMethod();
        break;
    case WM_IME_REQUEST:
        if (wParam == IMR_QUERYCHARPOSITION) return CharPosition(reinterpret_cast<void*>(lParam)) ? 1 : 0;
        break;
    case WM_IME_CHAR:
        Char(static_cast<wchar_t>(wParam));
        return 0;

    case WM_GETOBJECT:
        if (static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT))
            if (const LRESULT answer = Accessible(wParam)) return answer;
        break;

    // What tools that read a window's text ask, as of the system's edit control.
    case WM_GETTEXTLENGTH:
        // Each line but the last has a CR more than the document counts: "ab\ncd" is 5 + 2 - 1 =
        // 6. It has to agree with what GetText writes.
        return doc_.Size() + doc_.LineCount() - 1;
    case WM_GETTEXT:
        return GetText(wParam, reinterpret_cast<wchar_t*>(lParam));
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        SetText(text ? View(text, std::wcslen(text)) : std::u16string_view());
        return TRUE;
    }
    case EM_GETSEL: {
        const DWORD from = static_cast<DWORD>(CrlfOf(SelectionStart())), to = static_cast<DWORD>(CrlfOf(SelectionEnd()));
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = from;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = to;
        // The result has 16 bits for each end, so larger values stop at 65,535; the pointers
        // receive them in full.
        return MAKELRESULT(std::min<DWORD>(from, 0xFFFF), std::min<DWORD>(to, 0xFFFF));
    }
    case EM_SETSEL: {
        const int from = static_cast<int>(wParam), to = static_cast<int>(lParam);
        if (from == -1) {  // no selection, the caret where it is
            Select(caret_, caret_);
        } else {
            const int end = doc_.Size() + doc_.LineCount() - 1;
            // A negative end means the end of the text. `to` becomes the caret, so a call with
            // from behind to selects backwards.
            Select(PosOfCrlf(from < 0 ? end : from), PosOfCrlf(to < 0 ? end : to));
        }
        return 0;
    }
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        Replace(SelectionStart(), SelectionEnd(), text ? View(text, std::wcslen(text)) : std::u16string_view(),
                EditKind::Other);
        return 0;
    }
    case EM_GETMODIFY:
        return doc_.IsModified() ? TRUE : FALSE;
    case EM_SETMODIFY:
        doc_.SetModified(wParam != 0);
        return 0;
    case EM_CANUNDO:
        return doc_.CanUndo() ? TRUE : FALSE;
    case EM_UNDO:
    case WM_UNDO:
        Undo();
        return TRUE;
    case WM_CUT:
        Cut();
        return 0;
    case WM_COPY:
        Copy();
        return 0;
    case WM_PASTE:
        Paste();
        return 0;
    case WM_CLEAR:
        DeleteSelection();
        return 0;
    case EM_GETLINECOUNT:
        return doc_.LineCount();
    case EM_LINEFROMCHAR:
        // As with the system's control, -1 asks for the line with the caret; EM_LINEINDEX and
        // EM_LINELENGTH treat it alike.
        return doc_.LineOf(static_cast<int>(wParam) < 0 ? caret_ : PosOfCrlf(static_cast<int>(wParam)));
    case EM_LINEINDEX: {
        const int line = static_cast<int>(wParam) < 0 ? doc_.LineOf(caret_) : static_cast<int>(wParam);
        return line < doc_.LineCount() ? CrlfOf(doc_.LineStart(line)) : -1;
    }
    case EM_LINELENGTH: {
        const int line = doc_.LineOf(static_cast<int>(wParam) < 0 ? caret_ : PosOfCrlf(static_cast<int>(wParam)));
        return doc_.LineEnd(line) - doc_.LineStart(line);
    }
    case EM_GETLINE: {
        const int line = static_cast<int>(wParam);
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        if (!out || line < 0 || line >= doc_.LineCount()) return 0;
        // The caller puts the buffer's size in its first word, so it is read before the copy
        // writes over it. No null is added; the count returned is the length.
        const std::size_t room = *reinterpret_cast<const WORD*>(out);
        const std::u16string_view text = doc_.Range(doc_.LineStart(line), doc_.LineEnd(line));
        const std::size_t n = std::min(room, text.size());
        std::wmemcpy(out, reinterpret_cast<const wchar_t*>(text.data()), n);
        return static_cast<LRESULT>(n);
    }
    case EM_GETFIRSTVISIBLELINE:
        // Counted in lines of the text, not in wrapped rows, to suit the other line messages here.
        return doc_.LineOf(doc_.PieceStart(std::clamp(topPiece_, 0, doc_.PieceCount() - 1)));
    case EM_SCROLLCARET:
        Changed(false);
        return TRUE;
    case EM_POSFROMCHAR: {
        const RECT c = CaretRect(PosOfCrlf(static_cast<int>(wParam)), false);
        // Cast to WORD, the low 16 bits keep the sign of a position left of or above the window
        // for a caller that reads them as signed.
        return MAKELRESULT(static_cast<WORD>(c.left), static_cast<WORD>(c.top));
    }
    case EM_CHARFROMPOS: {
        const int pos = HitTest(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return MAKELRESULT(static_cast<WORD>(std::min(CrlfOf(pos), 0xFFFF)),
                           static_cast<WORD>(std::min(doc_.LineOf(pos), 0xFFFF)));
    }
    case EM_SETLIMITTEXT:
        return 0;  // no limit but memory's
    case EM_GETLIMITTEXT:
        return 0x7FFFFFFE;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

}  // namespace w32
