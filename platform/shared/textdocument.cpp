// The memo's document (see textdocument.h).

#include "platform/shared/textdocument.h"


#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace layer {

namespace {

// The value saved_ holds when no point in the history matches the saved text. It is the largest
// size_t, which done_, a count of undo steps, never reaches, so a comparison of the two cannot
// succeed by chance.
constexpr std::size_t kNoSavePoint = static_cast<std::size_t>(-1);
constexpr char16_t kZwj = 0x200D;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether a 64-bit word of four units holds the unit `v`.
inline bool HasUnit(std::uint64_t word, std::uint64_t v) {
    // The product puts a copy of `v` in each of the four 16-bit lanes, so the XOR leaves zero in a
    // lane exactly where the unit matches.
    const std::uint64_t x = word ^ (v * 0x0001000100010001ULL);
    // Nonzero exactly when some lane of x is zero. The subtraction may borrow from one lane into
    // the next and mark a higher lane as well, so the result tells whether there is a match but
    // not where; FindNewline therefore looks for the place unit by unit.
    return ((x - 0x0001000100010001ULL) & ~x & 0x8000800080008000ULL) != 0;
}

// The first '\n' in [from, to), or `to`: eight units at a time where the
// processor has SSE2 (every x86-64), four otherwise.
int FindNewline(const char16_t* d, int from, int to) {
    int i = from;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi16(u'\n');
    for (; i + 8 <= to; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // The mask has one bit for each byte, so two for each unit: a '\n' in unit 3 sets bits 6
        // and 7, countr_zero gives 6, and half of that is 3.
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, nl)))
            return i + std::countr_zero(static_cast<unsigned>(mask)) / 2;
    }
#else
    for (; i + 4 <= to; i += 4) {
        std::uint64_t w;
        std::memcpy(&w, d + i, sizeof w);
        if (HasUnit(w, u'\n')) break;
    }
#endif
    // Takes the last few units that do not fill a block and, without SSE2, also finds the exact
    // place inside the word that made the loop above break off.
    for (; i < to; ++i)
        if (d[i] == u'\n') return i;
    return to;
}

std::u16string Copy16(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    out.assign(text);
    return out;
}

// Both ends belong to the range. A table of these must be in ascending order without overlaps,
// since InTable searches it by halving.
struct Range32 {
    char32_t from, to;
};

bool InTable(const Range32* table, std::size_t n, char32_t c) {
    const Range32* end = table + n;
    // Finds the first range that starts after `c`; only the one before it can hold `c`. In kExtend
    // both 0x0345 and 0x0400 lead to 0x0300-0x036F: the first is inside, the second is past its
    // end. A `c` below the whole table gives `table` itself, which has nothing before it.
    const Range32* it = std::upper_bound(table, end, c, [](char32_t v, const Range32& r) { return v < r.from; });
    return it != table && c <= (it - 1)->to;
}

// Marks and other characters that belong to the character before them
// (Unicode's Grapheme_Extend and SpacingMark, the scripts a note is written
// in), the variation selectors, the emoji skin tones and tags.
constexpr Range32 kExtend[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x07EB, 0x07F3},   {0x0816, 0x082D},   {0x0859, 0x085B},
    {0x08D3, 0x08E1},   {0x08E3, 0x0903},   {0x093A, 0x093C},   {0x093E, 0x094F},   {0x0951, 0x0957},
    {0x0962, 0x0963},   {0x0981, 0x0983},   {0x09BC, 0x09BC},   {0x09BE, 0x09CD},   {0x09D7, 0x09D7},
    {0x09E2, 0x09E3},   {0x0A01, 0x0A03},   {0x0A3C, 0x0A51},   {0x0A70, 0x0A71},   {0x0A75, 0x0A75},
    {0x0A81, 0x0A83},   {0x0ABC, 0x0ABC},   {0x0ABE, 0x0ACD},   {0x0AE2, 0x0AE3},   {0x0B01, 0x0B03},
    {0x0B3C, 0x0B3C},   {0x0B3E, 0x0B57},   {0x0B62, 0x0B63},   {0x0B82, 0x0B82},   {0x0BBE, 0x0BCD},
    {0x0BD7, 0x0BD7},   {0x0C00, 0x0C04},   {0x0C3E, 0x0C56},   {0x0C62, 0x0C63},   {0x0C81, 0x0C83},
    {0x0CBC, 0x0CBC},   {0x0CBE, 0x0CD6},   {0x0CE2, 0x0CE3},   {0x0D00, 0x0D03},   {0x0D3B, 0x0D3C},
    {0x0D3E, 0x0D4D},   {0x0D57, 0x0D57},   {0x0D62, 0x0D63},   {0x0D81, 0x0D83},   {0x0DCA, 0x0DDF},
    {0x0DF2, 0x0DF3},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EBC},   {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},   {0x0F35, 0x0F35},   {0x0F37, 0x0F37},
    {0x0F39, 0x0F39},   {0x0F3E, 0x0F3F},   {0x0F71, 0x0F84},   {0x0F86, 0x0F87},   {0x0F8D, 0x0FBC},
    {0x0FC6, 0x0FC6},   {0x102B, 0x103E},   {0x1056, 0x1059},   {0x105E, 0x1060},   {0x1062, 0x1064},
    {0x1067, 0x106D},   {0x1071, 0x1074},   {0x1082, 0x108D},   {0x108F, 0x108F},   {0x109A, 0x109D},
    {0x135D, 0x135F},   {0x1712, 0x1715},   {0x1732, 0x1734},   {0x1752, 0x1753},   {0x1772, 0x1773},
    {0x17B4, 0x17D3},   {0x17DD, 0x17DD},   {0x180B, 0x180D},   {0x180F, 0x180F},   {0x1885, 0x1886},
    {0x18A9, 0x18A9},   {0x1920, 0x193B},   {0x1A17, 0x1A1B},   {0x1A55, 0x1A7F},   {0x1AB0, 0x1ACE},
    {0x1B00, 0x1B04},   {0x1B34, 0x1B44},   {0x1B6B, 0x1B73},   {0x1B80, 0x1B82},   {0x1BA1, 0x1BAD},
    {0x1BE6, 0x1BF3},   {0x1C24, 0x1C37},   {0x1CD0, 0x1CD2},   {0x1CD4, 0x1CE8},   {0x1CED, 0x1CED},
    {0x1CF4, 0x1CF4},   {0x1CF7, 0x1CF9},   {0x1DC0, 0x1DFF},   {0x200C, 0x200C},   {0x20D0, 0x20F0},
    {0x2CEF, 0x2CF1},   {0x2D7F, 0x2D7F},   {0x2DE0, 0x2DFF},   {0x302A, 0x302F},   {0x3099, 0x309A},
    {0xA66F, 0xA672},   {0xA674, 0xA67D},   {0xA69E, 0xA69F},   {0xA6F0, 0xA6F1},   {0xA802, 0xA802},
    {0xA806, 0xA806},   {0xA80B, 0xA80B},   {0xA823, 0xA827},   {0xA82C, 0xA82C},   {0xA880, 0xA881},
    {0xA8B4, 0xA8C5},   {0xA8E0, 0xA8F1},   {0xA8FF, 0xA8FF},   {0xA926, 0xA92D},   {0xA947, 0xA953},
    {0xA980, 0xA983},   {0xA9B3, 0xA9C0},   {0xA9E5, 0xA9E5},   {0xAA29, 0xAA36},   {0xAA43, 0xAA43},
    {0xAA4C, 0xAA4D},   {0xAA7B, 0xAA7D},   {0xAAB0, 0xAAB0},   {0xAAB2, 0xAAB4},   {0xAAB7, 0xAAB8},
    {0xAABE, 0xAABF},   {0xAAC1, 0xAAC1},   {0xAAEB, 0xAAEF},   {0xAAF5, 0xAAF6},   {0xABE3, 0xABEA},
    {0xABEC, 0xABED},   {0xFB1E, 0xFB1E},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFF9E, 0xFF9F},
    {0x101FD, 0x101FD}, {0x102E0, 0x102E0}, {0x10376, 0x1037A}, {0x10A01, 0x10A0F}, {0x10A38, 0x10A3F},
    {0x11000, 0x11002}, {0x11038, 0x11046}, {0x1107F, 0x11082}, {0x110B0, 0x110BA}, {0x11100, 0x11102},
    {0x11127, 0x11134}, {0x1D165, 0x1D169}, {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// The table starts at 0x0300, so the first test spares ASCII and Western European letters the
// search.
bool IsExtend(char32_t c) { return c >= 0x0300 && InTable(kExtend, std::size(kExtend), c); }

// Emoji and the symbols an emoji sequence joins after a zero-width joiner.
bool IsPictographic(char32_t c) {
    // Whole blocks are taken, so some plain symbols count too. NextPosition asks this only of a
    // character that follows a zero-width joiner, so such symbols still stand alone elsewhere.
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || c == 0x00A9 || c == 0x00AE || c == 0x203C || c == 0x2049 ||
           c == 0x2122 || c == 0x2139 || (c >= 0x2194 && c <= 0x21AA);
}

// The 26 regional indicator letters. Two in a row make one flag, and NextPosition counts them so
// that a third starts a new character.
bool IsRegional(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Korean jamo and syllables, which join into one syllable as they are typed.
enum class Jamo { None, L, V, T, LV, LVT };
Jamo JamoOf(char32_t c) {
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) return Jamo::L;
    if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) return Jamo::V;
    if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) return Jamo::T;
    // The syllables lie in groups of 28: one without a final consonant, then 27 with one. 0xAC00
    // gives remainder 0 and is LV, 0xAC01 gives 1 and is LVT, and 0xAC1C, 28 further on, is LV
    // again.
    if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? Jamo::LV : Jamo::LVT;
    return Jamo::None;
}

