// The memo's document on its own: the text, its lines and pieces through
// random edits, undo and the save point, line breaks from every source,
// characters and words, and notes of 10 MiB and of one 5 MiB line. Every
// memo stands on it, so these run on every build.

#include "fixture.h"
#include "note_file.h"
#include "platform/shared/textdocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

// Allocations above this many bytes fail while a test asks (0: none do):
// the memory a change takes runs out.
static std::size_t failAbove = 0;

// (GCC takes free() in a replaced operator delete for a mismatch with new.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // The comparison is strict, so a request of just failAbove bytes still succeeds. The throw
    // comes before malloc, so a refused request leaves nothing to free.
    if (failAbove != 0 && size > failAbove) throw std::bad_alloc();
    // malloc(0) may return null, which would look like memory running out here, so a request for
    // nothing takes one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single form, so arrays such as a string's or a vector's buffer fall under the
// same limit.
void* operator new[](std::size_t size) { return ::operator new(size); }
// The nothrow form has to say no with a null pointer; an exception leaving a noexcept function
// would end the whole test program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return failAbove != 0 && size > failAbove ? nullptr : std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& n) noexcept { return ::operator new(size, n); }
// Memory from the forms above comes from malloc, so each form of delete has to end in free; one
// left to the library could hand the block to a different allocator.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms get the block's size from the compiler. free does not need it, so it is dropped.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using layer::Partition;
using layer::RowIndex;
using layer::TextDocument;
using Kind = TextDocument::EditKind;
using Span = TextDocument::Span;

// Given as the selection before an edit by tests that do not look at the caret an undo gives back.
constexpr TextDocument::Selection kNoSelection{0, 0};

