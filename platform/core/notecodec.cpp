// A note file's bytes <-> its text: byte-order marks, strict UTF-8 and
// UTF-16, Big5 (code page 950), line-break styles, and the rule that an
// unchanged note keeps its bytes. One detection decides how bytes are read,
// for the load and for the check of what a save writes.

#include "platform/notefile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace notefile {

void (*AdviseBigBuffer)(void* data, std::size_t bytes) = nullptr;
bool (*TakeReadAhead)(const String& path, FileBytes& bytes, Decoded& decoded) = nullptr;

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEBom = "\xFF\xFE";
constexpr std::string_view kUtf16BEBom = "\xFE\xFF";

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decoded text is written a piece at a time into a small buffer and appended
// from there: the text's own buffer is only ever written once, never filled
// with zeros first (for a big note, filling fresh memory is most of the
// decode).
class TextOut {
public:
    // Flush() before the text is used.
    explicit TextOut(std::u16string& text) : text_(text) {}
    // Room for at least 64 more units.
    void Room() {
        if (n_ > kSize - 64) [[unlikely]] Flush();
    }
    void Put(char16_t c) { buf_[n_++] = c; }
    char16_t* Take(std::size_t units) {
        char16_t* at = buf_ + n_;
        n_ += units;
        return at;
    }
    void Flush() {
        text_.append(buf_, n_);
        n_ = 0;
    }

private:
    static constexpr std::size_t kSize = 4096;
    std::u16string& text_;
    char16_t buf_[kSize];
    std::size_t n_ = 0;
};

// A buffer that big ones are reserved as, with the system told first.
void ReserveBig(std::u16string& text, std::size_t units) {
    text.reserve(units);
    if (AdviseBigBuffer) AdviseBigBuffer(text.data(), units * sizeof(char16_t));
}

// Whether the eight bytes at `p` are all ASCII, and whether one is zero.
bool AsciiWord(const char* p, bool& hasZero) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    hasZero = ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
    return (word & 0x8080808080808080ULL) == 0;
}

bool AsciiWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

// ---- UTF-8 --------------------------------------------------------------------

// The length of the valid UTF-8 sequence at `i` and its code point, or 0 and
// the length of the maximal invalid subpart (at least 1) to replace.
std::size_t Utf8Step(std::string_view s, std::size_t i, char32_t& cp, bool& valid) {
    const unsigned char b = At(s, i);
    valid = true;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        valid = false;
        return 1;
    }
    std::size_t n = 1;
    for (; n < need; ++n) {
        if (i + n >= s.size()) break;
        const unsigned char c = At(s, i + n);
        const unsigned char low = n == 1 ? lo : 0x80, high = n == 1 ? hi : 0xBF;
        if (c < low || c > high) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (n < need) valid = false;
    return n;
}

// Chinese text is mostly runs of three-byte characters clear of the edge
// cases (overlong forms, surrogates) that E0 and ED lead.
bool PlainThreeByte(const unsigned char* q) {
    const unsigned char c0 = q[0];
    return c0 >= 0xE1 && c0 <= 0xEF && c0 != 0xED && (q[1] & 0xC0) == 0x80 && (q[2] & 0xC0) == 0x80;
}

// How far bytes are valid UTF-8: `validEnd` is where the first sequence
// that is invalid or cut off starts (the size if there is none), so the bytes
// before any character boundary up to it are valid UTF-8 and none beyond.
// `firstNonAscii`: the first byte above 0x7F, the size if there is none.
struct Utf8Scan {
    std::size_t validEnd;
    std::size_t firstNonAscii;
    bool Valid(std::size_t size) const { return validEnd == size; }
};

Utf8Scan ScanUtf8(std::string_view s) {
    const std::size_t n = s.size();
    const char* p = s.data();
    const auto* q = reinterpret_cast<const unsigned char*>(p);
    std::size_t firstNonAscii = n;
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n && AsciiWord(p + i)) i += 8;
        if (i >= n) break;
        if (q[i] < 0x80) {
            ++i;
            continue;
        }
        if (firstNonAscii == n) firstNonAscii = i;
        while (i + 3 <= n && PlainThreeByte(q + i)) i += 3;
        if (i >= n || q[i] < 0x80) continue;
        char32_t cp;
        bool valid;
        const std::size_t step = Utf8Step(s, i, cp, valid);
        if (!valid) return {i, firstNonAscii};
        i += step;
    }
    return {n, firstNonAscii};
}