// Whether `b` continues the syllable that `a` is part of. The order matters: a leading consonant
// takes another one, a vowel or a whole syllable, but not a final consonant straight away.
bool JamoJoin(char32_t a, char32_t b) {
    const Jamo x = JamoOf(a), y = JamoOf(b);
    if (x == Jamo::None || y == Jamo::None) return false;
    if (x == Jamo::L) return y != Jamo::T;
    if (x == Jamo::V || x == Jamo::LV) return y == Jamo::V || y == Jamo::T;
    return y == Jamo::T;  // after T or LVT
}

// What Ctrl+arrows stop at besides spaces: the marks of punctuation that
// part words, in ASCII as Qt's editors have them, and their Chinese and
// full-width forms, so that a line of Chinese without spaces is not one word.
bool IsSeparator(char16_t c) {
    // The underscore is not in the ASCII list, so Ctrl+arrows pass over a name like "my_note" in
    // one go. Spaces are not here either: the word movements test them with IsSpace.
    if (c < 0x80) {
        switch (c) {
        case '.': case ',': case '?': case '!': case '@': case '#': case '$': case ':': case ';': case '-':
        case '<': case '>': case '[': case ']': case '(': case ')': case '{': case '}': case '=': case '/':
        case '+': case '%': case '&': case '^': case '*': case '\'': case '"': case '`': case '~': case '|':
        case '\\':
            return true;
        default:
            return false;
        }
    }
    // The full-width ranges leave gaps at 0xFF10-0xFF19, 0xFF21-0xFF3A and 0xFF41-0xFF5A, the
    // full-width digits and letters, which belong to words.
    return (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) || (c >= 0x3001 && c <= 0x3003) ||
           (c >= 0x3008 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301F) || (c >= 0xFE10 && c <= 0xFE19) ||
           (c >= 0xFE30 && c <= 0xFE6B) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
           (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

// ---- Words for a double click

enum class WordClass { Letter, Digit, Katakana, Space, Alone, Mid, MidNum };

// Punctuation and symbols: each a word of its own.
constexpr Range32 kAlone[] = {
    {0x00A1, 0x00A9}, {0x00AB, 0x00B4}, {0x00B6, 0x00B9}, {0x00BB, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7},
    {0x2010, 0x2027}, {0x2030, 0x205E}, {0x2070, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3001, 0x3004}, {0x3008, 0x3020},
    {0x3030, 0x3030}, {0x303D, 0x303F}, {0x30FB, 0x30FB}, {0xE000, 0xF8FF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0x1F000, 0x1FAFF},
};

// Chinese characters, and the kana and bopomofo that are each a word alone.
constexpr Range32 kIdeographs[] = {
    {0x3005, 0x3007}, {0x3021, 0x3029}, {0x3038, 0x303B}, {0x3041, 0x309F}, {0x3105, 0x312F},
    {0x31A0, 0x31BF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x3FFFF},
};

// The order of the tests is part of the rule. The marks that can stand inside a word must be
// caught before the ASCII test and kAlone, which would both make them Alone: 0x2019, the curly
// apostrophe, also lies in kAlone's 0x2010-0x2027.
WordClass ClassOf(char32_t c) {
    if (c < 0x10000 && IsSpace(static_cast<char16_t>(c))) return WordClass::Space;
    if ((c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19)) return WordClass::Digit;
    if (c == '\'' || c == '.' || c == ':' || c == 0x2019 || c == 0x00B7 || c == 0x2027 || c == 0xFE13 ||
        c == 0xFE52 || c == 0xFE55 || c == 0xFF07 || c == 0xFF0E || c == 0xFF1A)
        return WordClass::Mid;
    // These join digits only, as in "1,000"; between letters a comma parts the words.
    if (c == ',' || c == ';' || c == 0x066C || c == 0xFE50 || c == 0xFE54 || c == 0xFF0C || c == 0xFF1B)
        return WordClass::MidNum;
    if (c < 0x80) {
        // The underscore counts as a letter, so a double click takes "my_note" whole.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        return letter ? WordClass::Letter : WordClass::Alone;
    }
    if ((c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
        (c >= 0x32D0 && c <= 0x32FE) || (c >= 0xFF66 && c <= 0xFF9F))
        return WordClass::Katakana;
    // Chinese characters get the same class as punctuation because they behave the same here:
    // SameWord never joins Alone to Alone, so a double click takes a single character.
    if (InTable(kIdeographs, std::size(kIdeographs), c) || InTable(kAlone, std::size(kAlone), c))
        return WordClass::Alone;
    return WordClass::Letter;  // the letters of every other script
}

// Letters and digits mix freely in a word, so "abc123" is one.
bool Letterish(WordClass k) { return k == WordClass::Letter || k == WordClass::Digit; }

// Whether `mid` between `left` and `right` keeps them one word ("don't", "3.14", "1,000").
bool MidJoins(char32_t mid, WordClass left, WordClass right) {
    const WordClass m = ClassOf(mid);
    if (m == WordClass::Mid) {
        // The marks that also join two digits. The colon is Mid but not among them: "a:b" is one
        // word, while "12:30" is two words with the colon between them. A letter on one side and a
        // digit on the other, as in "a.1", never join.
        const bool numLet = mid == '.' || mid == 0x2019 || mid == '\'' || mid == 0xFE52 || mid == 0xFF0E || mid == 0xFF07;
        if (left == WordClass::Letter && right == WordClass::Letter) return true;
        return numLet && left == WordClass::Digit && right == WordClass::Digit;
    }
    return m == WordClass::MidNum && left == WordClass::Digit && right == WordClass::Digit;
}

// Runs of letters and digits, of katakana and of spaces each hold together. Two characters of
// class Alone do not, though their classes are equal.
bool SameWord(WordClass a, WordClass b) {
    if (Letterish(a) && Letterish(b)) return true;
    return a == b && (a == WordClass::Katakana || a == WordClass::Space);
}

// ---- Direction

// Letters written from right to left.
constexpr Range32 kRightToLeft[] = {
    {0x05BE, 0x05BE},   {0x05C0, 0x05C0},   {0x05C3, 0x05C3},   {0x05C6, 0x05C6},   {0x05D0, 0x05FF},
    {0x0608, 0x0608},   {0x060B, 0x060B},   {0x060D, 0x060D},   {0x061B, 0x064A},   {0x066D, 0x066F},
    {0x0671, 0x06D5},   {0x06E5, 0x06E6},   {0x06EE, 0x06EF},   {0x06FA, 0x070D},   {0x070F, 0x0710},
    {0x0712, 0x072F},   {0x074D, 0x07A5},   {0x07B1, 0x07B1},   {0x07C0, 0x07EA},   {0x07F4, 0x07F5},
    {0x07FA, 0x07FA},   {0x0800, 0x0815},   {0x081A, 0x081A},   {0x0824, 0x0824},   {0x0828, 0x0828},
    {0x0830, 0x0858},   {0x085E, 0x08D2},   {0xFB1D, 0xFB1D},   {0xFB1F, 0xFB28},   {0xFB2A, 0xFD3D},
    {0xFD40, 0xFDFF},   {0xFE70, 0xFEFE},   {0x10800, 0x10FFF}, {0x1E800, 0x1EFFF},
};

// Letters written from left to right (besides ASCII's).
constexpr Range32 kLeftToRight[] = {
    {0x00AA, 0x00AA},   {0x00B5, 0x00B5},   {0x00BA, 0x00BA},   {0x00C0, 0x00D6},   {0x00D8, 0x00F6},
    {0x00F8, 0x02B8},   {0x02BB, 0x02C1},   {0x02D0, 0x02D1},   {0x02E0, 0x02E4},   {0x02EE, 0x02EE},
    {0x0370, 0x0373},   {0x0376, 0x037D},   {0x037F, 0x037F},   {0x0386, 0x0386},   {0x0388, 0x03F5},
    {0x03F7, 0x0482},   {0x048A, 0x058F},   {0x0900, 0x0FFF},   {0x1000, 0x167F},   {0x1681, 0x1FFF},
    {0x2C00, 0x2CE4},   {0x2CEB, 0x2DFF},   {0x3005, 0x3007},   {0x3021, 0x3029},   {0x3031, 0x3035},
    {0x3038, 0x303C},   {0x3041, 0x3096},   {0x309D, 0x309F},   {0x30A1, 0x30FA},   {0x30FC, 0x30FF},
    {0x3105, 0x312F},   {0x3131, 0x318E},   {0x3190, 0x31BF},   {0x31F0, 0x321C},   {0x3220, 0x324F},
    {0x3260, 0x327B},   {0x327F, 0x32B0},   {0x32C0, 0x32CB},   {0x32D0, 0x3376},   {0x337B, 0x33DD},
    {0x33E0, 0x33FE},   {0x3400, 0x4DBF},   {0x4E00, 0xA48C},   {0xA4D0, 0xA60C},   {0xA610, 0xA66E},
    {0xA680, 0xA69D},   {0xA6A0, 0xA6EF},   {0xA722, 0xA787},   {0xA789, 0xABFF},   {0xAC00, 0xD7FB},
    {0xE000, 0xF8FF},   {0xF900, 0xFAFF},   {0xFB00, 0xFB17},   {0xFF21, 0xFF3A},   {0xFF41, 0xFF5A},
    {0xFF66, 0xFFDC},   {0x10000, 0x107FF}, {0x11000, 0x1D35F}, {0x20000, 0x3FFFF},
};

// 1: right to left, -1: left to right, 0: neither.
int StrongDirection(char32_t c) {
    // Setting bit 0x20 turns an ASCII capital into its small letter ('A' 0x41 becomes 'a' 0x61),
    // so one range covers both cases. Digits, spaces and punctuation decide nothing.
    if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? -1 : 0;
    // Marks must go first: many lie inside the wide ranges of the tables below, such as
    // 0x0900-0x0FFF, and would otherwise decide a line's direction themselves.
    if (IsExtend(c)) return 0;
    if (InTable(kRightToLeft, std::size(kRightToLeft), c)) return 1;
    return InTable(kLeftToRight, std::size(kLeftToRight), c) ? -1 : 0;
}

}  // namespace

// ---- The rules ------------------------------------------------------------------------

bool StartsLine(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1; }

// True when '\n' is the only line break in the text. SetText and TakeText then take it as it is,
// and Replace needs no converted copy.
bool KeepsBreaks(std::u16string_view t) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16(u'\r'), ps = _mm_set1_epi16(static_cast<short>(0x2029));
    // Masking with 0xFFFE clears the lowest bit, so 0xFDD0 and 0xFDD1 both become 0xFDD0 and a
    // single comparison finds either.
    const __m128i frame = _mm_set1_epi16(static_cast<short>(0xFDD0)), low = _mm_set1_epi16(static_cast<short>(0xFFFE));
    auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, ps)),
                            _mm_cmpeq_epi16(_mm_and_si128(v, low), frame));  // FDD0 and FDD1
    };
    // 32 units a test: a note of 10 MiB is looked through twice at every load.
    for (; i + 32 <= t.size(); i += 32)
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(hits(i), hits(i + 8)), _mm_or_si128(hits(i + 16), hits(i + 24)))))
            return false;
    // What is left after the blocks of 32 goes by eights, and the rest one by one: 45 units are
    // tested as 32, 8 and 5.
    for (; i + 8 <= t.size(); i += 8)
        if (_mm_movemask_epi8(hits(i))) return false;