// Reserves the final length first, so the long texts below are built without growing step by step.
// The count must not be negative: the cast would turn it into a huge size.
std::u16string Repeat(std::u16string_view piece, int times) {
    std::u16string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The first unit of a UTF-16 surrogate pair, as 0xD83D is in U+1F600 (0xD83D 0xDE00); the second
// unit lies in the range tested by IsLow. The two ranges do not overlap, so one unit tells which
// half it is.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// What a view keeps of the document, brought up to date by nothing but the
// changes the document tells: the text of each piece and line, and rows per
// piece. A change told short leaves it with stale text.
struct Mirror {
    std::vector<std::u16string> pieces, lines;
    // The last change as it was told, for tests to compare with the edit they made; lastAt stays
    // -1 until a first change arrives.
    int lastAt = -1;
    std::u16string lastRemoved, lastInserted;
    // Kept in step with pieces: entry p counts the rows of pieces[p], so both take the same
    // replacements.
    RowIndex rows;
    // Not owned. The listener also holds this Mirror's address, so the Mirror must not move or go
    // away while the document can still tell it of changes.
    const TextDocument* doc = nullptr;

    static int RowsFor(const std::u16string& piece) { return 1 + static_cast<int>(piece.size()) / 40; }
    std::u16string Piece(int p) const { return doc->Slice(doc->PieceStart(p), doc->PieceEnd(p)); }
    std::u16string Line(int l) const { return doc->Slice(doc->LineStart(l), doc->LineEnd(l)); }

    // Sets the listener, then reads what the document already holds, so a Mirror may be attached
    // before or after the text is loaded.
    void Attach(TextDocument& d) {
        doc = &d;
        d.SetListener([this](const TextDocument::Change& c) { Apply(c); });
        Rebuild();
    }
    // Reads everything anew from the document. Used on attaching and for a change marked whole,
    // where the old entries say nothing about the new text.
    void Rebuild() {
        pieces.clear();
        lines.clear();
        std::vector<int> counts;
        for (int p = 0; p < doc->PieceCount(); ++p) {
            pieces.push_back(Piece(p));
            counts.push_back(RowsFor(pieces.back()));
        }
        for (int l = 0; l < doc->LineCount(); ++l) lines.push_back(Line(l));
        rows.Reset(counts);
    }
    // Brings the copies up to date from one change. It reads added pieces and lines by their new
    // numbers, so it relies on being called when the document already holds the changed text.
    // Entries outside the told ranges are left alone, and that is how Agrees() can find a range
    // told too short.
    void Apply(const TextDocument::Change& c) {
        // Recorded before the early return below, so a whole change is noted too.
        lastAt = c.at;
        lastRemoved = c.removed;
        lastInserted = c.inserted;
        if (c.whole) return Rebuild();
        // The old entries go first, so firstPiece means the same place in both lists. With
        // firstPiece 2, removedPieces 1 and addedPieces 3, old piece 2 goes, new pieces 2, 3 and 4
        // come in, and old piece 3 becomes piece 5.
        pieces.erase(pieces.begin() + c.firstPiece, pieces.begin() + c.firstPiece + c.removedPieces);
        std::vector<int> counts;
        for (int i = 0; i < c.addedPieces; ++i) {
            // Inserting at a rising index keeps the new pieces in order; inserting each at
            // firstPiece would turn them round.
            pieces.insert(pieces.begin() + c.firstPiece + i, Piece(c.firstPiece + i));
            counts.push_back(RowsFor(pieces[static_cast<std::size_t>(c.firstPiece + i)]));
        }
        // counts holds rows for the added pieces alone. An empty list is a plain removal.
        rows.Replace(c.firstPiece, c.removedPieces, counts);
        // Lines have a range of their own because a long line holds several pieces: an edit may
        // replace many pieces and yet touch one line.
        lines.erase(lines.begin() + c.firstLine, lines.begin() + c.firstLine + c.removedLines);
        for (int i = 0; i < c.addedLines; ++i) lines.insert(lines.begin() + c.firstLine + i, Line(c.firstLine + i));
    }
    ::testing::AssertionResult Agrees() const {
        // The counts must match before the loop, which uses the document's piece numbers as
        // indexes into this list.
        if (static_cast<int>(pieces.size()) != doc->PieceCount())
            return ::testing::AssertionFailure() << "the view has " << pieces.size() << " pieces, the text " << doc->PieceCount();
        for (int p = 0; p < doc->PieceCount(); ++p)
            if (pieces[static_cast<std::size_t>(p)] != Piece(p)) return ::testing::AssertionFailure() << "piece " << p << " is stale";
        if (static_cast<int>(lines.size()) != doc->LineCount()) return ::testing::AssertionFailure() << "line count";
        for (int l = 0; l < doc->LineCount(); ++l)
            if (lines[static_cast<std::size_t>(l)] != Line(l)) return ::testing::AssertionFailure() << "line " << l << " is stale";
        // The rows above piece p, added up independently of the index under test.
        int total = 0;
        for (int p = 0; p < doc->PieceCount(); ++p) {
            const int want = RowsFor(pieces[static_cast<std::size_t>(p)]);
            // Checks the index in both directions, taking the last row of each piece for the way
            // back. For pieces of 1, 3 and 2 rows, piece 1 has 1 row before it and 3 of its own,
            // and row 1 + 3 - 1 = 3 must lead back to it.
            if (rows.Before(p) != total || rows.Rows(p) != want || rows.PieceOf(total + want - 1) != p)
                return ::testing::AssertionFailure() << "rows of piece " << p;
            total += want;
        }
        if (rows.Total() != total) return ::testing::AssertionFailure() << "rows in all";
        return ::testing::AssertionSuccess();
    }
};

// The document holds `text`, with its lines where the breaks are and its
// pieces as a view lays them out: one at every line start, none longer than
// kLongestPiece, none inside a line left empty, none starting inside a
// character pair. Reads through At() and CopyTo() before Text(), which
// moves the gap.
::testing::AssertionResult Holds(const TextDocument& d, const std::u16string& text) {
    const int size = static_cast<int>(text.size());
    // Comes first because the checks below use positions of the expected text to read the
    // document.
    if (d.Size() != size) return ::testing::AssertionFailure() << "size " << d.Size() << ", not " << size;
    // Samples the start, a third, the middle and the last unit, so reads fall on different sides
    // of wherever the gap is. For an empty text the candidates are 0 and -1, and the guard drops
    // both.
    for (int i : {0, size / 3, size / 2, size - 1})
        if (i >= 0 && i < size && d.At(i) != text[static_cast<std::size_t>(i)]) return ::testing::AssertionFailure() << "unit " << i;
    if (d.Slice(0, size) != text) return ::testing::AssertionFailure() << "the text differs";
    if (d.Text() != text) return ::testing::AssertionFailure() << "the lent text differs";

    // Built from the text alone, as the measure for the document's own index. "ab\ncd" gives 0 and
    // 3; a text that ends with a break has one more, empty line starting at its very end.
    std::vector<int> lineStarts{0};
    for (int i = 0; i < size; ++i)
        if (text[static_cast<std::size_t>(i)] == u'\n') lineStarts.push_back(i + 1);
    if (d.LineCount() != static_cast<int>(lineStarts.size()))
        return ::testing::AssertionFailure() << d.LineCount() << " lines, not " << lineStarts.size();
    for (std::size_t l = 0; l < lineStarts.size(); ++l) {
        const int start = lineStarts[l];
        // A line ends before its break, one unit short of the next line's start; the last line has
        // no break and ends with the text.
        const int end = l + 1 < lineStarts.size() ? lineStarts[l + 1] - 1 : size;
        if (d.LineStart(static_cast<int>(l)) != start || d.LineEnd(static_cast<int>(l)) != end)
            return ::testing::AssertionFailure() << "line " << l;
        if (d.LineOf(start) != static_cast<int>(l) || d.LineOf(end) != static_cast<int>(l))
            return ::testing::AssertionFailure() << "the line of line " << l;
    }

    std::vector<int> starts;
    d.PieceStarts(starts);
    if (starts.empty() || starts[0] != 0) return ::testing::AssertionFailure() << "the first piece does not start at 0";
    // The next line start still to be met. Pieces come in order, so one pass through both lists is
    // enough.
    std::size_t nextLine = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const int s = starts[i];
        const bool last = i + 1 == starts.size();
        // The last piece has no follower and runs to the end of the text.
        const int next = last ? size : starts[i + 1];
        if (!last && next <= s) return ::testing::AssertionFailure() << "piece " << i << " is out of order";
        // True when a line break closes the piece. The last piece is left out: if the text ends
        // with a break, that break closes the piece before and an empty last piece follows it.
        const bool hard = !last && text[static_cast<std::size_t>(next - 1)] == u'\n';
        // The break counts as neither piece's text. In "ab\ncd" the first piece runs from 0 to 3,
        // so its length is 3 - 0 - 1 = 2 and its end must be 2.
        const int length = next - s - (hard ? 1 : 0);
        if (d.PieceEnd(static_cast<int>(i)) != s + length) return ::testing::AssertionFailure() << "the end of piece " << i;
        if (length > TextDocument::kLongestPiece) return ::testing::AssertionFailure() << "piece " << i << " holds " << length;
        // The closing break is already outside the length, so a break found here means two lines
        // share a piece.
        if (std::find(text.begin() + s, text.begin() + s + length, u'\n') != text.begin() + s + length)
            return ::testing::AssertionFailure() << "piece " << i << " holds a line break";
        const bool lineStart = nextLine < lineStarts.size() && lineStarts[nextLine] == s;
        if (lineStart) ++nextLine;
        if (d.PieceStartsLine(static_cast<int>(i)) != lineStart) return ::testing::AssertionFailure() << "piece " << i << "'s start";
        // A piece may be empty where an empty line starts; anywhere else it would lay out as a row
        // with no text.
        if (!lineStart && length == 0) return ::testing::AssertionFailure() << "empty piece " << i << " inside a line";
        // The bounds matter: the piece of an empty last line starts at size, where there is no
        // unit to read.
        if (s > 0 && s < size && IsHigh(text[static_cast<std::size_t>(s - 1)]) && IsLow(text[static_cast<std::size_t>(s)]))
            return ::testing::AssertionFailure() << "piece " << i << " starts inside a pair";
        // Looks the piece up from its first and its last unit, the places where a search off by
        // one goes wrong. An empty piece has just its start to try.
        if (d.PieceOf(s) != static_cast<int>(i) || (length > 0 && d.PieceOf(s + length - 1) != static_cast<int>(i)))
            return ::testing::AssertionFailure() << "the piece of piece " << i;
    }
    // A line start at which no piece begins would hold nextLine back from then on, so a count left
    // short shows it.
    if (nextLine != lineStarts.size()) return ::testing::AssertionFailure() << "a line starts inside a piece";
    return ::testing::AssertionSuccess();
}

// ---- Runs -----------------------------------------------------------------------------