// A file that is valid UTF-8 with non-ASCII text up to a multi-byte
// character cut off at the end was UTF-8 that got truncated, even when the
// bytes happen to form valid Big5.
bool TruncatedUtf8(std::string_view s, const Utf8Scan& scan) {
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
        const unsigned char c = At(s, s.size() - k);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c < 0xC2 || c > 0xF4 || k >= need) return false;
        // What comes before the cut character: some non-ASCII, all valid.
        const std::size_t head = s.size() - k;
        return scan.firstNonAscii < head && head <= scan.validEnd;
    }
    return false;
}

struct Attempt {
    std::u16string text;
    bool clean = true;
};

// Each unit of UTF-16 the bytes give where they are valid: one a character,
// two for a four-byte one.
std::size_t Utf16UnitsOf(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        n += ((b & 0xC0) != 0x80) + (b >= 0xF0);
    }
    return n;
}

// `zerosAreDamage`: for a note file, where a zero byte (U+0000) is no text and
// each run of them shows as one U+FFFD; the layer's own strings keep U+0000.
Attempt DecodeUtf8(std::string_view s, bool zerosAreDamage) {
    Attempt a;
    // Sized for valid text: a buffer for the worst case (a unit for every
    // byte) is twice the text. Damaged bytes may need more room.
    ReserveBig(a.text, Utf16UnitsOf(s));
    TextOut out(a.text);
    const char* p = s.data();
    const auto* q = reinterpret_cast<const unsigned char*>(p);
    bool inZeros = false;
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII are most of any note.
        bool hasZero = false;
        while (i + 8 <= s.size() && AsciiWord(p + i, hasZero) && !(hasZero && zerosAreDamage)) {
            out.Room();
            char16_t* w = out.Take(8);
            for (int k = 0; k < 8; ++k) w[k] = q[i + k];
            i += 8;
            inZeros = false;
        }
        if (i >= s.size()) break;
        out.Room();
        const unsigned char b = q[i];
        if (b < 0x80) {
            ++i;
            if (b != 0 || !zerosAreDamage) {
                out.Put(b);
                inZeros = false;
            } else {
                if (!inZeros) out.Put(kReplacement);  // a run of zeros shows as one mark
                inZeros = true;
                a.clean = false;
            }
            continue;
        }
        inZeros = false;
        if (i + 3 <= s.size() && PlainThreeByte(q + i)) {
            for (int k = 0; k < 32 && i + 3 <= s.size() && PlainThreeByte(q + i); ++k, i += 3)
                out.Put(static_cast<char16_t>(((q[i] & 0x0F) << 12) | ((q[i + 1] & 0x3F) << 6) | (q[i + 2] & 0x3F)));
            continue;
        }
        char32_t cp;
        bool valid;
        i += Utf8Step(s, i, cp, valid);
        if (!valid) {
            out.Put(kReplacement);
            a.clean = false;
        } else if (cp < 0x10000) {
            out.Put(static_cast<char16_t>(cp));
        } else {
            cp -= 0x10000;
            out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    out.Flush();
    return a;
}

// ---- UTF-16 -------------------------------------------------------------------

char16_t Unit(std::string_view s, std::size_t k, bool littleEndian) {
    const unsigned char b0 = At(s, 2 * k), b1 = At(s, 2 * k + 1);
    return static_cast<char16_t>(littleEndian ? (b1 << 8) | b0 : (b0 << 8) | b1);
}

Attempt DecodeUtf16(std::string_view s, bool littleEndian) {
    Attempt a;
    const std::size_t units = s.size() / 2;
    ReserveBig(a.text, units + 1);
    TextOut out(a.text);
    bool inZeros = false;
    for (std::size_t k = 0; k < units; ++k) {
        out.Room();
        const char16_t c = Unit(s, k, littleEndian);
        if (IsHigh(c) && k + 1 < units && IsLow(Unit(s, k + 1, littleEndian))) {
            out.Put(c);
            out.Put(Unit(s, ++k, littleEndian));
            inZeros = false;
        } else if (IsHigh(c) || IsLow(c)) {
            out.Put(kReplacement);  // half of a pair
            a.clean = false;
            inZeros = false;
        } else if (c == 0) {
            if (!inZeros) out.Put(kReplacement);
            inZeros = true;
            a.clean = false;
        } else {
            out.Put(c);
            inZeros = false;
        }
    }
    if (s.size() % 2 != 0) {
        out.Put(kReplacement);  // a unit cut in half
        a.clean = false;
    }
    out.Flush();
    return a;
}

// What DecodeUtf16 finds clean, without decoding: an even length, no unit
// U+0000, no half of a surrogate pair.
bool Utf16Clean(std::string_view s, bool littleEndian) {
    if (s.size() % 2 != 0) return false;
    const std::size_t units = s.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t c = Unit(s, k, littleEndian);
        if (c == 0 || IsLow(c)) return false;
        if (IsHigh(c)) {
            if (k + 1 >= units || !IsLow(Unit(s, k + 1, littleEndian))) return false;
            ++k;
        }
    }
    return true;
}