#else
    for (; i + 4 <= t.size(); i += 4) {
        std::uint64_t w;
        std::memcpy(&w, t.data() + i, sizeof w);
        if (HasUnit(w, u'\r') || HasUnit(w, 0x2029) || HasUnit(w, 0xFDD0) || HasUnit(w, 0xFDD1)) return false;
    }
#endif
    // StartsLine is true of '\n' as well, the one break that may stay, so it is let through first.
    for (; i < t.size(); ++i)
        if (t[i] != u'\n' && StartsLine(t[i])) return false;
    return true;
}

// Turns every break into a single '\n': "a\r\nb\rc" becomes "a\nb\nc". The result is never longer
// than the input, so the reserved room is enough.
std::u16string WithPlainBreaks(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;  // the '\n' follows
        out += StartsLine(c) ? u'\n' : c;
    }
    return out;
}

// ---- Partition --------------------------------------------------------------------------

Partition::Partition() : v_(1, 0) {}

// Takes the start of each run in ascending order, followed by the end of the last run. The entries
// are kept with a gap among them, and a shift of all the entries after step_ can wait in
// stepDelta_ instead of being written into each. Here the gap is empty and nothing waits.
void Partition::Assign(std::vector<int> starts) {
    if (starts.empty()) starts.push_back(0);
    v_ = std::move(starts);
    size_ = static_cast<int>(v_.size());
    gapStart_ = size_;
    gapLength_ = 0;
    step_ = size_ - 1;
    stepDelta_ = 0;
}