// The partition under lines, pieces and rows, against a plain vector of
// starts: shifts, cuts and joins anywhere, in any order.
TEST(Partition, AgreesWithAPlainListOfStarts) {
    // The seed is fixed, so a failing step number can be reached again with the same standard
    // library; another library may draw other numbers, as the standard does not fix how the
    // distribution works.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<int> plain{0};
    // Fifty runs of 1 to 9 units, held as 51 entries: the start of each run and, last, the end of
    // them all. The end is an entry like the others, so the number of runs is the size less one.
    for (int i = 0; i < 50; ++i) plain.push_back(plain.back() + pick(1, 9));
    Partition p;
    p.Assign(plain);
    for (int step = 0; step < 4000; ++step) {
        const int runs = static_cast<int>(plain.size()) - 1;
        const int op = pick(0, 2);
        if (op == 0) {  // a run grows or shrinks, not below one
            const int run = pick(0, runs - 1);
            // The lowest delta leaves one unit in the run: a run of 4 may change by -3 to 9. An
            // empty run would give two equal starts, and a search could not tell them apart.
            const int delta = pick(-(plain[run + 1] - plain[run] - 1), 9);
            p.Shift(run, delta);
            // The run keeps its own start; each later entry moves, the end among them.
            for (std::size_t j = run + 1; j < plain.size(); ++j) plain[j] += delta;
        } else if (op == 1) {  // runs cut in a run long enough
            const int run = pick(0, runs - 1);
            // One cut after the first unit needs a run of at least 3 here, and a second cut needs
            // more than 3. A run of 4 starting at 10 may be cut at 11 and 12, which leaves runs of
            // 1, 1 and 2. A shorter run skips the step together with its checks.
            if (plain[run + 1] - plain[run] < 3) continue;
            std::vector<int> cuts{plain[run] + 1};
            if (plain[run + 1] - plain[run] > 3 && pick(0, 1)) cuts.push_back(plain[run] + 2);
            p.Insert(run + 1, cuts.data(), static_cast<int>(cuts.size()));
            plain.insert(plain.begin() + run + 1, cuts.begin(), cuts.end());
        } else if (runs > 2) {  // runs joined
            // Starts at 1 so the first entry, 0, stays.
            const int i = pick(1, runs - 1);
            // Stops before the last entry, which is the end and not a run's start. With 5 runs and
            // i = 4, at most one entry goes, whatever was drawn.
            const int n = std::min(pick(1, 3), runs - i);
            p.Erase(i, n);
            plain.erase(plain.begin() + i, plain.begin() + i + n);
        }
        ASSERT_EQ(p.Count(), static_cast<int>(plain.size()) - 1) << "step " << step;
        // May pick the last entry too, so Start(Count()) must give the end of the last run.
        const int probe = pick(0, static_cast<int>(plain.size()) - 1);
        ASSERT_EQ(p.Start(probe), plain[probe]) << "step " << step;
        // Goes one below the first position and one past the end, to try how Find treats positions
        // outside.
        const int pos = pick(-1, plain.back() + 1);
        // The run that holds pos is the one before the first start greater than pos; outside
        // positions go to the nearest run. With entries 0, 4, 9, position 4 gives 2 - 1 = 1,
        // position -1 gives -1, raised to 0, and position 9 gives 2, lowered to the last run, 1.
        const int want = std::clamp(static_cast<int>(std::upper_bound(plain.begin(), plain.end(), pos) - plain.begin()) - 1, 0,
                                    static_cast<int>(plain.size()) - 2);
        ASSERT_EQ(p.Find(pos), want) << "step " << step << ", position " << pos;
        // Comparing the whole list costs far more than the probes, so it is done now and then;
        // this also covers CopyStarts.
        if (step % 97 == 0) {
            std::vector<int> copy;
            p.CopyStarts(copy);
            ASSERT_EQ(copy, plain) << "step " << step;
        }
    }
    for (std::size_t j = 0; j < plain.size(); ++j) EXPECT_EQ(p.Start(static_cast<int>(j)), plain[j]);
}

TEST(RowIndex, CountsRowsAsPiecesComeAndGo) {
    RowIndex rows;
    // Three pieces: row 0 belongs to piece 0, rows 1 to 3 to piece 1, and rows 4 and 5 to piece 2.
    rows.Reset({1, 3, 2});
    EXPECT_EQ(rows.Total(), 6);
    EXPECT_EQ(rows.PieceOf(0), 0);
    EXPECT_EQ(rows.PieceOf(3), 1);
    EXPECT_EQ(rows.PieceOf(4), 2);
    // A row past the end gives the last piece, so a caller need not check the range first.
    EXPECT_EQ(rows.PieceOf(99), 2);
    rows.Set(0, 4);
    // Changing piece 0 moves what follows: 4 rows + 3 rows = 7 before piece 2.
    EXPECT_EQ(rows.Before(2), 7);
    rows.Replace(1, 1, {1, 1, 5});  // a piece cut in three
    EXPECT_EQ(rows.Pieces(), 5);
    // The rows are now 4, 1, 1, 5, 2, so 4 + 1 + 1 + 5 = 11 come before the last piece.
    EXPECT_EQ(rows.Before(4), 11);
    EXPECT_EQ(rows.Total(), 13);
    // Four entries become one, leaving the rows 2, 2; the untouched last piece moves from number 4
    // to number 1.
    rows.Replace(0, 4, {2});  // and joined back with others
    EXPECT_EQ(rows.Pieces(), 2);
    EXPECT_EQ(rows.Rows(0), 2);
    EXPECT_EQ(rows.Rows(1), 2);
    rows.Replace(1, 1, {});  // and one taken out
    EXPECT_EQ(rows.Pieces(), 1);
    EXPECT_EQ(rows.Total(), 2);
    rows.Set(0, 0);  // a piece has a row at least
    EXPECT_EQ(rows.Total(), 1);
}

// ---- Random edits ----------------------------------------------------------------------

struct RandomRun {
    const char* name;
    unsigned seed;
    // Loaded as written, and may hold CR LF; the test compares with the text after its breaks are
    // made plain.
    std::u16string start;
    int steps;
};

// GoogleTest calls this to print the parameter, so a failure shows the row's name in place of the
// struct's bytes.
void PrintTo(const RandomRun& r, std::ostream* os) { *os << r.name; }

class RandomEdits : public ::testing::TestWithParam<RandomRun> {};