// Without a byte-order mark, UTF-16 is known by its zero bytes: the high
// byte of every Latin character, the line breaks included. It is taken for
// UTF-16 only where they leave no doubt:
// - an even length, some zero bytes, and no unit U+0000 (a pair of them);
// - one byte order makes every unit Latin, or it finds more line breaks
//   than the other (CJK characters such as U+4E00 and U+3000 put their zero
//   in the low byte, so zero bytes alone do not tell the order);
// - in that order the units are clean text: no half of a surrogate pair, no
//   control character but tab, form feed and the breaks, no U+FFFE or U+FFFF;
// - unless every unit is Latin, the bytes are no valid UTF-8, which would be
//   UTF-8 with stray zero bytes (or NUL-separated records).
// Neither test depends on the break style, so a note saved with its breaks
// made uniform is recognised again. Returns 0 (no), 1 (little-endian) or 2
// (big-endian).
template <class ValidUtf8>
int Utf16WithoutMark(std::string_view s, bool hasZero, ValidUtf8 validUtf8) {
    if (s.size() < 2 || s.size() % 2 != 0 || !hasZero) return 0;
    const std::size_t units = s.size() / 2;
    bool allLatin[2] = {true, true};  // little-endian, big-endian
    std::size_t breaks[2] = {0, 0};   // CRLF counts once
    for (std::size_t k = 0; k < units; ++k) {
        const unsigned char b0 = At(s, 2 * k), b1 = At(s, 2 * k + 1);
        if (b0 == 0 && b1 == 0) return 0;
        for (int order = 0; order < 2; ++order) {
            const char16_t c = Unit(s, k, order == 0);
            allLatin[order] = allLatin[order] && c < 0x100;
            breaks[order] += c == u'\n' || (c == u'\r' && (k + 1 >= units || Unit(s, k + 1, order == 0) != u'\n'));
        }
    }
    int order;
    if (allLatin[0] || allLatin[1])
        order = allLatin[0] ? 0 : 1;
    else if (breaks[0] != breaks[1])
        order = breaks[0] > breaks[1] ? 0 : 1;
    else
        return 0;
    const bool le = order == 0;
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t c = Unit(s, k, le);
        if (IsHigh(c)) {
            if (k + 1 >= units || !IsLow(Unit(s, k + 1, le))) return 0;
            ++k;
            continue;
        }
        if (IsLow(c) || c == 0xFFFE || c == 0xFFFF || (c >= 0x7F && c <= 0x9F)) return 0;
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f') return 0;
    }
    if (!allLatin[order] && validUtf8()) return 0;
    return le ? 1 : 2;
}

// ---- Big5 (code page 950) -----------------------------------------------------

int TrailIndex(unsigned char t) {
    if (t >= 0x40 && t <= 0x7E) return t - 0x40;
    if (t >= 0xA1 && t <= 0xFE) return (0x7E - 0x40 + 1) + (t - 0xA1);
    return -1;
}

unsigned char TrailByte(int index) {
    return static_cast<unsigned char>(index < 0x7E - 0x40 + 1 ? 0x40 + index : 0xA1 + index - (0x7E - 0x40 + 1));
}