// The entry as it lies in memory, with the gap skipped. It lacks the waiting shift, so other code
// should ask Start.
int Partition::Stored(int i) const { return v_[static_cast<std::size_t>(i < gapStart_ ? i : i + gapLength_)]; }

// Entries after step_ are stored short by stepDelta_. With starts 0, 10, 20, 30 and a Shift(1, 5),
// the stored values stay as they are, step_ is 1, and Start(2) gives 20 + 5 = 25.
int Partition::Start(int i) const { return Stored(i) + (i > step_ ? stepDelta_ : 0); }

// The run that holds `pos`: the last one that starts at or before it. Where empty runs share a
// start, that is the last of them.
int Partition::Find(int pos) const {
    // The first start after `pos`, by halving.
    int lo = 0, hi = size_;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (Start(mid) <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A position before the first start gives the first run, and one at or past the end gives the
    // last, since the closing entry is no run of its own.
    return std::clamp(lo - 1, 0, std::max(0, Count() - 1));
}

// Makes entry `i` the first one after the gap. Only the entries between the old place and the new
// are moved, so edits close together cost little.
void Partition::MoveGap(int i) {
    if (i < gapStart_) {
        // The entries move up into a place that may overlap their own, so they must be copied from
        // the last to the first; the other direction needs the opposite order.
        std::move_backward(v_.begin() + i, v_.begin() + gapStart_, v_.begin() + gapStart_ + gapLength_);
    } else if (i > gapStart_) {
        std::move(v_.begin() + gapStart_ + gapLength_, v_.begin() + i + gapLength_, v_.begin() + gapStart_);
    }
    gapStart_ = i;
}

// Changes stored values directly. `from` and `to` count entries without the gap, so the part
// behind it needs gapLength_ added.
void Partition::AddTo(int from, int to, int delta) {
    // The entries [from, to), on either side of the gap.
    for (int i = from; i < std::min(to, gapStart_); ++i) v_[static_cast<std::size_t>(i)] += delta;
    for (int i = std::max(from, gapStart_); i < to; ++i) v_[static_cast<std::size_t>(i + gapLength_)] += delta;
}

// Moves the border between settled and waiting entries without changing any Start. Going forward,
// the entries passed over get the shift written in; going back, they have it taken off again,
// because Start will now add it. With step_ 1 and a shift of 5 waiting, MoveStep(2) makes a stored
// 20 into 25.
void Partition::MoveStep(int i) {
    if (stepDelta_ != 0) {
        if (i > step_)
            AddTo(step_ + 1, i + 1, stepDelta_);
        else if (i < step_)
            AddTo(i + 1, step_ + 1, -stepDelta_);
    }
    step_ = i;
    if (step_ >= size_ - 1) stepDelta_ = 0;  // nothing after it waits
}

// Makes `run` longer by `delta`, so that each later start moves. Repeated shifts of the same run,
// as in typing on one line, only change stepDelta_, however many entries follow.
void Partition::Shift(int run, int delta) {
    // The last entry is the end and has nothing after it to move.
    if (delta == 0 || run >= size_ - 1) return;
    MoveStep(run);
    stepDelta_ += delta;
}

void Partition::Reserve(int n) {
    if (gapLength_ >= n) return;
    // Asks for an eighth of the entries, or at least 16, beyond the need, so that a series of
    // small inserts does not move the whole array each time.
    const int more = n - gapLength_ + std::max(size_ / 8, 16);
    v_.insert(v_.begin() + gapStart_, static_cast<std::size_t>(more), 0);
    gapLength_ += more;
}

// Writes out the real starts in one pass: the entries on both sides of the gap, then the waiting
// shift added to those after step_.
void Partition::CopyStarts(std::vector<int>& out) const {
    out.resize(static_cast<std::size_t>(size_));
    std::copy(v_.begin(), v_.begin() + gapStart_, out.begin());
    std::copy(v_.begin() + gapStart_ + gapLength_, v_.end(), out.begin() + gapStart_);
    for (int i = step_ + 1; i < size_; ++i) out[static_cast<std::size_t>(i)] += stepDelta_;
}

// Puts `n` starts before entry `i`. They are true positions, already counted in the changed text,
// so a shift for the same edit has to be made before this call, not after.
void Partition::Insert(int i, const int* starts, int n) {
    if (n <= 0) return;
    MoveGap(i);
    Reserve(n);
    // Entries that land after step_ will have stepDelta_ added by Start, so it is taken off first:
    // with 5 waiting, a start of 22 is stored as 17.
    const bool waiting = i > step_;
    for (int k = 0; k < n; ++k) v_[static_cast<std::size_t>(gapStart_ + k)] = starts[k] - (waiting ? stepDelta_ : 0);
    gapStart_ += n;
    gapLength_ -= n;
    size_ += n;
    // The new entries went in at or before step_, which must move with its own entry; otherwise
    // entries already settled would be shifted twice.
    if (!waiting) step_ += n;
}

// The entries are not cleared: the gap is moved to them and widened over them.
void Partition::Erase(int i, int n) {
    if (n <= 0) return;
    MoveGap(i);
    gapLength_ += n;
    size_ -= n;
    // If step_ itself was erased, it falls back to the entry before the erased ones. Those after
    // were waiting beyond it and must go on waiting.
    if (step_ >= i + n)
        step_ -= n;
    else if (step_ >= i)
        step_ = i - 1;
    if (step_ >= size_ - 1) stepDelta_ = 0;  // nothing after it waits
}

// ---- RowIndex ---------------------------------------------------------------------------

void RowIndex::Reset(std::vector<int> rows) {
    // The rows become where each piece's rows start, in place.
    rows.push_back(0);  // becomes the end
    int sum = 0;
    // The exchange writes the running sum into the entry and hands back the row count that stood
    // there. Rows {1, 3, 2} with the added 0 become {0, 1, 4, 6}. A count below 1 is taken as 1,
    // so every piece has at least one row.
    for (int& r : rows) sum += std::max(1, std::exchange(r, sum));
    rows_.Assign(std::move(rows));
}

void RowIndex::Set(int piece, int rows) {
    rows = std::max(1, rows);
    // A piece that keeps its number of rows costs nothing; otherwise the starts after it move by
    // the difference.
    if (const int delta = rows - Rows(piece)) rows_.Shift(piece, delta);
}

// Replaces the rows of `removed` pieces from `first` on. With rows {1, 3, 2} the starts are 0, 1,
// 4, 6. Replace(1, 2, {4, 1, 1}) merges the last two into one piece (0, 1, 6), makes it one row
// longer (0, 1, 7) and cuts it at 5 and 6, which gives 0, 1, 5, 6, 7.
void RowIndex::Replace(int first, int removed, const std::vector<int>& rows) {
    if (removed <= 0) return;
    const int start = rows_.Start(first);
    const int oldRows = rows_.Start(first + removed) - start;
    int newRows = 0;
    for (int r : rows) newRows += std::max(1, r);
    // One piece for all that go, the size of all that come; then cut.
    rows_.Erase(first + 1, removed - 1);
    // The shift comes before the cuts go in, since those are already positions in the new rows and
    // must not move with the ones after.
    rows_.Shift(first, newRows - oldRows);
    if (rows.empty()) {
        // The merged piece now has no rows, so its start equals the next one and either may go.
        // For the first piece the entry after it goes, which keeps entry 0. The only piece there
        // is stays.
        if (rows_.Count() > 1) rows_.Erase(first > 0 ? first : 1, 1);
        return;
    }
    std::vector<int> cuts;
    cuts.reserve(rows.size());
    int at = start;
    // The last piece gets no cut: it ends where the merged piece ends.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) cuts.push_back(at += std::max(1, rows[i]));
    rows_.Insert(first + 1, cuts.data(), static_cast<int>(cuts.size()));
}

// ---- The text --------------------------------------------------------------------------

TextDocument::TextDocument() {
    // An empty document still has one line and one piece, each with a start at 0 and an end at 0,
    // so lookups always find one.
    lines_.Assign({0, 0});
    pieces_.Assign({0, 0});
}

TextDocument::~TextDocument() = default;

void TextDocument::SetText(std::u16string_view text) { Adopt(KeepsBreaks(text) ? Copy16(text) : WithPlainBreaks(text)); }

// A text with plain breaks is moved in without a copy; only one that needs its breaks changed is
// built anew.
void TextDocument::TakeText(std::u16string&& text) {
    if (KeepsBreaks(text))
        Adopt(std::move(text));
    else
        Adopt(WithPlainBreaks(text));
}

void TextDocument::Adopt(std::u16string text) {
    // Where the lines and pieces start, before anything changes: a text too
    // big for the memory left leaves the document as it was.
    const char16_t* d = text.data();
    const int n = static_cast<int>(text.size());
    std::vector<int> lines{0};
    bool longLines = false;
    for (int start = 0;;) {
        const int nl = FindNewline(d, start, n);
        // `nl - start` is the line's length without its break. If no line is too long, the pieces
        // are simply the lines and the second pass is skipped.
        longLines = longLines || nl - start > kLongestPiece;
        if (nl >= n) break;
        lines.push_back(start = nl + 1);
    }
    // The closing entry, the end of the text. A text that ends in '\n' has its last line start
    // there too, so "a\n" gives 0, 2, 2: two lines, the second one empty.
    lines.push_back(n);
    std::vector<int> pieces;
    if (!longLines) {
        pieces = lines;
    } else {
        pieces.reserve(lines.size() + static_cast<std::size_t>(n / (kPieceSize / 2)));
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            // The end leaves out the line's '\n'. The last line has none and runs to the end of
            // the text.
            const int start = lines[i], end = i + 2 < lines.size() ? lines[i + 1] - 1 : n;
            pieces.push_back(start);
            // Cuts until what is left is no longer than kLongestPiece. SoftCut moves on by at
            // least one unit each time, so the loop ends.
            for (int p = start; end - p > kLongestPiece;) pieces.push_back(p = SoftCut(d, p, end));
        }
        pieces.push_back(n);
    }

    Change c;
    // The old counts must be read before the partitions are replaced; the listener learns from
    // them how much goes.
    c.removedPieces = PieceCount();
    c.removedLines = LineCount();
    c.whole = true;
    buf_ = std::move(text);  // the old text goes now, not with the next load
    size_ = n;
    // The buffer is exactly the text, with an empty gap at its end; the first insertion makes room
    // through Grow.
    gapStart_ = size_;
    gapLength_ = 0;
    pieces_.Assign(std::move(pieces));
    lines_.Assign(std::move(lines));
    // A new text starts a new history and counts as saved. The old steps hold positions in the old
    // text and could not be applied to this one.
    steps_.clear();
    done_ = saved_ = 0;
    runOpen_ = false;
    c.addedPieces = PieceCount();
    c.addedLines = LineCount();
    // Told last, when text, lines, pieces and history agree, so the listener may read the
    // document.
    if (listener_) listener_(c);
}

