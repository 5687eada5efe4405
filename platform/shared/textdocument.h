#pragma once
// The memo's document: the note's text as every memo holds it, whatever
// window system draws it. A memo is a view over one TextDocument: the view
// paints, takes the keys, the mouse, the input method and the clipboard;
// what the text is, where its lines and pieces start, undo and the rules
// for characters, words and line breaks are here, once. Internal to
// platform/; no toolkit.
//
// What a view uses:
//
//   The text       Size(), At(), CopyTo() and Slice() for a range; Text() and
//                  Range() lend it without a copy.
//   Lines          what a line break ends: LineCount(), LineOf(), LineStart(),
//                  LineEnd(), and the same for the line at a position.
//   Pieces         what a view lays out at a time: a line, or a part of a
//                  line longer than kLongestPiece (cut where it may wrap, if
//                  it can), so that no layout is ever bigger than a few
//                  thousand characters. A view lays out only the pieces it
//                  shows and counts rows per piece in a RowIndex.
//   Edits          Replace() with the kind of edit (typing and deleting in a
//                  row undo as one), Undo(), Redo(), the save point
//                  (IsModified(), SetModified()). Every change of the text is
//                  told to the listener: where, what went, what came, and
//                  which pieces and lines it replaced.
//   Positions      NextPosition() and PreviousPosition() step over a
//                  character as the user sees it (never half of a surrogate
//                  pair, a letter with its marks); PreviousCodePoint() is one
//                  Backspace; NextWordStart() and PreviousWordStart() are
//                  Ctrl+Right and Ctrl+Left; WordAt() and LineAt() are what
//                  a double and a triple click select; RightToLeft() is a
//                  line's direction.
//
// Positions are offsets in UTF-16 units, 0 to Size(). The document holds
// only '\n' as a line break (see StartsLine): whatever else breaks a line
// is turned into it as the text comes in.
//
// Everything runs on the GUI thread. A text lent by Text() or Range() stays
// valid until the next change of the text or the next call of either (the
// store moves its gap to lend), and never across a call of a listener.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace layer {

// ---- The line-break rule ----------------------------------------------------------

// What starts a new line, in every memo and from every source (a load, a
// paste, a drop, the input method): '\n'; '\r', alone or with the '\n' after
// it (one break); U+2029, the paragraph separator other editors break at;
// and the noncharacters U+FDD0 and U+FDD1, which mark frames in rich text.
bool StartsLine(char16_t c);
// Whether `text` holds no line break but '\n': a document given it keeps
// it exactly as it is.
bool KeepsBreaks(std::u16string_view text);
// `text` with each of its line breaks as one '\n'.
std::u16string WithPlainBreaks(std::u16string_view text);

// ---- Characters --------------------------------------------------------------------

// Where a line may wrap after `c`: after a space or a tab, or after a
// Chinese, Japanese or Korean character.
inline bool BreaksAfter(char16_t c) {
    return c == u' ' || c == u'\t' || c == 0x3000 || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}
// The white space that word moves skip (Unicode's White_Space).
inline bool IsSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// ---- Runs of a sequence -------------------------------------------------------------

// Consecutive runs, each given by where it starts: run i is [Start(i),
// Start(i + 1)), and Start(Count()) is where the last one ends. Changes near
// the place of the last change cost little (the starts are kept in a gap
// buffer, and a shift of all later starts waits until it is needed), so a
// view or a document can keep one entry per line of a big note.
class Partition {
public:
    Partition();
    // Runs from the starts given: starts[0] == 0, non-decreasing, the last
    // entry the end of the last run (so starts.size() is Count() + 1).
    void Assign(std::vector<int> starts);
    int Count() const { return size_ - 1; }
    int Start(int i) const;  // 0 <= i <= Count()
    int End() const { return Start(Count()); }
    // The run that holds `pos`: the last run that starts at or before it,
    // the last run for `pos` at or past End(), run 0 for a negative one.
    int Find(int pos) const;
    // Run `run` grows by `delta` (shrinks, if negative): every later run moves.
    void Shift(int run, int delta);
    // New starts at indices i .. i + n - 1 (1 <= i <= Count()): the run
    // before i is cut at each of them, which must lie inside it.
    void Insert(int i, const int* starts, int n);
    void Insert(int i, int start) { Insert(i, &start, 1); }
    // Takes out the starts i .. i + n - 1 (1 <= i, i + n - 1 < Count()):
    // each run before one of them takes in the run it started.
    void Erase(int i, int n);
    // Room for n more starts without taking memory.
    void Reserve(int n);
    // Every start, Start(0) to Start(Count()), into `out`.
    void CopyStarts(std::vector<int>& out) const;

private:
    int Stored(int i) const;
    void MoveGap(int i);
    void MoveStep(int i);
    void AddTo(int from, int to, int delta);