// The system's table, and the way back from each character to its pair (the
// lowest, where a character has two).
struct Big5Table {
    Cp950Pairs pairs{};
    std::vector<std::uint16_t> back = std::vector<std::uint16_t>(0x10000, 0);
    Big5Table() {
        FillCp950(pairs);
        for (int lead = Cp950Pairs::kLeads - 1; lead >= 0; --lead)
            for (int t = Cp950Pairs::kTrails - 1; t >= 0; --t)
                if (char16_t c = pairs.pair[lead][t]; c >= 0x80 && !IsHigh(c) && !IsLow(c))
                    back[c] = static_cast<std::uint16_t>(((0x81 + lead) << 8) | TrailByte(t));
    }
};

const Big5Table& Big5() {
    // Built on first use: most notes are never Big5.
    static const std::unique_ptr<Big5Table> table = std::make_unique<Big5Table>();
    return *table;
}

// `exact`: every pair is the one Encode writes for its character (a
// character with two codes comes back in its other one).
Attempt DecodeBig5(std::string_view s, bool* exact = nullptr) {
    const Big5Table& table = Big5();
    Attempt a;
    ReserveBig(a.text, s.size());
    TextOut out(a.text);
    bool inZeros = false;
    bool same = true;
    const char* p = s.data();
    for (std::size_t i = 0; i < s.size();) {
        bool hasZero = false;
        while (i + 8 <= s.size() && AsciiWord(p + i, hasZero) && !hasZero) {
            out.Room();
            char16_t* w = out.Take(8);
            for (int k = 0; k < 8; ++k) w[k] = static_cast<unsigned char>(p[i + k]);
            i += 8;
            inZeros = false;
        }
        if (i >= s.size()) break;
        out.Room();
        const unsigned char b = At(s, i);
        if (b < 0x80) {
            if (b != 0) {
                out.Put(b);
                inZeros = false;
            } else {
                if (!inZeros) out.Put(kReplacement);
                inZeros = true;
                a.clean = false;
            }
            ++i;
            continue;
        }
        inZeros = false;
        if (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) {
            if (const int t = TrailIndex(At(s, i + 1)); t >= 0) {
                const char16_t c = table.pairs.pair[b - 0x81][t];
                out.Put(c ? c : kReplacement);  // a pair the code page leaves empty
                a.clean = a.clean && c;
                same = same && c && table.back[c] == ((b << 8) | At(s, i + 1));
                i += 2;
                continue;
            }
        }
        out.Put(kReplacement);  // a lone lead byte, or 0x80 and 0xFF
        a.clean = false;
        ++i;
    }
    out.Flush();
    if (exact) *exact = same;
    return a;
}

// What DecodeBig5 finds clean, without decoding.
bool Big5Clean(std::string_view s) {
    const Big5Table& table = Big5();
    const char* p = s.data();
    for (std::size_t i = 0; i < s.size();) {
        bool hasZero = false;
        while (i + 8 <= s.size() && AsciiWord(p + i, hasZero) && !hasZero) i += 8;
        if (i >= s.size()) break;
        const unsigned char b = At(s, i);
        if (b == 0) return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b < 0x81 || b > 0xFE || i + 1 >= s.size()) return false;
        const int t = TrailIndex(At(s, i + 1));
        if (t < 0 || !table.pairs.pair[b - 0x81][t]) return false;
        i += 2;
    }
    return true;
}

// Invalid input shows as one U+FFFD per bad run; count each run once so a
// damaged character weighs the same in both encodings.
std::size_t DamageOf(std::u16string_view text) {
    std::size_t runs = 0;
    bool inRun = false;
    for (char16_t c : text) {
        const bool bad = c == kReplacement;
        runs += bad && !inRun;
        inRun = bad;
    }
    return runs;
}

// ---- Line breaks --------------------------------------------------------------

// The first `unit` in the text, four units at a time: a note's text is
// mostly without it.
std::size_t FindUnit(std::u16string_view text, char16_t unit) {
    const std::uint64_t ones = 0x0001000100010001ULL, pattern = unit * ones;
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t x = word ^ pattern;
        if ((x - ones) & ~x & 0x8000800080008000ULL) break;  // a unit of x is zero
    }
    for (; i < text.size(); ++i)
        if (text[i] == unit) return i;
    return std::u16string_view::npos;
}