// Copies in at most two parts, before and after the gap, and leaves the gap where it is. `out`
// must have room for the units of the clamped range; no closing zero is written.
void TextDocument::CopyTo(int from, int to, char16_t* out) const {
    from = std::clamp(from, 0, size_);
    to = std::clamp(to, from, size_);
    const char16_t* d = buf_.data();
    if (from < gapStart_) {
        const int n = std::min(to, gapStart_) - from;
        std::memcpy(out, d + from, static_cast<std::size_t>(n) * sizeof(char16_t));
        out += n;
        from += n;
    }
    if (from < to) std::memcpy(out, d + from + gapLength_, static_cast<std::size_t>(to - from) * sizeof(char16_t));
}

std::u16string TextDocument::Slice(int from, int to) const {
    from = std::clamp(from, 0, size_);
    to = std::clamp(to, from, size_);
    // Appended span by span: a long line is not filled with zeros first.
    std::u16string out;
    out.reserve(static_cast<std::size_t>(to - from));
    const char16_t* d = buf_.data();
    if (from < gapStart_) out.append(d + from, static_cast<std::size_t>(std::min(to, gapStart_) - from));
    if (to > gapStart_) {
        const int at = std::max(from, gapStart_);
        out.append(d + at + gapLength_, static_cast<std::size_t>(to - at));
    }
    return out;
}

// A view of the range in one stretch, without a copy. It may move the gap though the method is
// const, so an earlier view may no longer show its text after another Range, and an edit ends a
// view too.
std::u16string_view TextDocument::Range(int from, int to) const {
    from = std::clamp(from, 0, size_);
    to = std::clamp(to, from, size_);
    // Only a gap strictly inside the range is in the way. With the gap at 10, the range 2 to 12
    // has 8 units before it and 2 after, so the gap moves to 12.
    if (gapLength_ > 0 && from < gapStart_ && to > gapStart_) {
        // The gap goes to whichever end of the range is nearer.
        MoveGap(gapStart_ - from < to - gapStart_ ? from : to);
    }
    const int at = to <= gapStart_ ? from : from + gapLength_;
    return std::u16string_view(buf_.data() + at, static_cast<std::size_t>(to - from));
}

// The text between the old place and the new slides across the gap. The two areas may overlap,
// hence memmove. What stays in the gap is left over and is no part of the text.
void TextDocument::MoveGap(int pos) const {
    char16_t* d = buf_.data();
    if (pos < gapStart_)
        std::memmove(d + pos + gapLength_, d + pos, static_cast<std::size_t>(gapStart_ - pos) * sizeof(char16_t));
    else if (pos > gapStart_)
        std::memmove(d + gapStart_, d + gapStart_ + gapLength_, static_cast<std::size_t>(pos - gapStart_) * sizeof(char16_t));
    gapStart_ = pos;
}