    // The starts, with a gap at gapStart_ of gapLength_ entries.
    std::vector<int> v_;
    int size_ = 1;
    int gapStart_ = 1, gapLength_ = 0;
    // Starts after index step_ still lack stepDelta_.
    int step_ = 0, stepDelta_ = 0;
};

// Rows per piece of a view that wraps: the row where each piece begins and
// the piece of any row, kept as the pieces change. Every piece has at least
// one row. A view estimates the rows of a piece it has not laid out.
class RowIndex {
public:
    // `rows[i]` rows for piece i (each at least 1); the vector becomes the index.
    void Reset(std::vector<int> rows);
    int Pieces() const { return rows_.Count(); }
    int Rows(int piece) const { return rows_.Start(piece + 1) - rows_.Start(piece); }
    int Before(int piece) const { return rows_.Start(piece); }  // rows of the pieces before it
    int Total() const { return rows_.End(); }
    int PieceOf(int row) const { return rows_.Find(row); }  // the piece that holds `row`
    void Set(int piece, int rows);
    // Pieces [first, first + removed) become rows.size() pieces with these
    // rows (removed >= 1, as in every TextDocument::Change).
    void Replace(int first, int removed, const std::vector<int>& rows);

private:
    Partition rows_;
};

// ---- The document ----------------------------------------------------------------

class TextDocument {
public:
    // A line longer than kLongestPiece is laid out in pieces of about
    // kPieceSize, each ending where the line may wrap if there is such a
    // place near (BreaksAfter), otherwise at a character's edge.
    static constexpr int kPieceSize = 2048;
    static constexpr int kLongestPiece = 4096;

    TextDocument();
    ~TextDocument();
    TextDocument(const TextDocument&) = delete;
    TextDocument& operator=(const TextDocument&) = delete;

    // ---- The whole text

    // Replaces the text, as a load does: its line breaks become '\n', the
    // undo history is cleared and the text is not modified.
    void SetText(std::u16string_view text);
    // SetText, taking over `text` without a copy when KeepsBreaks(text).
    void TakeText(std::u16string&& text);

    int Size() const { return size_; }
    char16_t At(int pos) const { return buf_[pos < gapStart_ ? pos : pos + gapLength_]; }  // 0 <= pos < Size()
    // The text [from, to) (clamped to the text) into `out`, which has room for it.
    void CopyTo(int from, int to, char16_t* out) const;
    std::u16string Slice(int from, int to) const;
    // The whole text, or [from, to) of it, lent (see the top of this file).
    // Lending a range moves at most its own length of text.
    std::u16string_view Text() const { return Range(0, size_); }
    std::u16string_view Range(int from, int to) const;

    // ---- Lines: what ends at a '\n'. There is always at least one (an empty
    // text is one empty line); the last has no break.

    int LineCount() const { return lines_.Count(); }
    int LineOf(int pos) const { return lines_.Find(pos); }
    int LineStart(int line) const { return lines_.Start(line); }
    int LineEnd(int line) const;  // before its '\n'
    int LineStartAt(int pos) const { return LineStart(LineOf(pos)); }
    int LineEndAt(int pos) const { return LineEnd(LineOf(pos)); }

    // ---- Pieces: the lines, the longest of them cut. Every piece but an
    // empty last line holds at least one character (its '\n' counts); a piece
    // that starts inside a line holds at least one before any '\n'.

    int PieceCount() const { return pieces_.Count(); }
    int PieceOf(int pos) const { return pieces_.Find(pos); }
    int PieceStart(int piece) const { return pieces_.Start(piece); }
    int PieceEnd(int piece) const;  // before its '\n', if it ends its line
    // Whether the piece begins a line (or goes on with the one before).
    bool PieceStartsLine(int piece) const;
    // Where every piece starts, in order (for a view that measures them all).
    void PieceStarts(std::vector<int>& out) const;

    // ---- Edits

    enum class EditKind {
        Typing,    // typed text: typing on in a row undoes as one
        Deleting,  // Backspace or Delete: deleting on in a row undoes as one
        Other,     // a paste, a drop, a cut: an undo step of its own
    };
    struct Selection {
        int anchor, caret;
    };