// Turns CRLF and lone CR into '\n' in place and takes off the final break.
// Returns false when the breaks are not all of one style (Encode cannot
// reproduce them).
bool NormalizeBreaks(std::u16string& text, Format& format) {
    bool uniform = true;
    const std::size_t firstCr = FindUnit(text, u'\r');
    if (firstCr == std::u16string::npos) {
        if (FindUnit(text, u'\n') != std::u16string::npos) format.crlf = false;
    } else {
        std::size_t lf = static_cast<std::size_t>(std::count(text.begin(), text.begin() + firstCr, u'\n'));
        std::size_t crlf = 0, loneCr = 0;
        std::size_t w = firstCr;
        const std::size_t n = text.size();
        for (std::size_t r = firstCr; r < n; ++r) {
            const char16_t c = text[r];
            if (c == u'\r') {
                if (r + 1 < n && text[r + 1] == u'\n') {
                    ++crlf;
                    ++r;
                } else {
                    ++loneCr;
                }
                text[w++] = u'\n';
            } else {
                if (c == u'\n') ++lf;
                text[w++] = c;
            }
        }
        text.resize(w);
        uniform = loneCr == 0 && (crlf == 0 || lf == 0);
        if (crlf != lf) format.crlf = crlf > lf;
    }
    if (!text.empty() && text.back() == u'\n') {
        format.finalBreak = true;
        text.pop_back();
    }
    return uniform;
}

// ---- Encoding -----------------------------------------------------------------

std::string_view BomOf(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8: return kUtf8Bom;
    case Encoding::Utf16LE: return kUtf16LEBom;
    case Encoding::Utf16BE: return kUtf16BEBom;
    case Encoding::Big5: break;
    }
    return {};
}

// The encoder's output goes out in pieces of this size, from one buffer that
// stays in the processor's cache; a big note's save never touches fresh memory.
constexpr std::size_t kPiece = 64 * 1024;

// The text a save writes, one unit of the saved form at a time: a break for
// '\n', CR LF and lone CR; U+FFFD for U+0000 and half of a pair (which then
// comes back as itself); both units of a pair.
struct Units {
    std::u16string_view text;
    std::size_t i = 0;

    // The next unit (a break as '\n'), and for a pair its second unit; false at the end.
    bool Next(char16_t& c, char16_t& low) {
        if (i >= text.size()) return false;
        c = text[i++];
        low = 0;
        if (c == u'\r') {
            if (i < text.size() && text[i] == u'\n') ++i;
            c = u'\n';
        } else if (c == 0) {
            c = kReplacement;
        } else if (IsHigh(c) && i < text.size() && IsLow(text[i])) {
            low = text[i++];
        } else if (IsHigh(c) || IsLow(c)) {
            c = kReplacement;
        }
        return true;
    }
};

// Whether the saved form of a non-empty text ends with a break: the file then
// needs a final break, or the last (empty) line would be lost.
bool EndsWithBreak(std::u16string_view text) { return !text.empty() && (text.back() == u'\n' || text.back() == u'\r'); }