// Builds the larger buffer beside the old one and swaps them at the end, so a failed allocation
// leaves the text untouched. The gap keeps its place, so line and piece starts stay right.
void TextDocument::Grow(int needed) {
    if (gapLength_ >= needed) return;
    // Room for a good deal of typing before the next move of the whole text.
    const int gap = needed + std::max(size_ / 16, 4096);
    const std::size_t total = static_cast<std::size_t>(size_) + static_cast<std::size_t>(gap);
    std::u16string fresh;
    fresh.reserve(total);
    fresh.append(buf_, 0, static_cast<std::size_t>(gapStart_));
    fresh.append(static_cast<std::size_t>(gap), u'\0');
    fresh.append(buf_, static_cast<std::size_t>(gapStart_ + gapLength_), std::u16string::npos);
    buf_.swap(fresh);
    gapLength_ = gap;
}

// The end leaves out the '\n', except on the last line, which has none. The break itself is
// therefore at LineEnd for each line but the last.
int TextDocument::LineEnd(int line) const {
    if (line + 1 >= LineCount()) return size_;
    return LineStart(line + 1) - 1;
}

int TextDocument::PieceEnd(int piece) const {
    if (piece + 1 >= PieceCount()) return size_;
    const int next = PieceStart(piece + 1);
    // A piece that ends its line leaves out the '\n', as LineEnd does. A piece cut inside a long
    // line has no break to leave out and ends right where the next begins.
    return At(next - 1) == u'\n' ? next - 1 : next;
}

bool TextDocument::PieceStartsLine(int piece) const {
    const int s = PieceStart(piece);
    return s == 0 || At(s - 1) == u'\n';
}

void TextDocument::PieceStarts(std::vector<int>& out) const {
    pieces_.CopyStarts(out);
    out.pop_back();  // the end
}

// ---- Pieces ---------------------------------------------------------------------------------

// Appends where the pieces of [from, to) after `from` start: after each '\n'
// (at `to` itself only when `to` is the end of the text: `toEnd`), and
// inside a line longer than kLongestPiece.
void TextDocument::Segment(int from, int to, bool toEnd, std::vector<int>& pieces) const {
    // Range moves the gap out of the way, so `d` can be read straight through. It stays good for
    // the whole method because nothing below moves the gap.
    const char16_t* d = Range(from, to).data();  // d[i - from] is the text at i
    auto find = [&](int start) { return from + FindNewline(d, start - from, to - from); };
    for (int start = from;;) {
        const int nl = find(start);
        for (int s = start; nl - s > kLongestPiece;) {
            s = from + SoftCut(d, s - from, nl - from);
            pieces.push_back(s);
        }
        if (nl >= to) return;
        start = nl + 1;
        // A start at `to` inside the text is the next piece's and already in the partition. Only
        // at the end of the text must the empty last line get its own.
        if (start < to || toEnd) pieces.push_back(start);
        if (start >= to) return;
    }
}

// Where a piece of a long line that starts at `from` ends (`end`: the line's).
int TextDocument::SoftCut(const char16_t* d, int from, int end) const {
    // Never inside a character: not between a pair, not before a mark, not after a joiner.
    auto clean = [&](int p) {
        // Looks at the units on both sides of `p`, so `p` must be greater than 0.
        if (IsLow(d[p]) || d[p - 1] == kZwj) return false;
        char32_t c = d[p];
        // A pair is put together before the test because some marks, such as the emoji skin tones
        // at 0x1F3FB-0x1F3FF, lie above 0xFFFF.
        if (IsHigh(d[p]) && p + 1 < end && IsLow(d[p + 1])) c = 0x10000 + ((c - 0xD800) << 10) + (d[p + 1] - 0xDC00);
        return !IsExtend(c) && c != kZwj;
    };
    // Looks back from the full size to half of it for a place where a line may wrap, so that
    // pieces do not become very small for the sake of a good cut.
    int cut = std::min(end, from + kPieceSize);
    for (int i = cut; i > from + kPieceSize / 2; --i)
        if (BreaksAfter(d[i - 1]) && clean(i)) return i;
    // No place to wrap: any character's edge near the limit.
    while (cut > from + 1 && !clean(cut)) --cut;
    // Even in an endless run of marks this is at least from + 1, so the loops that call it always
    // move on.
    return cut;
}

// ---- Edits ------------------------------------------------------------------------------

TextDocument::Change TextDocument::Apply(int from, int to, std::u16string_view with, std::u16string_view removed) {
    // The one place where an edit changes text, lines and pieces together; Replace, Undo and Redo
    // all come through here. The range must already be in order and inside the text, and `with`
    // must have plain breaks. Everything that depends on the old positions is read first, since
    // the steps below move them.
    const int count = PieceCount();
    // All of the pieces from `pa` to `pb` are cut anew, the region from the start of the first to
    // the end of the last, even where the edit touches only a part of them.
    const int pa = PieceOf(from), pb = PieceOf(to);
    const bool pbLast = pb + 1 == count;
    const int regionStart = PieceStart(pa);
    const int regionEnd = pbLast ? size_ : PieceStart(pb + 1);
    const int la = LineOf(from), lb = LineOf(to);
    const int n = static_cast<int>(with.size());
    const int delta = n - (to - from);

    // All the memory the change takes, first: one that fails for want of it
    // leaves the text as it was.
    if (gapLength_ + (to - from) < n) Grow(n - (to - from));
    std::vector<int> fresh;  // the lines that `with` starts
    for (int i = 0; i < n; ++i)
        if (with[static_cast<std::size_t>(i)] == u'\n') fresh.push_back(from + i + 1);
    std::vector<int> starts{regionStart};
    // An estimate of the starts Segment will add. The same number is reserved in pieces_, so that
    // its Insert finds the room ready.
    starts.reserve(fresh.size() + 3 + static_cast<std::size_t>((regionEnd - regionStart + delta) / (kPieceSize / 2)));
    lines_.Reserve(static_cast<int>(fresh.size()));
    pieces_.Reserve(static_cast<int>(starts.capacity()));

    // The text: out at the gap, in at the gap.
    MoveGap(from);
    // The gap stands at `from`, right before the text to remove, so widening it takes that text
    // out without a copy.
    gapLength_ += to - from;
    size_ -= to - from;
    if (n > 0) std::memcpy(buf_.data() + gapStart_, with.data(), static_cast<std::size_t>(n) * sizeof(char16_t));
    gapStart_ += n;
    gapLength_ -= n;
    size_ += n;

    // The lines: those that started inside [from, to) go, those in `with` come.
    lines_.Erase(la + 1, lb - la);
    // The order is erase, shift, insert. In "ab\ncd\nef" the line starts are 0, 3, 6 and the end
    // is 8. Replacing 1 to 4 with "X\n" erases the 3, shifts the rest by -1 to 5 and 7, then
    // inserts 3: the starts 0, 3, 5 of "aX\nd\nef".
    lines_.Shift(la, delta);
    lines_.Insert(la + 1, fresh.data(), static_cast<int>(fresh.size()));

    // The pieces the change touched are cut again.
    const int regionEndNew = regionEnd + delta;
    Segment(regionStart, regionEndNew, pbLast, starts);
    // An empty piece stands only for an empty line of its own: one left at
    // the start of a cut line goes to the piece before, one left where a
    // line was taken out goes altogether.
    const bool firstEmpty = regionStart == regionEndNew || At(regionStart) == u'\n';
    // The text before the region does not end a line, so the first piece is the later part of a
    // long line that was cut.
    const bool soft = regionStart > 0 && At(regionStart - 1) != u'\n';
    // If all the text of such a later part is deleted, its line's '\n' comes first in the region,
    // and the piece would show as an empty line that is not there. The first piece of the document
    // is never dropped.
    const bool dropFirst = pa > 0 && firstEmpty && (soft || (regionStart == regionEndNew && !pbLast));
    pieces_.Erase(pa + 1, pb - pa);
    pieces_.Shift(pa, delta);
    if (dropFirst) {
        // Without the start of `pa`, the piece before it reaches to the next start. starts[0] is
        // that dropped start, so it is left out in both branches.
        pieces_.Erase(pa, 1);
        pieces_.Insert(pa, starts.data() + 1, static_cast<int>(starts.size()) - 1);
    } else {
        pieces_.Insert(pa + 1, starts.data() + 1, static_cast<int>(starts.size()) - 1);
    }

    Change c;
    c.at = from;
    // These are views, not copies: the strings behind them must live until the listener has
    // returned.
    c.removed = removed;
    c.inserted = with;
    c.firstPiece = pa;
    c.removedPieces = pb - pa + 1;
    c.addedPieces = static_cast<int>(starts.size()) - (dropFirst ? 1 : 0);
    c.firstLine = la;
    // The line where the edit starts counts as both removed and added, so a change inside one line
    // gives 1 and 1.
    c.removedLines = lb - la + 1;
    c.addedLines = static_cast<int>(fresh.size()) + 1;
    return c;
}