// Random edits against the same edits on a plain string, the invariants and
// what a view kept rechecked after each; then undo walks back to the start
// and redo forward to the end. Ends inside a pair move out of it: the start
// back, the end on (an insertion goes before the pair).
TEST_P(RandomEdits, KeepTextLinesAndPiecesTogether) {
    const RandomRun& run = GetParam();
    std::mt19937 rng(run.seed);
    // Both ends are included, so an index into a list needs its size less one, and pick(3) == 0
    // comes true about once in four draws.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
    const std::vector<std::u16string> inserts = {
        u"",   u"q",  u"\n",        u"\n\n",     u"中文",          Repeat(u"z", 5000),   u"a\nb", Repeat(u"w ", 2500) + u"\n",
        u"\U0001F600", u"x\r\ny", u"\r",   u"p\u2029q", u"e\u0301", Repeat(u"便條", 2100) + u"\r\n"};
    TextDocument doc;
    Mirror view;
    // Attached before the load, so the view learns even the first text from a told change.
    view.Attach(doc);
    doc.SetText(run.start);
    // The reference holds breaks as the document keeps them; otherwise positions would drift apart
    // after the first CR LF.
    std::u16string model = layer::WithPlainBreaks(run.start);
    ASSERT_TRUE(Holds(doc, model));
    // Asks the reference and not the document, and must be asked before the edit is made on the
    // reference. Positions 0 and size cannot split a pair.
    auto splits = [&](int p) {
        return p > 0 && p < static_cast<int>(model.size()) && IsHigh(model[static_cast<std::size_t>(p - 1)]) &&
               IsLow(model[static_cast<std::size_t>(p)]);
    };
    for (int step = 0; step < run.steps; ++step) {
        const int size = static_cast<int>(model.size());
        int a = pick(size), b = pick(size);
        // Up to 30 units from a, cut off at the end. Two free draws would mostly take out large
        // parts, and the text would soon be too short to test much.
        if (pick(3) > 0) b = std::min(size, a + pick(30));  // mostly small ranges
        // Edges of pieces are where the bookkeeping is hardest, and random positions in long lines
        // would seldom hit them.
        if (pick(3) == 0) a = doc.PieceStart(pick(doc.PieceCount() - 1));  // where a piece starts
        if (pick(5) == 0) b = doc.PieceEnd(doc.PieceOf(b));                 // or ends
        if (a > b) std::swap(a, b);
        const std::u16string& with = inserts[static_cast<std::size_t>(pick(static_cast<int>(inserts.size()) - 1))];
        // Drawn without regard to what the edit does, so the text must come out right even when
        // the kind and the edit do not match.
        const Kind kind = static_cast<Kind>(pick(2));
        const int end = doc.Replace(a, b, with, kind, {a, b});
        // Noted before a moves: once a has stepped back out of a pair, a and b differ and an
        // insertion would look like a range.
        const bool insertion = a == b;
        if (splits(a)) --a;
        // An insertion follows a to the front of the pair and removes nothing. With a pair at 4
        // and 5, an insertion at 5 goes in at 4, while a removal from 5 to 8 starts at 4 and takes
        // the whole pair.
        if (insertion) b = a;
        else if (splits(b)) ++b;
        const std::u16string plain = layer::WithPlainBreaks(with);
        // An edit that removes and inserts nothing is not compared, since the view may still hold
        // the change of an earlier step.
        if (a != b || !plain.empty()) {
            ASSERT_EQ(view.lastAt, a) << "step " << step;
            // Has to come before the reference is edited, because the removed text is read from
            // it.
            ASSERT_EQ(view.lastRemoved, model.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a))) << "step " << step;
            ASSERT_EQ(view.lastInserted, plain) << "step " << step;
        }
        model.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), plain);
        // The returned position counts the text as kept: "x\r\ny" has 4 units but moves the end by
        // 3.
        ASSERT_EQ(end, a + static_cast<int>(plain.size())) << "step " << step;
        ASSERT_TRUE(Holds(doc, model)) << "step " << step;
        ASSERT_TRUE(view.Agrees()) << "step " << step;
        // Ends the run after about one step in five, so the history holds both joined and separate
        // steps.
        if (pick(4) == 0) doc.EndRun();
    }
    const std::u16string last = model;
    int undone = 0;
    // CanUndo() and Undo() must agree: while the first says yes, the second has to give back a
    // selection.
    while (doc.CanUndo()) {
        ASSERT_TRUE(doc.Undo().has_value());
        // Agrees() reads the whole text, so it runs after every 25th undo; a stale entry left in
        // between shows at the next check unless a later change replaced it.
        if (++undone % 25 == 0) {
            ASSERT_TRUE(view.Agrees()) << "undo " << undone;
        }
    }
    EXPECT_TRUE(Holds(doc, layer::WithPlainBreaks(run.start)));
    EXPECT_TRUE(view.Agrees());
    EXPECT_FALSE(doc.IsModified()) << "undone back to the load";
    while (doc.CanRedo()) ASSERT_TRUE(doc.Redo().has_value());
    EXPECT_TRUE(Holds(doc, last));
    EXPECT_TRUE(view.Agrees());
    // Redoing to the end must leave the steps there to be undone again.
    EXPECT_FALSE(doc.Undo() == std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RandomEdits,
    ::testing::Values(
        RandomRun{"Empty", 1, u"", 400},
        RandomRun{"LinesAndLongLines", 20240611,
                  u"first\n" + Repeat(u"x", 9000) + u"\n便條\n\n" + Repeat(u"ab cd ", 1500) + u"\nlast", 600},
        RandomRun{"PairsAndMarks", 99, Repeat(u"\U0001F600a\u0301\U00020000", 1500) + u"\r\n" + Repeat(u"\U0001F44D\U0001F3FD", 1200), 500},
        RandomRun{"OneLongLine", 5, Repeat(u"ABCDEFGHIJabcdefghij0123456789", 700), 400}),
    [](const auto& info) { return std::string(info.param.name); });

struct PieceEditRow {
    const char* name;
    std::u16string text;
    // A range in the text before the edit, with the end not included.
    int from, to;
    std::u16string with;
};

void PrintTo(const PieceEditRow& row, std::ostream* os) { *os << row.name; }

class PieceEdits : public ::testing::TestWithParam<PieceEditRow> {};

// Edits where a long line is cut: the pieces a view lays out stay whole,
// and what the view was told of them is all that changed.
TEST_P(PieceEdits, KeepThePiecesAndTellTheView) {
    const PieceEditRow& row = GetParam();
    TextDocument doc;
    Mirror view;
    view.Attach(doc);
    doc.SetText(row.text);
    // The table's positions mean nothing if pieces start elsewhere, so a change in how lines are
    // cut stops the test here and asks for new rows.
    ASSERT_EQ(doc.PieceStart(2), 4096) << "the line is cut where the table says";
    doc.Replace(row.from, row.to, row.with, Kind::Other, kNoSelection);
    std::u16string model = row.text;
    // The rows use '\n' alone, so the text can go in as it stands. std::string counts a length,
    // hence to - from.
    model.replace(static_cast<std::size_t>(row.from), static_cast<std::size_t>(row.to - row.from), row.with);
    EXPECT_TRUE(Holds(doc, model));
    EXPECT_TRUE(view.Agrees());
    // One undo has to bring back a removal and its insertion together, and tell the view of the
    // way back too.
    doc.Undo();
    EXPECT_TRUE(Holds(doc, row.text));
    EXPECT_TRUE(view.Agrees());
}