// Writes the saved form of `text` in `format` through put(string_view), a
// piece at a time, the text's units through `hash` as they are read. False,
// part way through, when Big5 cannot hold a character.
template <class Put>
bool EncodePieces(std::u16string_view text, const Format& format, Put&& put, Hasher* hash) {
    char buf[kPiece + 16];
    std::size_t n = 0;
    auto flush = [&] {
        if (n) put(std::string_view(buf, n));
        n = 0;
    };
    const std::string_view bom = format.encoding == Encoding::Big5 || !format.bom ? std::string_view() : BomOf(format.encoding);
    if (!bom.empty()) std::memcpy(buf, bom.data(), bom.size());
    n = bom.size();
    if (text.empty()) {
        flush();
        return true;
    }
    const bool crlf = format.crlf;
    const bool finalBreak = format.finalBreak || EndsWithBreak(text);
    const Big5Table* big5 = format.encoding == Encoding::Big5 ? &Big5() : nullptr;
    const bool utf16 = format.encoding == Encoding::Utf16LE || format.encoding == Encoding::Utf16BE;
    const bool le = format.encoding == Encoding::Utf16LE;

    auto unit16 = [&](char16_t c) {
        buf[n++] = static_cast<char>(le ? c & 0xFF : c >> 8);
        buf[n++] = static_cast<char>(le ? c >> 8 : c & 0xFF);
    };
    // One unit of the saved form (and its pair's second): false if Big5 cannot hold it.
    auto emit = [&](char16_t c, char16_t low) -> bool {
        if (c == u'\n') {
            if (utf16) {
                if (crlf) unit16(u'\r');
                unit16(u'\n');
            } else {
                if (crlf) buf[n++] = '\r';
                buf[n++] = '\n';
            }
            return true;
        }
        if (utf16) {
            unit16(c);
            if (low) unit16(low);
            return true;
        }
        if (c < 0x80) {
            buf[n++] = static_cast<char>(c);
            return true;
        }
        if (big5) {
            const std::uint16_t pair = big5->back[c];
            if (!pair || low) return false;
            buf[n++] = static_cast<char>(pair >> 8);
            buf[n++] = static_cast<char>(pair & 0xFF);
            return true;
        }
        char32_t cp = c;
        if (low) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        if (cp < 0x800) {
            buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        return true;
    };

    // The text in slices, each hashed just before it is encoded.
    constexpr std::size_t kSlice = 8192;
    Units units{text};
    const char16_t* t = text.data();
    for (std::size_t hashed = 0; units.i < text.size();) {
        const std::size_t sliceEnd = std::min(text.size(), units.i + kSlice);
        if (hash && sliceEnd > hashed) {
            hash->Add(t + hashed, (sliceEnd - hashed) * sizeof(char16_t));
            hashed = sliceEnd;
        }
        while (units.i < sliceEnd) {
            if (n >= kPiece) flush();
            // Plain ASCII (no zero, no break) as it is, in the one-byte forms.
            if (!utf16) {
                while (units.i < sliceEnd && n < kPiece) {
                    const char16_t c = t[units.i];
                    if (c >= 0x80 || c == 0 || c == u'\n' || c == u'\r') break;
                    buf[n++] = static_cast<char>(c);
                    ++units.i;
                }
                if (units.i >= sliceEnd || n >= kPiece) continue;
            }
            char16_t c = 0, low = 0;
            units.Next(c, low);
            if (!emit(c, low)) return false;
        }
        if (hash && units.i > hashed) {  // a pair or a CR LF across the slice's end
            hash->Add(t + hashed, (units.i - hashed) * sizeof(char16_t));
            hashed = units.i;
        }
    }
    if (finalBreak) emit(u'\n', 0);
    flush();
    return true;
}

// The form Detect must find for bytes written in `format`, for them to come
// back as the same text.
Reading ReadingOf(const Format& format) {
    switch (format.encoding) {
    case Encoding::Utf8: return format.bom ? Reading::Utf8Bom : Reading::Utf8;
    case Encoding::Utf16LE: return format.bom ? Reading::Utf16LEBom : Reading::Utf16LE;
    case Encoding::Utf16BE: return format.bom ? Reading::Utf16BEBom : Reading::Utf16BE;
    case Encoding::Big5: break;
    }
    return Reading::Big5;
}

// Whether the load reads bytes written in `format` back as the text they were
// written from. The decoders are the encoders' exact inverses on a text's
// saved form, so it is the form the detection finds that tells: the one
// written, read clean. ASCII reads the same as UTF-8 and as Big5.
bool ReadsBack(const Detection& found, const Format& format) {
    if (!found.clean) return false;
    if (found.reading == ReadingOf(format)) return true;
    return found.reading == Reading::Utf8 && found.ascii && format.encoding == Encoding::Big5;
}

// The form to try when `format` did not read back: UTF-16 keeps its
// encoding and gets a mark; anything else becomes UTF-8 with a mark, which
// holds any text and is read back by its mark alone. None after that.
std::optional<Format> NextForm(Format format) {
    if ((format.encoding == Encoding::Utf16LE || format.encoding == Encoding::Utf16BE) && !format.bom) {
        format.bom = true;
        return format;
    }
    if (format.encoding == Encoding::Utf8 && format.bom) return std::nullopt;
    format.encoding = Encoding::Utf8;
    format.bom = true;
    return format;
}

// The form a save starts in: a text that ends with an empty line needs the
// final break.
Format StartForm(std::u16string_view text, Format format) {
    if (EndsWithBreak(text)) format.finalBreak = true;
    return format;
}

}  // namespace

// ---- Detection and decoding ---------------------------------------------------