int TextDocument::Replace(int from, int to, std::u16string_view text, EditKind kind, Selection before) {
    std::u16string plain;
    // Breaks are made plain first, so the history, the returned position and the text count the
    // same units.
    if (!KeepsBreaks(text)) {
        plain = WithPlainBreaks(text);
        text = plain;
    }
    from = std::clamp(from, 0, size_);
    to = std::clamp(to, from, size_);
    // Noted before the ends move. An insertion inside a surrogate pair goes before the pair and
    // removes nothing, whereas a range that cuts a pair grows to take all of it.
    const bool insertion = from == to;
    if (SplitsPair(from)) --from;
    if (insertion)
        to = from;
    else if (SplitsPair(to))
        ++to;
    if (from == to && text.empty()) return from;

    // A new edit after an undo drops the steps that could have been redone. If the saved text lay
    // among them (saved_ 5, done_ 3), no undo or redo leads to it any more.
    if (done_ < steps_.size()) {
        steps_.resize(done_);
        if (saved_ != kNoSavePoint && saved_ > done_) saved_ = kNoSavePoint;
    }
    // Typing and deleting in a row undo as one, back to the last save at most.
    Step* join = nullptr;
    // No step is joined across the save point: the joined step would contain it, and undo could no
    // longer stop at the saved text.
    if (runOpen_ && !steps_.empty() && done_ != saved_) {
        Step& last = steps_.back();
        // Typing joins only if it goes on exactly where the last typed text ended and replaces
        // nothing. Deleting joins if it touches the place of the last deletion on either side.
        if (kind == EditKind::Typing && last.kind == kind && insertion &&
            from == last.at + static_cast<int>(last.inserted.size()))
            join = &last;
        else if (kind == EditKind::Deleting && last.kind == kind && text.empty() && last.inserted.empty() &&
                 (to == last.at || from == last.at))
            join = &last;
    }
    // The undo step is made ready before the text changes, and goes into
    // the history (without taking memory) once it has.
    std::u16string removed = Slice(from, to);
    Step step;
    // Joining needs room only in the string that will grow. With the room taken here, the history
    // can be brought up to date after Apply without a failure that would leave it behind the text.
    if (join) {
        if (kind == EditKind::Typing)
            join->inserted.reserve(join->inserted.size() + text.size());
        else
            join->removed.reserve(join->removed.size() + removed.size());
    } else {
        step = {from, std::move(removed), std::u16string(text), before, kind};
        steps_.reserve(steps_.size() + 1);
    }
    // For a new step the removed text has already been moved into `step`, so the view has to come
    // from there.
    Change c = Apply(from, to, text, join ? std::u16string_view(removed) : std::u16string_view(step.removed));
    if (join) {
        if (kind == EditKind::Typing) {
            join->inserted += text;
        } else if (to == join->at) {
            // Backspace goes to the left, so what it removes belongs in front. In "abc", removing
            // "c" and then "b" gives "bc" at 1. The Delete key stays in place, and its text goes
            // to the end.
            join->removed.insert(0, removed);
            join->at = from;
        } else {
            join->removed += removed;
        }
    } else {
        steps_.push_back(std::move(step));
        done_ = steps_.size();
        // The string has moved into the history with its step, and a short string takes its
        // characters along, so the view must be taken again.
        c.removed = steps_.back().removed;
    }
    // Only these two kinds can be continued by the next edit. Undo, Redo and a new text close the
    // run too.
    runOpen_ = kind == EditKind::Typing || kind == EditKind::Deleting;
    if (listener_) listener_(c);
    // The position right after the new text. It is counted from `from` as adjusted above, which
    // may be one less than the caller gave.
    return from + static_cast<int>(text.size());
}

std::optional<TextDocument::Selection> TextDocument::Undo() {
    if (!CanUndo()) return std::nullopt;
    const Step& s = steps_[done_ - 1];
    // The reverse edit: what was inserted goes, what was removed comes back. done_ changes only
    // afterwards, so if Apply fails for want of memory, the place in the history still fits the
    // text.
    const Change c = Apply(s.at, s.at + static_cast<int>(s.inserted.size()), s.removed, s.inserted);
    --done_;
    runOpen_ = false;
    if (listener_) listener_(c);
    return s.before;
}

std::optional<TextDocument::Selection> TextDocument::Redo() {
    if (!CanRedo()) return std::nullopt;
    // The step after the last one done. It is still there because only a new edit or a new text
    // drops undone steps.
    const Step& s = steps_[done_];
    const Change c = Apply(s.at, s.at + static_cast<int>(s.removed.size()), s.inserted, s.removed);
    ++done_;
    runOpen_ = false;
    if (listener_) listener_(c);
    const int end = s.at + static_cast<int>(s.inserted.size());
    return Selection{end, end};
}

// Unmodified means that the present point in the history is the saved one, so undoing past it and
// redoing back to it reaches the saved state again.
void TextDocument::SetModified(bool modified) { saved_ = modified ? kNoSavePoint : done_; }

// ---- Positions --------------------------------------------------------------------------

bool TextDocument::SplitsPair(int pos) const { return pos > 0 && pos < size_ && IsHigh(At(pos - 1)) && IsLow(At(pos)); }

// Puts a surrogate pair together: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Half a
// pair alone comes back as it is. `pos` must be before the end of the text.
char32_t TextDocument::CodePointAt(int pos) const {
    const char16_t c = At(pos);
    if (IsHigh(c) && pos + 1 < size_) {
        const char16_t d = At(pos + 1);
        if (IsLow(d)) return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (d - 0xDC00);
    }
    return c;
}

int TextDocument::CodePointEnd(int pos) const {
    return pos + 1 < size_ && IsHigh(At(pos)) && IsLow(At(pos + 1)) ? pos + 2 : pos + 1;
}

