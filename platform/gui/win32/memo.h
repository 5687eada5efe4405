#pragma once
// The memo on Win32: a window class of the layer's own over the memo's
// document (layer::TextDocument), drawn with Uniscribe. Only the pieces of
// the text that are seen are laid out, so a note of 200,000 lines or one
// line of megabytes shows at once; a run with no place to wrap wraps at any
// character. It does what the system's multi-line edit control does for a
// user: the system caret, selection by keyboard and mouse, the edit keys,
// undo, the clipboard, input methods (IMM32) with their composition drawn at
// the caret, the copy-and-paste menu, the scroll bar and the wheel, and the
// edit control's messages for tools that read or set a window's text.
// Internal to platform/gui/win32.

#include "native.h"
#include "platform/shared/textdocument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace w32 {

class Memo {
public:
    // Over the window `hwnd` (of MemoClass()), which it does not own.
    Memo(TMemo* owner, HWND hwnd);
    ~Memo();
    Memo(const Memo&) = delete;
    Memo& operator=(const Memo&) = delete;

    layer::TextDocument& Document() { return doc_; }
    const layer::TextDocument& Document() const { return doc_; }

    // The text as a load or the program gives it: no undo, not modified,
    // the caret at the start. Throws what the document throws (out of
    // memory), the memo then empty.
    void SetText(std::u16string_view text);
    void TakeText(std::u16string&& text);

    // Bars as the program sets them; a horizontal one means no wrapping.
    void SetBars(bool vertical, bool horizontal);

    // The selection: the caret and its other end, as offsets in the text.
    int Caret() const { return caret_; }
    int Anchor() const { return anchor_; }
    void Select(int anchor, int caret);
    // Where the system caret is, in the memo's client pixels (for tests).
    POINT CaretPoint();

    LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam);

private:
    struct Row {
        int start, end;  // in the layout's text
    };
    // One piece of the text, laid out: its rows, and each row's glyphs once
    // drawn or measured. During a composition, the piece with the caret has
    // the composition inside it.
    struct Layout {
        std::u16string text;
        int preeditAt = -1;  // where the composition is in `text`; -1: none
        bool rtl = false;
        std::vector<Row> rows;
        std::vector<void*> glyphs;  // SCRIPT_STRING_ANALYSIS per row, made when needed
        std::uint64_t used = 0;
        ~Layout();
    };
    struct RowAt {
        int piece, row;
    };
    enum class Move { PrevChar, NextChar, PrevWord, NextWord, Up, Down, RowStart, RowEnd, DocStart, DocEnd, PageUp, PageDown };

    // ---- Layout
    void Metrics();
    void ForgetLayouts();
    void EnsureRows();
    int Estimate(int length) const;
    int PieceLength(int piece) const;
    int WrapWidth() const;
    int PageRows() const;
    int ClientHeight() const;
    Layout& LayoutOf(int piece);
    void* GlyphsOf(Layout& l, int row);
    int LayoutIndex(const Layout& l, int piece, int pos) const;  // a text position in the layout's text
    RowAt RowOf(int pos, bool atRowEnd);
    int RowOrigin(Layout& l, int row);  // the x of the row's left edge in the client
    int XOf(Layout& l, int row, int index);
    int TopRow();
    void SetTopRow(int row);
    void ScrollRows(int delta);
    int HitTest(int x, int y, bool* rowEnd = nullptr);
    RECT CaretRect(int pos, bool atRowEnd);

    // ---- The view
    void Changed(bool textChanged);  // after the text or the selection moved
    void EnsureCaretVisible();
    void SyncScrollBars();
    void PlaceCaret();
    void Paint();
    void DocumentChanged(const layer::TextDocument::Change& c);

    // ---- Edits and moves
    void Replace(int from, int to, std::u16string_view text, layer::TextDocument::EditKind kind);
    void Insert(std::u16string_view text);
    void DeleteSelection();
    void Backspace(bool word);
    void Delete(bool word);
    void MoveCaret(Move move, bool select);
    int VerticalPos(int pos, int rows);
    void SetCaret(int pos, bool select, bool atRowEnd = false);
    void SelectAll();
    void Undo();
    void Redo();
    void Cut();
    void Copy();
    void Paste();
    bool HasSelection() const { return anchor_ != caret_; }
    int SelectionStart() const { return anchor_ < caret_ ? anchor_ : caret_; }
    int SelectionEnd() const { return anchor_ < caret_ ? caret_ : anchor_; }

    // ---- Input
    bool KeyDown(WPARAM key);
    void Char(wchar_t c);
    void MouseDown(int x, int y, bool shift);
    void MouseMove(int x, int y);
    void AutoScroll();
    void ContextMenu(int x, int y);
    void Wheel(int delta);
    void Scrolled(int code);

    // ---- Input methods
    void Composition(LPARAM what);
    void EndComposition();
    void CompleteComposition();
    void PlaceInputMethod();
    bool CharPosition(void* request);

    // ---- Screen readers: the system's description of an edit control
    LRESULT Accessible(WPARAM flags);

    // ---- The edit control's messages: offsets in the text with CRLF breaks
    int CrlfOf(int pos) const;
    int PosOfCrlf(int offset) const;
    LRESULT GetText(WPARAM size, wchar_t* out) const;

    TMemo* owner_;
    HWND hwnd_;
    layer::TextDocument doc_;

    HDC dc_ = nullptr;           // where the text is measured and drawn, then copied to the window
    HBITMAP canvas_ = nullptr;   // dc_'s picture, the client's size
    HGDIOBJ oldBitmap_ = nullptr, oldFont_ = nullptr;
    SIZE canvasSize_{0, 0};
    HFONT font_ = nullptr;       // the control's font (not owned)
    int lineHeight_ = 16, charWidth_ = 8, margin_ = 2;
    bool metrics_ = false;       // lineHeight_ and charWidth_ are of font_
    int laidOutWidth_ = -1;      // the width the rows were counted for

    bool wrap_ = true, vbar_ = false, hbar_ = false;
    layer::RowIndex rows_;
    bool rowsValid_ = false;
    std::unordered_map<int, std::unique_ptr<Layout>> layouts_;
    std::uint64_t useClock_ = 0;

    int anchor_ = 0, caret_ = 0;
    bool atRowEnd_ = false;  // the caret is at the end of a wrapped row, not the start of the next
    int desiredX_ = -1;      // the column up and down keep
    int topPiece_ = 0, topLine_ = 0;
    int hOffset_ = 0, widest_ = 0;

    bool focused_ = false;
    bool caretMade_ = false;
    bool selecting_ = false;
    POINT lastMouse_{0, 0};
    DWORD lastDoubleClick_ = 0;
    POINT doubleClickAt_{0, 0};
    int wheelRest_ = 0;
    wchar_t highSurrogate_ = 0;
    WPARAM charHandled_ = 0;  // the key whose character WM_CHAR brings next was done on its press

    std::u16string preedit_;
    std::vector<unsigned char> preeditAttrs_;
    int preeditCaret_ = 0;
};

// The window class of the memo.
const wchar_t* MemoClass();

}  // namespace w32