Detection Detect(std::string_view bytes) {
    Detection d;
    d.zeroBytes = bytes.size() && std::memchr(bytes.data(), 0, bytes.size());
    if (bytes.substr(0, 3) == kUtf8Bom) {
        d.reading = Reading::Utf8Bom;
        d.ascii = false;
        d.clean = !d.zeroBytes && ScanUtf8(bytes.substr(3)).Valid(bytes.size() - 3);
        return d;
    }
    if (bytes.substr(0, 2) == kUtf16LEBom || bytes.substr(0, 2) == kUtf16BEBom) {
        const bool le = bytes.substr(0, 2) == kUtf16LEBom;
        d.reading = le ? Reading::Utf16LEBom : Reading::Utf16BEBom;
        d.ascii = false;
        d.clean = Utf16Clean(bytes.substr(2), le);
        return d;
    }
    std::optional<Utf8Scan> scan;
    auto utf8 = [&]() -> const Utf8Scan& {
        if (!scan) scan = ScanUtf8(bytes);
        return *scan;
    };
    if (const int utf16 = Utf16WithoutMark(bytes, d.zeroBytes, [&] { return utf8().Valid(bytes.size()); })) {
        d.reading = utf16 == 1 ? Reading::Utf16LE : Reading::Utf16BE;
        d.ascii = utf8().firstNonAscii == bytes.size();
        d.clean = true;  // what it takes for UTF-16 without a mark is clean text
        return d;
    }
    d.ascii = utf8().firstNonAscii == bytes.size();
    if (utf8().Valid(bytes.size()) && !d.zeroBytes) {
        d.reading = Reading::Utf8;
        d.clean = true;
        return d;
    }
    d.big5Candidate = !TruncatedUtf8(bytes, utf8());
    if (d.big5Candidate && Big5Clean(bytes)) {
        d.reading = Reading::Big5;
        d.clean = true;
        return d;
    }
    d.reading = Reading::Damaged;
    d.clean = false;
    return d;
}

Decoded Decode(std::string_view bytes) {
    const Detection found = Detect(bytes);
    Decoded d;
    d.zeroBytes = found.zeroBytes;
    bool exact = true;  // the decoder alone loses nothing
    Attempt a;
    switch (found.reading) {
    case Reading::Utf8Bom:
        d.format.encoding = Encoding::Utf8;
        d.format.bom = true;
        a = DecodeUtf8(bytes.substr(3), true);
        break;
    case Reading::Utf16LEBom:
    case Reading::Utf16BEBom: {
        const bool le = found.reading == Reading::Utf16LEBom;
        d.format.encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        d.format.bom = true;
        a = DecodeUtf16(bytes.substr(2), le);
        break;
    }
    case Reading::Utf16LE:
    case Reading::Utf16BE: {
        const bool le = found.reading == Reading::Utf16LE;
        d.format.encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        a = DecodeUtf16(bytes, le);
        break;
    }
    case Reading::Utf8: a = DecodeUtf8(bytes, true); break;
    case Reading::Big5:
        // Valid Big5 that encodes back differently (a character with two
        // codes) is still text, not damage: keep the bytes, don't warn.
        d.format.encoding = Encoding::Big5;
        a = DecodeBig5(bytes, &exact);
        break;
    case Reading::Damaged: {
        a = DecodeUtf8(bytes, true);
        if (found.big5Candidate) {
            Attempt big5 = DecodeBig5(bytes);
            if (DamageOf(big5.text) < DamageOf(a.text)) {
                d.format.encoding = Encoding::Big5;
                a = std::move(big5);
            }
        }
        a.clean = false;
        break;
    }
    }
    d.text = std::move(a.text);
    const bool uniform = NormalizeBreaks(d.text, d.format);
    d.lossy = !a.clean;
    // A single break alone ("\n", "\r\n") is one empty line, which Encode
    // cannot tell from no lines.
    const bool breaksOnly = d.text.empty() && d.format.finalBreak;
    if (!a.clean || !exact || !uniform || breaksOnly) d.original.assign(bytes);
    d.textHash = Hash(d.text);
    d.bytesHash = Hash(bytes);
    return d;
}

// ---- Saving -------------------------------------------------------------------