// The end of the character as a person sees it, which may take many code points. A '\n' is always
// a character alone, and no mark after it joins it.
int TextDocument::NextPosition(int pos) const {
    pos = std::clamp(pos, 0, size_);
    if (pos >= size_) return size_;
    if (At(pos) == u'\n') return pos + 1;
    char32_t c = CodePointAt(pos);
    int p = CodePointEnd(pos);
    int regional = IsRegional(c) ? 1 : 0;
    while (p < size_) {
        const char32_t d = CodePointAt(p);
        if (d == u'\n') break;
        // `c` is the code point just before `d`, so an emoji after a joiner is taken in, and the
        // next joiner can continue the sequence. A regional letter joins only while exactly one
        // has been counted, so four in a row are two flags.
        const bool joins = IsExtend(d) || d == kZwj || (c == kZwj && IsPictographic(d)) ||
                           (regional == 1 && IsRegional(d)) || JamoJoin(c, d);
        if (!joins) break;
        if (IsRegional(d)) ++regional;
        c = d;
        p = CodePointEnd(p);
    }
    return p;
}

int TextDocument::PreviousPosition(int pos) const {
    pos = std::clamp(pos, 0, size_);
    if (pos == 0) return 0;
    const char16_t c = At(pos - 1);
    if (c == u'\n') return pos - 1;
    // Most characters stand alone: nothing before them joins them.
    if (!IsHigh(c) && !IsLow(c) && c != kZwj && !IsExtend(c) && JamoOf(c) == Jamo::None && (pos < 2 || At(pos - 2) != kZwj))
        return pos - 1;
    // From a place shortly before where a character surely starts, forward.
    int p = std::max(LineStartAt(pos - 1), pos - 32);
    if (SplitsPair(p)) --p;
    // Goes forward by whole characters until one reaches `pos`; its start is the answer. A `pos`
    // inside a character thus gives that character's own start.
    for (;;) {
        const int next = NextPosition(p);
        if (next >= pos) return p;
        p = next;
    }
}

// Goes back by one code point, not a whole character: after a letter with a combining mark it
// stops between the two, where PreviousPosition would go before the letter.
int TextDocument::PreviousCodePoint(int pos) const {
    pos = std::clamp(pos, 0, size_);
    if (pos == 0) return 0;
    return SplitsPair(pos - 1) ? pos - 2 : pos - 1;
}

int TextDocument::NextWordStart(int pos) const {
    pos = std::clamp(pos, 0, size_);
    if (pos >= size_) return size_;
    const int end = LineEndAt(pos);
    if (pos >= end) return pos + 1;  // over the line break
    // A run of separators is a stop of its own, and spaces after either kind of run are passed
    // over. In "foo, bar" the stops from 0 are 3, before the comma, and then 5, before "bar".
    if (IsSeparator(At(pos))) {
        while (++pos < end && IsSeparator(At(pos))) {
        }
    } else {
        while (pos < end && !IsSpace(At(pos)) && !IsSeparator(At(pos))) ++pos;
    }
    while (pos < end && IsSpace(At(pos))) ++pos;
    return pos;
}

int TextDocument::PreviousWordStart(int pos) const {
    pos = std::clamp(pos, 0, size_);
    if (pos == 0) return 0;
    const int start = LineStartAt(pos);
    if (pos <= start) return pos - 1;  // to the end of the line before
    while (pos > start && IsSpace(At(pos - 1))) --pos;
    // The spaces come first here, so the stop is at the start of a run and not after it. In "foo,
    // bar" the stops from the end are 5, 3 and 0.
    if (pos > start && IsSeparator(At(pos - 1))) {
        while (--pos > start && IsSeparator(At(pos - 1))) {
        }
    } else {
        while (pos > start && !IsSpace(At(pos - 1)) && !IsSeparator(At(pos - 1))) --pos;
    }
    return pos;
}

TextDocument::Span TextDocument::WordAt(int pos) const {
    pos = std::clamp(pos, 0, size_);
    const int line = LineOf(pos);
    const int ls = LineStart(line), le = LineEnd(line);
    if (ls == le) return {pos, pos};
    // A click past the end of the line takes its last character.
    if (pos >= le) pos = le - 1;
    // The character at `pos`, whole.
    int to = NextPosition(pos);
    // Going to the end of the character and back gives its start even when `pos` lies inside it.
    int from = PreviousPosition(to);
    if (from > pos) from = pos;
    auto classAt = [&](int p) { return ClassOf(CodePointAt(p)); };
    WordClass left = classAt(from), right = left;
    if (left == WordClass::Mid || left == WordClass::MidNum) {
        // Punctuation inside a word ("don't") is of the word.
        if (from == ls || to == le) return {from, to};
        const int before = PreviousPosition(from);
        // A click on the mark itself takes both neighbours or neither: on the apostrophe of
        // "don't" the span begins as "n't" and then grows to both sides.
        if (!MidJoins(CodePointAt(from), classAt(before), classAt(to))) return {from, to};
        left = classAt(before);
        from = before;
        right = classAt(to);
        to = NextPosition(to);
    } else if (left == WordClass::Alone) {
        return {from, to};
    }
    // Out to either side for as long as the word goes on; `left` and
    // `right` are the classes of its first and last character.
    while (from > ls) {
        const int p = PreviousPosition(from);
        const WordClass a = classAt(p);
        if (SameWord(a, left)) {
            from = p;
            left = a;
            continue;
        }
        // The character before does not belong by itself, but a mark with a fitting character
        // beyond it does. In "3.14", going left from the "1", the "." is passed because "3" is a
        // digit too, and both are taken at once.
        if (p > ls && Letterish(left)) {
            const int q = PreviousPosition(p);
            if (MidJoins(CodePointAt(p), classAt(q), left)) {
                from = q;
                left = classAt(q);
                continue;
            }
        }
        break;
    }
    while (to < le) {
        const WordClass b = classAt(to);
        const int next = NextPosition(to);
        if (SameWord(right, b)) {
            to = next;
            right = b;
            continue;
        }
        // Needs a character after the mark on the same line, so the full stop that ends a sentence
        // is not taken with its word.
        if (next < le && Letterish(right) && MidJoins(CodePointAt(to), right, classAt(next))) {
            right = classAt(next);
            to = NextPosition(next);
            continue;
        }
        break;
    }
    return {from, to};
}

TextDocument::Span TextDocument::LineAt(int pos) const {
    const int line = LineOf(std::clamp(pos, 0, size_));
    const int end = LineEnd(line);
    // The span takes in the line's '\n', so deleting it removes the whole line. The last line has
    // no break to take.
    return {LineStart(line), line + 1 < LineCount() ? end + 1 : end};
}

bool TextDocument::RightToLeft(int line) const {
    // Only the first kLongestPiece units are looked at, so a huge line of digits or signs is not
    // read to its end.
    const int from = LineStart(line), to = std::min(LineEnd(line), from + kLongestPiece);
    // The first letter with a direction decides. In a line with "123" and then Hebrew, the digits
    // and the space give 0 and the first Hebrew letter gives 1, so it runs from right to left. A
    // line without such a letter runs from left to right.
    for (int p = from; p < to; p = CodePointEnd(p))
        if (const int d = StrongDirection(CodePointAt(p))) return d > 0;
    return false;
}

}  // namespace layer