// A line of 10,000 letters with no place to wrap: pieces at 0, 2048, 4096 and 6144.
const std::u16string kCutLine = Repeat(u"abcdefghij", 1000);

// In kCutLine the break sits at 10000. Taking out 6144 to 10000 ends just before it and leaves two
// lines; 2048 to 10001 takes the break as well, so "next" joins the first line. 4096 is a cut
// between two pieces, and 3000 to 5000 begins and ends inside pieces.
INSTANTIATE_TEST_SUITE_P(
    Rows, PieceEdits,
    ::testing::Values(PieceEditRow{"BreakWhereAPieceStarts", kCutLine + u"\nnext", 4096, 4096, u"\n"},
                      PieceEditRow{"APieceUpToTheBreak", kCutLine + u"\nnext", 6144, 10000, u""},
                      PieceEditRow{"TheLastPiece", kCutLine, 6144, 10000, u""},
                      PieceEditRow{"AcrossPieces", kCutLine + u"\nnext", 3000, 5000, u""},
                      PieceEditRow{"ALineIntoTheMiddle", kCutLine, 5000, 5000, u"new\nline\n"},
                      PieceEditRow{"ThePiecesAndTheBreak", kCutLine + u"\nnext", 2048, 10001, u"x"}),
    [](const auto& info) { return std::string(info.param.name); });

// A change that cannot get the memory it needs fails as a whole: the text,
// its lines and pieces, what the view was told and the history stay as
// they were, and the document goes on working.
TEST(OutOfMemory, AChangeThatFailsLeavesTheTextAsItWas) {
    const std::u16string start = Repeat(u"a line of the note\n", 100000);  // 3.8 MB
    TextDocument doc;
    Mirror view;
    view.Attach(doc);
    doc.SetText(start);
    doc.Replace(5, 5, u"x", Kind::Typing, kNoSelection);  // the text now has its gap
    // 200,000 units are 400,000 bytes, under the limit of 1,048,576 set below, so a copy of the
    // paste succeeds; room for the 3.8 MB text does not.
    const std::u16string paste(200000, u'y');  // more than the gap holds, small enough to copy
    failAbove = 1 << 20;
    EXPECT_THROW(doc.Replace(10, 30, paste, Kind::Other, kNoSelection), std::bad_alloc);
    EXPECT_THROW(doc.SetText(start + u"more"), std::bad_alloc);
    // The limit holds for the whole program, so it has to go before the reference text is copied,
    // which takes 3.8 MB. The checks above are EXPECT and not ASSERT, so a failure there still
    // reaches this line.
    failAbove = 0;
    std::u16string model = start;
    model.insert(5, u"x");
    EXPECT_TRUE(Holds(doc, model));
    EXPECT_TRUE(view.Agrees());
    // The edit that failed, made again: it must now go through.
    doc.Replace(10, 30, paste, Kind::Other, kNoSelection);
    // A length of 20 here against the end position 30 above: both take out units 10 to 29.
    model.replace(10, 20, paste);
    EXPECT_TRUE(Holds(doc, model));
    doc.Undo();
    doc.Undo();
    // Two undos take back the paste and the "x", and nothing else may be left.
    EXPECT_FALSE(doc.CanUndo()) << "the failed change left no step behind";
    EXPECT_TRUE(Holds(doc, start));
    EXPECT_FALSE(doc.IsModified());
}

// ---- Undo and the save point --------------------------------------------------------------

TEST(Undo, TypedRunsUndoAsOneAndTheModifiedMarkFollowsTheSavePoint) {
    TextDocument doc;
    doc.SetText(u"note");
    EXPECT_FALSE(doc.CanUndo());
    EXPECT_FALSE(doc.IsModified());
    // Replace returns the position after what it put in, 1 here, which is where the next key
    // types.
    int at = doc.Replace(0, 0, u"a", Kind::Typing, {0, 0});
    at = doc.Replace(at, at, u"b", Kind::Typing, {at, at});
    doc.EndRun();  // the caret moved
    // Typed between "a" and "b", after EndRun(), so it starts a step of its own.
    doc.Replace(1, 1, u"X", Kind::Typing, {1, 1});
    EXPECT_EQ(doc.Text(), u"aXbnote");
    EXPECT_TRUE(doc.IsModified());

    const auto back = doc.Undo();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->caret, 1) << "the caret goes back to where the step began";
    EXPECT_EQ(doc.Text(), u"abnote");
    // "a" and "b" were typed one after the other, so this one undo removes both.
    doc.Undo();
    EXPECT_EQ(doc.Text(), u"note");
    EXPECT_FALSE(doc.IsModified()) << "undone back to the load";
    EXPECT_FALSE(doc.Undo().has_value());
    const auto again = doc.Redo();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->caret, 2) << "after what it put back";
    doc.Redo();
    EXPECT_EQ(doc.Text(), u"aXbnote");
    EXPECT_FALSE(doc.Redo().has_value());

    // The text has 7 units, so this types at its end and at becomes 8.
    at = doc.Replace(7, 7, u"Y", Kind::Typing, {7, 7});
    doc.SetModified(false);  // saved
    // It carries straight on from the letter before, with no EndRun() between; the save point
    // alone has to part the two.
    doc.Replace(at, at, u"Y", Kind::Typing, {at, at});
    EXPECT_TRUE(doc.IsModified());
    doc.Undo();
    EXPECT_EQ(doc.Text(), u"aXbnoteY") << "typing on after a save undoes on its own";
    EXPECT_FALSE(doc.IsModified());
    doc.Redo();
    EXPECT_TRUE(doc.IsModified());
    doc.Undo();
    // Now both letters typed at the end are gone and the text is "aXbnote", one step before the
    // saved state.
    doc.Undo();

    // Past the save and then a new edit: no state is the saved one any more.
    doc.Undo();
    // The new edit drops the steps that could be redone, and the saved text "aXbnoteY" was among
    // them.
    doc.Replace(0, 0, u"Z", Kind::Typing, {0, 0});
    EXPECT_TRUE(doc.IsModified());
    doc.Undo();
    EXPECT_EQ(doc.Text(), u"abnote");
    // Back at a text the history knows, but not the saved one, so the mark must stay on.
    EXPECT_TRUE(doc.IsModified());

    doc.SetModified(true);  // a change the history does not hold
    EXPECT_TRUE(doc.IsModified());
    doc.SetText(u"fresh");
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(doc.CanUndo());
}