    // Replaces [from, to) with `text`, whose line breaks become '\n', as the
    // user's change; `before` is the selection to give back when it is
    // undone. Neither end splits a surrogate pair: an end inside one moves
    // out of it, so the pair goes or stays whole. Returns where the new text
    // ends. Typing on where the last typing ended (or deleting on next to
    // the last deletion) joins the last undo step, unless EndRun() came
    // between or the last step is the saved state.
    int Replace(int from, int to, std::u16string_view text, EditKind kind, Selection before);
    // The next edit starts an undo step of its own (the caret moved).
    void EndRun() { runOpen_ = false; }

    bool CanUndo() const { return done_ > 0; }
    bool CanRedo() const { return done_ < steps_.size(); }
    // Takes back the last step (or does it again); gives the selection to
    // show: the one before the step, or the caret after what it put back.
    // Nothing when there is no such step.
    std::optional<Selection> Undo();
    std::optional<Selection> Redo();

    // Whether the text differs from its save point: the last SetText, or the
    // last SetModified(false). Undo and redo back to that point clear it; an
    // edit after undoing past it leaves no way back to it.
    bool IsModified() const { return done_ != saved_; }
    void SetModified(bool modified);

    // ---- What a change did, for the view

    struct Change {
        int at = 0;                    // where the text changed
        std::u16string_view removed;   // what was there (valid during the call only)
        std::u16string_view inserted;  // what is there now (valid during the call only)
        // Pieces [firstPiece, firstPiece + removedPieces) of the text before
        // are now [firstPiece, firstPiece + addedPieces); the pieces after
        // them hold the same text as before (they start `inserted.size() -
        // removed.size()` later). The same for lines.
        int firstPiece = 0, removedPieces = 0, addedPieces = 0;
        int firstLine = 0, removedLines = 0, addedLines = 0;
        bool whole = false;  // SetText: every piece and line is new, the caret's place gone
    };
    // Told after every change of the text, before the call that made it
    // returns; there is one listener (the view).
    void SetListener(std::function<void(const Change&)> listener) { listener_ = std::move(listener); }

    // ---- Positions (each clamped to 0 .. Size())

    // The next and the previous character as the user sees it: a surrogate
    // pair, a letter with the marks that follow it, an emoji sequence, a
    // Korean syllable of jamo, and a line break are each one. A view whose
    // text layout knows the script's clusters better may use its own.
    int NextPosition(int pos) const;
    int PreviousPosition(int pos) const;
    // One code point back: what Backspace takes (a mark alone, a pair whole).
    int PreviousCodePoint(int pos) const;
    // Whether `pos` lies between the two halves of a surrogate pair.
    bool SplitsPair(int pos) const;

    // Ctrl+Right: over the word (or the run of punctuation) at `pos` and the
    // spaces after it, to the end of the line at most; from a line's end, to
    // the next line's start. Ctrl+Left: back over spaces, then the word or
    // run of punctuation before; from a line's start, to the end of the one
    // before.
    int NextWordStart(int pos) const;
    int PreviousWordStart(int pos) const;

    struct Span {
        int from, to;
        bool operator==(const Span&) const = default;
    };
    // The word at `pos`, as a double click selects it: letters and digits
    // together (with an apostrophe or a full stop between them, "don't",
    // "3.14"), a Chinese character alone, a run of spaces, one mark of
    // punctuation. At a line's end, the word before it.
    Span WordAt(int pos) const;
    // The line at `pos` with its break, as a triple click selects it.
    Span LineAt(int pos) const;
    // Whether a line reads from right to left: its first letter of a strong
    // direction (looked for in its first kLongestPiece units) is Hebrew,
    // Arabic, or of another script written that way.
    bool RightToLeft(int line) const;

private:
    struct Step {
        int at;
        std::u16string removed, inserted;
        Selection before;
        EditKind kind;
    };

    void Adopt(std::u16string text);
    Change Apply(int from, int to, std::u16string_view with, std::u16string_view removed);
    void MoveGap(int pos) const;
    void Grow(int needed);
    void Segment(int from, int to, bool toEnd, std::vector<int>& pieces) const;
    int SoftCut(const char16_t* d, int from, int end) const;
    char32_t CodePointAt(int pos) const;
    int CodePointEnd(int pos) const;

    // The text, with a gap of gapLength_ units at gapStart_.
    mutable std::u16string buf_;
    mutable int gapStart_ = 0, gapLength_ = 0;
    int size_ = 0;
    Partition lines_, pieces_;

    std::vector<Step> steps_;
    std::size_t done_ = 0;   // steps done; the rest can be redone
    std::size_t saved_ = 0;  // done_ at the save point, or kNoSavePoint
    bool runOpen_ = false;

    std::function<void(const Change&)> listener_;
};

}  // namespace layer