std::u16string SavedForm(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    Units units{text};
    char16_t c = 0, low = 0;
    while (units.Next(c, low)) {
        out += c;
        if (low) out += low;
    }
    return out;
}

std::string Encode(std::u16string_view text, Format& format) {
    std::optional<Format> f = StartForm(text, format);
    std::string out;
    for (;;) {
        out.clear();
        const bool whole = EncodePieces(text, *f, [&](std::string_view piece) { out.append(piece); }, nullptr);
        if (whole && ReadsBack(Detect(out), *f)) break;
        const std::optional<Format> next = NextForm(*f);
        if (!next) break;  // UTF-8 with a mark reads back any saved form
        f = next;
    }
    format = *f;
    return out;
}

Saved SaveText(const String& path, std::u16string_view text, Format format) {
    Saved saved;
    std::optional<Format> f = StartForm(text, format);
    auto write = [&](Sink& sink) {
        Hasher bytes, units;
        std::uint64_t size = 0;
        const bool whole = EncodePieces(
            text, *f,
            [&](std::string_view piece) {
                size += piece.size();
                // Past the limit only counted, to tell by how much.
                if (size > kMaxNoteBytes) return;
                bytes.Add(piece.data(), piece.size());
                sink.Put(piece);
            },
            &units);
        if (!whole) {
            f = NextForm(*f);  // Big5 cannot hold a character: never the last form
            return false;
        }
        if (size > kMaxNoteBytes) RaiseTooLargeToSave(path, size);
        saved.size = size;
        saved.bytesHash = bytes.Value();
        saved.textHash = units.Value();
        return true;
    };
    auto check = [&](std::string_view written) {
        if (written.size() == saved.size && ReadsBack(Detect(written), *f)) return true;
        f = NextForm(*f);
        if (!f) Raise(Op::Save, path, Problem::Other, "便條的內容存成檔案後讀不回原樣。");
        return false;
    };
    WriteFileAtomically(path, write, check);
    saved.format = *f;
    return saved;
}

// ---- Hashing ------------------------------------------------------------------

// Eight bytes a step in four lanes, so that the multiplies overlap: a 10 MiB
// note is hashed at every load, save and close. Each step folds the high half
// back down, or a change in the high bytes of two words could cancel out; the
// end mixes every bit into every other.
namespace {
constexpr std::uint64_t kPrime = 0x100000001b3ull;
}

void Hasher::Block(const unsigned char* p) {
    for (int k = 0; k < 4; ++k) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * k, sizeof word);
        lane_[k] = (lane_[k] ^ word) * kPrime;
        lane_[k] ^= lane_[k] >> 32;
    }
}

void Hasher::Add(const void* data, std::size_t size) {
    if (size == 0) return;
    const auto* p = static_cast<const unsigned char*>(data);
    size_ += size;
    if (pendingSize_) {
        const std::size_t take = std::min(size, sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, p, take);
        pendingSize_ += take;
        p += take;
        size -= take;
        if (pendingSize_ < sizeof pending_) return;
        Block(pending_);
        pendingSize_ = 0;
    }
    for (; size >= 32; p += 32, size -= 32) Block(p);
    std::memcpy(pending_, p, size);
    pendingSize_ = size;
}

std::uint64_t Hasher::Value() const {
    std::uint64_t h = lane_[0];
    for (int k = 1; k < 4; ++k) h = ((h ^ lane_[k]) * kPrime) ^ (h >> 29);
    for (std::size_t i = 0; i < pendingSize_; ++i) h = ((h ^ pending_[i]) * kPrime) ^ (h >> 29);
    h ^= size_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

std::uint64_t Hash(std::string_view bytes) {
    Hasher h;
    h.Add(bytes.data(), bytes.size());
    return h.Value();
}

std::uint64_t Hash(std::u16string_view text) {
    Hasher h;
    h.Add(text.data(), text.size() * sizeof(char16_t));
    return h.Value();
}

// ---- The layer's own strings --------------------------------------------------

std::u16string Utf16Of(std::string_view utf8) { return DecodeUtf8(utf8, false).text; }

std::string Utf8Of(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        if (IsHigh(utf16[i]) && i + 1 < utf16.size() && IsLow(utf16[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (IsHigh(utf16[i]) || IsLow(utf16[i])) {
            cp = kReplacement;  // half of a pair is no character
        }
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace notefile