struct DeleteRow {
    const char* name;
    int caret;
    bool backspace;
    int count;
    std::u16string after;
};

void PrintTo(const DeleteRow& row, std::ostream* os) { *os << row.name; }

class DeletingRuns : public ::testing::TestWithParam<DeleteRow> {};

// Backspace after Backspace, or Delete after Delete, undoes as one step.
TEST_P(DeletingRuns, UndoAsOne) {
    const DeleteRow& row = GetParam();
    TextDocument doc;
    doc.SetText(u"abcdef");
    int caret = row.caret;
    for (int i = 0; i < row.count; ++i) {
        if (row.backspace) {
            // The caret moves back with each removal: 6, 5, 4, 3. Each range ends where the one
            // before began, and that makes them one run.
            caret = doc.Replace(doc.PreviousCodePoint(caret), caret, u"", Kind::Deleting, {caret, caret});
        } else {
            // The caret stays at 1 while the text closes up behind it, so the three calls take out
            // "b", "c" and "d" at the same position.
            doc.Replace(caret, doc.NextPosition(caret), u"", Kind::Deleting, {caret, caret});
        }
    }
    EXPECT_EQ(doc.Text(), row.after);
    const auto back = doc.Undo();
    EXPECT_EQ(doc.Text(), u"abcdef");
    ASSERT_TRUE(back.has_value());
    // The caret from before the first deletion of the run, for backspaces 6 and not 4, where the
    // last of them began.
    EXPECT_EQ(back->caret, row.caret);
    EXPECT_FALSE(doc.CanUndo());
}

INSTANTIATE_TEST_SUITE_P(Rows, DeletingRuns,
                         ::testing::Values(DeleteRow{"Backspaces", 6, true, 3, u"abc"},
                                           DeleteRow{"Deletes", 1, false, 3, u"aef"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Line breaks --------------------------------------------------------------------------

struct BreakRow {
    const char* name;
    std::u16string given;
    std::u16string kept;
};

void PrintTo(const BreakRow& row, std::ostream* os) { *os << row.name; }

class LineBreaks : public ::testing::TestWithParam<BreakRow> {};

// What starts a line elsewhere starts one here, whether it comes by a load
// or by an edit (a paste, a drop), and it is kept as one '\n'.
TEST_P(LineBreaks, EveryKindBecomesOne) {
    const BreakRow& row = GetParam();
    // KeepsBreaks must say yes just when the conversion would change nothing.
    EXPECT_EQ(layer::KeepsBreaks(row.given), row.given == row.kept);
    TextDocument loaded;
    loaded.SetText(row.given);
    EXPECT_TRUE(Holds(loaded, row.kept));
    TextDocument taken;
    // TakeText gets a copy of its own to take over, because the row is still needed for the paste
    // below.
    taken.TakeText(std::u16string(row.given));
    EXPECT_TRUE(Holds(taken, row.kept));
    TextDocument pasted;
    // The brackets show that the text on both sides stays and that a break at either end of the
    // paste is kept.
    pasted.SetText(u"[]");
    pasted.Replace(1, 1, row.given, Kind::Other, kNoSelection);
    EXPECT_TRUE(Holds(pasted, u"[" + row.kept + u"]"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineBreaks,
    ::testing::Values(BreakRow{"Mixed", u"a\r\nb\rc\u2029d\uFDD0e\uFDD1f\ng", u"a\nb\nc\nd\ne\nf\ng"},
                      BreakRow{"CrLfIsOneBreak", u"a\r\n\r\nb", u"a\n\nb"},
                      BreakRow{"LfCrIsTwo", u"a\n\rb", u"a\n\nb"},
                      BreakRow{"CrAtTheEnd", u"a\r", u"a\n"},
                      BreakRow{"OnlyBreaks", u"\r\r\n\u2029", u"\n\n\n"},
                      BreakRow{"PlainStaysAsItIs", u"a\nb\n", u"a\nb\n"},
                      BreakRow{"LineSeparatorIsNoLineStart", u"a\u2028b", u"a\u2028b"},
                      BreakRow{"LongLineOfCrs", Repeat(u"x\r", 3000), Repeat(u"x\n", 3000)}),
    [](const auto& info) { return std::string(info.param.name); });

// The memo of either build shows the same lines for the same text, and a
// save writes them with the file's breaks.
using MemoLines = NoteFixture;

TEST_F(MemoLines, EveryKindOfBreakStartsALineInTheMemo) {
    StartWithNote();
    TStrings* lines = Form1->Memo1->GetLines();
    // E2 80 A9 is U+2029 in UTF-8. The literal is split before "d" because a hex escape takes in
    // each hex digit that follows, and "d" is one.
    lines->SetText("a\rb\r\nc\xE2\x80\xA9" "d\ne");
    ASSERT_EQ(lines->GetCount(), 5);
    EXPECT_EQ(lines->Get(1), "b");
    EXPECT_EQ(lines->Get(2), "c");
    EXPECT_EQ(lines->GetText(), "a\nb\nc\nd\ne");
    // The click saves the note. Five lines are written with five breaks, so the file ends with one
    // that the memo's text does not have.
    driver::Click(Form1->Button3);
    EXPECT_EQ(ReadNote(), "a\nb\nc\nd\ne\n") << "the file's own breaks (LF), one for each";
}

// ---- Characters, words and lines ------------------------------------------------------------

struct StepRow {
    const char* name;
    std::u16string text;
    std::vector<int> stops;  // every place NextPosition stops, from 0
};

void PrintTo(const StepRow& row, std::ostream* os) { *os << row.name; }

class CharacterSteps : public ::testing::TestWithParam<StepRow> {};

// The arrows step over what the user sees as one character, forward and back
// alike, and never into a surrogate pair.
TEST_P(CharacterSteps, StopAtCharacterEdges) {
    const StepRow& row = GetParam();
    TextDocument doc;
    doc.SetText(row.text);
    std::vector<int> forward{0};
    // The loop ends because each step must move on; a NextPosition that returned its own argument
    // would keep it running for good.
    for (int p = 0; p < doc.Size();) forward.push_back(p = doc.NextPosition(p));
    EXPECT_EQ(forward, row.stops);
    std::vector<int> backward{doc.Size()};
    // Stops are put in at the front, so the list comes out rising and can be compared with the
    // same row.
    for (int p = doc.Size(); p > 0;) backward.insert(backward.begin(), p = doc.PreviousPosition(p));
    EXPECT_EQ(backward, row.stops);
}

// Positions count UTF-16 units. The thumb and its skin tone take 2 + 2 = 4; the family takes 2 + 1
// + 2 + 1 + 2 = 8 with its joiners, hence 12. A flag is two letters of 2 units each, so four
// letters make two stops. A mark after a line break does not join the break.
INSTANTIATE_TEST_SUITE_P(
    Rows, CharacterSteps,
    ::testing::Values(StepRow{"Ascii", u"ab\nc", {0, 1, 2, 3, 4}},
                      StepRow{"SurrogatePairs", u"a\U0001F600\U00020001b", {0, 1, 3, 5, 6}},
                      StepRow{"CombiningMarks", u"e\u0301\u0302x", {0, 3, 4}},
                      StepRow{"EmojiWithSkinToneAndJoiners", u"\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467!",
                              {0, 4, 12, 13}},
                      StepRow{"Flags", u"\U0001F1F9\U0001F1FC\U0001F1EF\U0001F1F5", {0, 4, 8}},
                      StepRow{"KoreanJamo", u"\u1100\u1161\u11A8\uAC00", {0, 3, 4}},
                      StepRow{"VariationSelector", u"\u845B\U000E0100\u845B", {0, 3, 4}},
                      StepRow{"BreakIsOne", u"\u0301\n\u0301", {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Characters, BackspaceTakesOneCodePointAndEditsNeverSplitAPair) {
    TextDocument doc;
    doc.SetText(u"e\u0301\U0001F600");
    // The units are "e" at 0, the accent at 1 and the pair at 2 and 3. Backspace removes less than
    // an arrow key steps over: the accent goes and its letter stays.
    EXPECT_EQ(doc.PreviousCodePoint(4), 2) << "a pair goes whole";
    EXPECT_EQ(doc.PreviousCodePoint(2), 1) << "a mark goes alone";
    EXPECT_TRUE(doc.SplitsPair(3));
    // Ends inside the pair move out of it.
    doc.Replace(3, 3, u"x", Kind::Typing, kNoSelection);
    // Position 3 lay inside the pair, so the "x" went in at 2 and the pair now sits at 3 and 4.
    EXPECT_EQ(doc.Text(), u"e\u0301x\U0001F600");
    // The range covers just the pair's second half; its start moves back to 3 and the pair goes
    // whole.
    doc.Replace(4, 5, u"", Kind::Deleting, kNoSelection);
    EXPECT_EQ(doc.Text(), u"e\u0301x");
    doc.SetText(u"\U0001F600\U0001F601");
    // Both ends lie inside pairs, so the range 1 to 3 widens to 0 to 4 and takes both characters.
    doc.Replace(1, 3, u"-", Kind::Other, kNoSelection);
    EXPECT_EQ(doc.Text(), u"-");
}

struct WordRow {
    const char* name;
    std::u16string text;
    int at;
    std::u16string next;      // the text from NextWordStart(at)
    std::u16string previous;  // the text from PreviousWordStart(at)
    std::u16string word;      // WordAt(at)
};

void PrintTo(const WordRow& row, std::ostream* os) { *os << row.name; }

class Words : public ::testing::TestWithParam<WordRow> {};

TEST_P(Words, MovesAndDoubleClicks) {
    const WordRow& row = GetParam();
    TextDocument doc;
    doc.SetText(row.text);
    // Positions are compared as the text that follows them, so the table can be read without
    // counting units.
    auto from = [&](int p) { return doc.Slice(p, doc.Size()); };
    EXPECT_EQ(from(doc.NextWordStart(row.at)), row.next);
    EXPECT_EQ(from(doc.PreviousWordStart(row.at)), row.previous);
    // The word's end is not included, so from and to go straight into Slice.
    const Span w = doc.WordAt(row.at);
    EXPECT_EQ(doc.Slice(w.from, w.to), row.word);
}

// Moving by words and picking a word differ on purpose in the rows: from the point in "3.14" the
// next stop is "14", yet WordAt gives the whole "3.14", and "don't" is likewise picked whole.
// Going back from a line's start stops at the end of the line before, in front of its break.
INSTANTIATE_TEST_SUITE_P(
    Rows, Words,
    ::testing::Values(
        WordRow{"InAWord", u"hello world", 2, u"world", u"hello world", u"hello"},
        WordRow{"OnTheSpace", u"hello  world", 5, u"world", u"hello  world", u"  "},
        WordRow{"PunctuationStops", u"one,two(three)", 4, u"(three)", u",two(three)", u"two"},
        WordRow{"FullStopBetweenLetters", u"see e.g. this", 4, u".g. this", u"see e.g. this", u"e.g"},
        WordRow{"Apostrophe", u"don't stop", 3, u"t stop", u"don't stop", u"don't"},
        WordRow{"Decimal", u"pi 3.14 ok", 4, u"14 ok", u"3.14 ok", u"3.14"},
        WordRow{"ChinesePunctuationStops", u"便條很好，明天見", 1, u"，明天見", u"便條很好，明天見", u"條"},
        WordRow{"Katakana", u"カタカナ語", 1, u"", u"カタカナ語", u"カタカナ"},
        WordRow{"LineEndGoesOverTheBreak", u"ab\ncd", 2, u"cd", u"ab\ncd", u"ab"},
        WordRow{"LineStartGoesBackOverIt", u"ab\ncd", 3, u"", u"\ncd", u"cd"},
        WordRow{"PairsStayWhole", u"x \U0001F600\U0001F600 y", 3, u"y", u"\U0001F600\U0001F600 y", u"\U0001F600"},
        WordRow{"AccentedLetters", u"caf\u00E9 cr\u00E8me", 6, u"", u"cr\u00E8me", u"cr\u00E8me"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lines, LinesAtPositionsAndTheirDirection) {
    TextDocument doc;
    doc.SetText(u"abc\n\u05E9\u05DC\u05D5\u05DD abc\n123 \u0627\u0644\n  (x)\n");
    EXPECT_EQ(doc.LineCount(), 5);
    // LineAt takes in the break: "abc" ends at 3, the span at 4.
    EXPECT_EQ(doc.LineAt(1), (Span{0, 4}));
    EXPECT_EQ(doc.LineStartAt(6), 4);
    EXPECT_EQ(doc.LineEndAt(6), 12);
    EXPECT_EQ(doc.LineAt(doc.Size()), (Span{doc.Size(), doc.Size()})) << "the empty last line has no break";
    EXPECT_FALSE(doc.RightToLeft(0));
    EXPECT_TRUE(doc.RightToLeft(1)) << "Hebrew";
    EXPECT_TRUE(doc.RightToLeft(2)) << "digits have no direction; Arabic follows";
    // Spaces and the bracket have no direction of their own; the first letter, "x", decides.
    EXPECT_FALSE(doc.RightToLeft(3));
    // An empty line has nothing to decide by and reads left to right.
    EXPECT_FALSE(doc.RightToLeft(4));
}

// ---- Big notes -----------------------------------------------------------------------------

// 200,000 lines of Chinese and ASCII: 10 MiB as UTF-8.
std::u16string BigNote() {
    std::u16string text;
    text.reserve(5'400'000);
    for (int i = 0; i < 200000; ++i) {
        text += u"第";
        // The digit goes round from 0 to 9, so neighbouring lines differ and a line put in the
        // wrong place shows.
        text += std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
        text += u"行：今天的便條 note line with some words 12345 ok\n";
    }
    // Without this the closing break would add an empty line, and the count would be 200,001.
    text.pop_back();
    return text;
}

TEST(BigNotes, TenMebibytesOfLines) {
    const std::u16string text = BigNote();
    std::u16string copy = text;
    // The buffer's address, noted before the move; finding the same address in the document proves
    // that nothing was copied.
    const char16_t* given = copy.data();
    TextDocument doc;
    doc.TakeText(std::move(copy));
    EXPECT_EQ(doc.Text().data(), given) << "taken and lent without a copy";
    EXPECT_EQ(doc.Size(), static_cast<int>(text.size()));
    EXPECT_EQ(doc.LineCount(), 200000);
    EXPECT_EQ(doc.PieceCount(), 200000) << "no line is long enough to cut";

    // Typing and Enter in the middle, and at both ends, one key at a time.
    const int middle = doc.LineStart(100000) + 3;
    int caret = middle;
    // Each call's result is the caret for the next, as a memo would do it.
    for (char16_t c : std::u16string(u"typed here")) caret = doc.Replace(caret, caret, std::u16string(1, c), Kind::Typing, {caret, caret});
    caret = doc.Replace(caret, caret, u"\n", Kind::Typing, {caret, caret});
    doc.Replace(0, 0, u"top", Kind::Other, kNoSelection);
    doc.Replace(doc.Size(), doc.Size(), u"\nend", Kind::Other, kNoSelection);
    // The cut takes in the place typed at before, so undo has to bring back text that holds
    // earlier edits.
    doc.Replace(doc.LineStart(50000), doc.LineStart(150000), u"", Kind::Other, kNoSelection);  // half of it
    // 200,000 lines, one more from Enter and one from "\nend", less the 100,000 cut out.
    EXPECT_EQ(doc.LineCount(), 200000 - 100000 + 2);
    std::u16string model = text;
    // The edits follow in the document's order, because middle was measured before "top" moved the
    // text by 3.
    model.insert(static_cast<std::size_t>(middle), u"typed here\n");
    model.insert(0, u"top");
    model += u"\nend";
    {
        std::vector<int> starts{0};
        for (std::size_t i = 0; i < model.size(); ++i)
            if (model[i] == u'\n') starts.push_back(static_cast<int>(i) + 1);
        // The line starts are counted on the reference itself, so an error in the document's
        // LineStart cannot hide in both.
        model.erase(static_cast<std::size_t>(starts[50000]), static_cast<std::size_t>(starts[150000] - starts[50000]));
    }
    EXPECT_TRUE(Holds(doc, model));
    while (doc.CanUndo()) doc.Undo();
    EXPECT_FALSE(doc.IsModified());
    const std::u16string_view back = doc.Text();
    // Must hold before memcmp, which reads as many bytes as the original has.
    ASSERT_EQ(back.size(), text.size());
    EXPECT_EQ(std::memcmp(back.data(), text.data(), text.size() * sizeof(char16_t)), 0);
    EXPECT_EQ(doc.LineCount(), 200000);
}

TEST(BigNotes, FiveMebibytesOnOneLine) {
    // Letters and digits with no place to wrap, as pasted encoded data is.
    std::u16string text = Repeat(u"ABCDEFGHIJabcdefghij0123456789", 5 * 1024 * 1024 / 30);
    // Copied before the move, which leaves text without a value to rely on.
    const std::u16string original = text;
    TextDocument doc;
    doc.TakeText(std::move(text));
    EXPECT_EQ(doc.LineCount(), 1);
    EXPECT_GT(doc.PieceCount(), static_cast<int>(original.size()) / TextDocument::kLongestPiece);
    EXPECT_TRUE(Holds(doc, original));

    // Typed into the middle, past a piece's size; a cut across many pieces; a break.
    int caret = doc.PieceStart(doc.PieceCount() / 2) + 1;
    // Kept because caret runs on while typing, and the reference needs the place where it began.
    // One past a piece's start puts the typing inside a piece.
    const int typedAt = caret;
    for (int i = 0; i < 3000; ++i) caret = doc.Replace(caret, caret, u"x", Kind::Typing, {caret, caret});
    // Lies well before the place typed at, so the reference can insert at typedAt first and cut
    // afterwards.
    doc.Replace(100, 200000, u"", Kind::Other, kNoSelection);
    doc.Replace(doc.Size() - 5, doc.Size() - 5, u"\n", Kind::Typing, kNoSelection);
    std::u16string model = original;
    model.insert(static_cast<std::size_t>(typedAt), std::u16string(3000, u'x'));
    // erase takes a length, so the end position 200000 becomes 199,900 units.
    model.erase(100, 200000 - 100);
    model.insert(model.size() - 5, u"\n");
    EXPECT_TRUE(Holds(doc, model));
    EXPECT_EQ(doc.LineCount(), 2);
    // The first line starts at 0, so its end is also its length, and the word must be that long.
    // The search for a word's edges therefore runs across all the line's pieces.
    EXPECT_EQ(doc.WordAt(50).to - doc.WordAt(50).from, doc.LineEnd(0)) << "one word, the whole line";
    while (doc.CanUndo()) doc.Undo();
    EXPECT_TRUE(Holds(doc, original));
}

}  // namespace
