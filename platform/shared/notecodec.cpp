// A note file's bytes <-> its text: byte-order marks, strict UTF-8 and
// UTF-16, Big5 (code page 950), line-break styles, and the rule that an
// unchanged note keeps its bytes. One detection decides how bytes are read,
// for the load and for the check of what a save writes.

#include "platform/os/system.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace notefile {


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

// A buffer that big ones are reserved as.
void ReserveBig(std::u16string& text, std::size_t units) { text.reserve(units); }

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
    // Whether a pair stands for a character, a bit each: small enough to stay
    // in the processor's nearest cache while a file is checked.
    static constexpr int kPairs = Cp950Pairs::kLeads * Cp950Pairs::kTrails;
    std::uint64_t held[(kPairs + 63) / 64] = {};
    std::int16_t trail[256];  // TrailIndex of each byte

    Big5Table() {
        FillCp950(pairs);
        for (int lead = Cp950Pairs::kLeads - 1; lead >= 0; --lead)
            for (int t = Cp950Pairs::kTrails - 1; t >= 0; --t) {
                const char16_t c = pairs.pair[lead][t];
                if (c >= 0x80 && !IsHigh(c) && !IsLow(c))
                    back[c] = static_cast<std::uint16_t>(((0x81 + lead) << 8) | TrailByte(t));
                if (c) held[(lead * Cp950Pairs::kTrails + t) / 64] |= std::uint64_t(1) << ((lead * Cp950Pairs::kTrails + t) % 64);
            }
        for (int b = 0; b < 256; ++b) trail[b] = static_cast<std::int16_t>(TrailIndex(static_cast<unsigned char>(b)));
    }

    // Whether the pair of a lead byte (0x81 to 0xFE) and any byte stands for a character.
    bool Holds(unsigned char lead, unsigned char second) const {
        const int t = trail[second];
        if (t < 0) return false;
        const int at = (lead - 0x81) * Cp950Pairs::kTrails + t;
        return (held[at / 64] >> (at % 64)) & 1;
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
            if (const int t = table.trail[At(s, i + 1)]; t >= 0) {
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
// reproduce them). Without `maybeCr` the text is known to have no CR.
bool NormalizeBreaks(std::u16string& text, Format& format, bool maybeCr) {
    bool uniform = true;
    const std::size_t firstCr = maybeCr ? FindUnit(text, u'\r') : std::u16string::npos;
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
constexpr std::size_t kPiece = 256 * 1024;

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

// Whether the eight units at `p` are all ASCII other than U+0000 and the
// breaks, which the one-byte forms write as they are.
bool PlainAsciiUnits(const char16_t* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()),
                                                      _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n'))),
                                         _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')));
    return _mm_movemask_epi8(_mm_or_si128(special, _mm_xor_si128(_mm_cmpeq_epi16(high, _mm_setzero_si128()),
                                                                  _mm_set1_epi16(-1)))) == 0;
#else
    for (int k = 0; k < 8; ++k)
        if (p[k] >= 0x80 || p[k] == 0 || p[k] == u'\n' || p[k] == u'\r') return false;
    return true;
#endif
}

// The plain units of t[i, end) (no U+0000, no CR, no surrogate; each '\n' a
// break in the file's style) in a one-byte form (UTF-8, or Big5 with its
// table `back`) at `out` while it is below `limit` (with room for 24 bytes
// beyond it); returns where it stopped, also at a character Big5 cannot
// hold. Eight ASCII units at a time where they are, in UTF-8 also eight
// three-byte characters (most of Chinese text); else the next eight one by one.
template <bool kBig5>
std::size_t PlainOneByte(const std::uint16_t* back, const char16_t* t, std::size_t i, std::size_t end, char*& out,
                         const char* limit, bool crlf) {
    char* w = out;
    auto stop = [&] {
        out = w;
        return i;
    };
    while (i < end && w < limit) {
        if (i + 8 <= end && PlainAsciiUnits(t + i)) {
            for (int k = 0; k < 8; ++k) w[k] = static_cast<char>(t[i + k]);
            w += 8;
            i += 8;
            continue;
        }
#if defined(__SSE2__)
        if (!kBig5 && i + 8 <= end) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const __m128i top = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
            const __m128i notThree = _mm_or_si128(_mm_cmpeq_epi16(top, _mm_setzero_si128()),
                                                  _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
            if (_mm_movemask_epi8(notThree) == 0) {
                const __m128i six = _mm_set1_epi16(0x3F), mark = _mm_set1_epi16(0x80);
                const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
                const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), six), mark);
                const __m128i last = _mm_or_si128(_mm_and_si128(v, six), mark);
                std::uint64_t l, m, e;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&l), _mm_packus_epi16(lead, lead));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&m), _mm_packus_epi16(middle, middle));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&e), _mm_packus_epi16(last, last));
                for (int k = 0; k < 8; ++k) {
                    w[3 * k] = static_cast<char>(l >> (8 * k));
                    w[3 * k + 1] = static_cast<char>(m >> (8 * k));
                    w[3 * k + 2] = static_cast<char>(e >> (8 * k));
                }
                w += 24;
                i += 8;
                continue;
            }
        }
#endif
        for (const std::size_t upTo = std::min(end, i + 8); i < upTo && w < limit; ++i) {
            const char16_t c = t[i];
            if (c < 0x80) {
                if (c == u'\n') {
                    if (crlf) *w++ = '\r';
                    *w++ = '\n';
                    continue;
                }
                if (c == 0 || c == u'\r') return stop();
                *w++ = static_cast<char>(c);
            } else if (kBig5) {
                const std::uint16_t pair = back[c];
                if (!pair) return stop();
                w[0] = static_cast<char>(pair >> 8);
                w[1] = static_cast<char>(pair & 0xFF);
                w += 2;
            } else if (c < 0x800) {
                w[0] = static_cast<char>(0xC0 | (c >> 6));
                w[1] = static_cast<char>(0x80 | (c & 0x3F));
                w += 2;
            } else if (c < 0xD800 || c > 0xDFFF) {
                w[0] = static_cast<char>(0xE0 | (c >> 12));
                w[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                w[2] = static_cast<char>(0x80 | (c & 0x3F));
                w += 3;
            } else {
                return stop();  // half or whole of a pair
            }
        }
    }
    return stop();
}

// The same in UTF-16.
std::size_t PlainUtf16(bool littleEndian, const char16_t* t, std::size_t i, std::size_t end, char*& out,
                       const char* limit, bool crlf) {
    char* w = out;
    for (; i < end && w < limit; ++i) {
        const char16_t c = t[i];
        if (c == u'\n' && crlf) {
            w[littleEndian ? 0 : 1] = '\r';
            w[littleEndian ? 1 : 0] = 0;
            w += 2;
        }
        if (c == 0 || c == u'\r' || (c >= 0xD800 && c <= 0xDFFF)) break;
        w[littleEndian ? 0 : 1] = static_cast<char>(c & 0xFF);
        w[littleEndian ? 1 : 0] = static_cast<char>(c >> 8);
        w += 2;
    }
    out = w;
    return i;
}

// Writes the saved form of `text` in `format` through put(string_view), a
// piece at a time, the text's units through `hash` as they are read. False,
// part way through, when Big5 cannot hold a character.
template <class Put>
bool EncodePieces(std::u16string_view text, const Format& format, Put&& put, Hasher* hash) {
    // One buffer a thread, made at the first save and kept.
    static thread_local const std::unique_ptr<char[]> buffer(new char[kPiece + 32]);
    char* const buf = buffer.get();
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
            // Runs of plain characters straight into the buffer; the rest
            // (breaks, pairs, what the saved form replaces) one at a time.
            char* w = buf + n;
            const std::size_t from = units.i;
            units.i = big5    ? PlainOneByte<true>(big5->back.data(), t, from, sliceEnd, w, buf + kPiece, crlf)
                      : utf16 ? PlainUtf16(le, t, from, sliceEnd, w, buf + kPiece, crlf)
                              : PlainOneByte<false>(nullptr, t, from, sliceEnd, w, buf + kPiece, crlf);
            n = static_cast<std::size_t>(w - buf);
            if (units.i >= sliceEnd || n >= kPiece) continue;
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

// ---- Detection ----------------------------------------------------------------

// The detection's facts about bytes, gathered a piece at a time (cut
// anywhere): the load gives it a file's bytes at once, a save each piece it
// writes, as it goes out. Finish decides as follows.
//
// A byte-order mark decides. Without one, UTF-16 is known by its zero bytes:
// the high byte of every Latin character, the line breaks included. It is
// taken for UTF-16 only where they leave no doubt:
// - an even length, some zero bytes, and no unit U+0000 (a pair of them);
// - one byte order makes every unit Latin, or it finds more line breaks
//   than the other (CJK characters such as U+4E00 and U+3000 put their zero
//   in the low byte, so zero bytes alone do not tell the order);
// - in that order the units are clean text: no half of a surrogate pair, no
//   control character but tab, form feed and the breaks, no U+FFFE or U+FFFF;
// - unless every unit is Latin, the bytes are no valid UTF-8, which would be
//   UTF-8 with stray zero bytes (or NUL-separated records).
// Neither test depends on the break style, so a note saved with its breaks
// made uniform is recognised again. Then strict UTF-8 without zero bytes;
// then Big5, unless the bytes are valid UTF-8 with non-ASCII text up to a
// multi-byte character cut off at the end (UTF-8 that got truncated, even
// when the bytes happen to form valid Big5); else damaged.
void Detector::Feed(std::string_view piece) {
    const auto* q = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t n = piece.size();
    if (n == 0) return;
    const std::size_t before = static_cast<std::size_t>(size_);
    for (std::size_t k = 0; k < n && headSize_ < 3; ++k) head_[headSize_++] = q[k];
    // A UTF-16 mark: what its decoder finds clean is gathered too.
    if (!utf16_ && before < 2 && headSize_ >= 2 && Utf16Mark()) {
        utf16_ = true;
        Utf16(head_, before);  // what came before this piece: the mark's first byte, if any
    }
    zero_ = zero_ || std::memchr(q, 0, n);
    Utf8(q, n);
    Big5(q, n);
    if (utf16_) Utf16(q, n);
    for (std::size_t k = n > 3 ? n - 3 : 0; k < n; ++k) {  // the last three bytes
        tail_[0] = tail_[1];
        tail_[1] = tail_[2];
        tail_[2] = q[k];
    }
    size_ += n;
}

Detection Detector::Finish() const {
    Detection d;
    d.zeroBytes = zero_;
    const bool valid = ValidUtf8();
    d.ascii = firstNonAscii_ == kNone;
    if (headSize_ >= 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) {
        d.reading = Reading::Utf8Bom;
        d.clean = valid && !zero_;
        return d;
    }
    if (Utf16Mark()) {
        const int order = head_[0] == 0xFF ? 0 : 1;
        d.reading = order == 0 ? Reading::Utf16LEBom : Reading::Utf16BEBom;
        const Order& o = order_[order];
        d.clean = size_ % 2 == 0 && o.pairsClean && !o.pendingHigh;
        return d;
    }
    if (zero_ && !utf16_) {
        d.reading = Reading::Damaged;  // undecided: what UTF-16 takes was not gathered
        d.clean = false;
        return d;
    }
    if (const int order = Utf16Order(valid); order >= 0) {
        d.reading = order == 0 ? Reading::Utf16LE : Reading::Utf16BE;
        d.clean = true;  // what it takes for UTF-16 without a mark is clean text
        return d;
    }
    if (valid && !zero_) {
        d.reading = Reading::Utf8;
        d.clean = true;
        return d;
    }
    d.big5Candidate = !TruncatedUtf8();
    if (d.big5Candidate && Big5Clean()) {
        d.reading = Reading::Big5;
        d.clean = true;
        return d;
    }
    d.reading = Reading::Damaged;
    d.clean = false;
    return d;
}

bool Detector::Utf16Mark() const {
    return headSize_ >= 2 && ((head_[0] == 0xFF && head_[1] == 0xFE) || (head_[0] == 0xFE && head_[1] == 0xFF));
}

// ---- UTF-8: where the first sequence that is invalid or cut off starts.

bool Detector::ValidUtf8() const { return validEnd_ == kNone && need_ == 0; }

std::uint64_t Detector::ValidEnd() const { return validEnd_ != kNone ? validEnd_ : need_ ? seqStart_ : size_; }

void Detector::Utf8(const unsigned char* q, std::size_t n) {
    if (validEnd_ != kNone) return;
    const char* p = reinterpret_cast<const char*>(q);
    std::size_t i = 0;
    for (;;) {
        // The rest of a sequence, perhaps begun in an earlier piece.
        for (; need_ > 0 && i < n; ++i, --need_, lo_ = 0x80, hi_ = 0xBF) {
            if (q[i] < lo_ || q[i] > hi_) {
                validEnd_ = seqStart_;
                return;
            }
        }
        if (i >= n) return;
        while (i + 8 <= n && AsciiWord(p + i)) i += 8;
        if (i >= n) return;
        if (q[i] < 0x80) {
            ++i;
            continue;
        }
        if (firstNonAscii_ == kNone) firstNonAscii_ = size_ + i;
        while (i + 3 <= n && PlainThreeByte(q + i)) i += 3;
        if (i >= n || q[i] < 0x80) continue;
        seqStart_ = size_ + i;
        const unsigned char lead = q[i++];
        lo_ = 0x80;
        hi_ = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need_ = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need_ = 2;
            if (lead == 0xE0) lo_ = 0xA0;  // no overlong forms
            if (lead == 0xED) hi_ = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need_ = 3;
            if (lead == 0xF0) lo_ = 0x90;
            if (lead == 0xF4) hi_ = 0x8F;  // nothing above U+10FFFF
        } else {
            validEnd_ = seqStart_;
            return;
        }
    }
}

bool Detector::TruncatedUtf8() const {
    const std::uint64_t tailSize = std::min<std::uint64_t>(size_, 3);
    for (std::uint64_t k = 1; k <= tailSize; ++k) {
        const unsigned char c = tail_[3 - k];
        if ((c & 0xC0) == 0x80) continue;
        const std::uint64_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c < 0xC2 || c > 0xF4 || k >= need) return false;
        // What comes before the cut character: some non-ASCII, all valid.
        const std::uint64_t head = size_ - k;
        return firstNonAscii_ < head && head <= ValidEnd();
    }
    return false;
}

// ---- Big5: pairs the code page holds, no lone lead bytes, no zeros. The
// code page's table is looked at only once Big5 matters: the pairs wait
// until UTF-8 has failed (most files are UTF-8, and the table costs a moment
// to build), or until there are many.

void Detector::Big5(const unsigned char* q, std::size_t n) {
    if (!big5Clean_) return;
    const char* p = reinterpret_cast<const char*>(q);
    std::size_t i = 0;
    if (big5Lead_ >= 0) {
        Pair(static_cast<unsigned char>(big5Lead_), q[0]);
        big5Lead_ = -1;
        i = 1;
    }
    while (i < n && big5Clean_) {
        bool hasZero = false;
        while (i + 8 <= n && AsciiWord(p + i, hasZero) && !hasZero) i += 8;
        // Then byte by byte (pairs two at a time) until the next run of ASCII.
        for (int ascii = 0; i < n && ascii < 8 && big5Clean_;) {
            const unsigned char b = q[i];
            if (b == 0 || b == 0x80 || b == 0xFF) {
                big5Clean_ = false;
                return;
            }
            if (b < 0x80) {
                ++i;
                ++ascii;
                continue;
            }
            ascii = 0;
            if (i + 1 >= n) {
                big5Lead_ = b;
                return;
            }
            if (const auto* table = static_cast<const Big5Table*>(big5Table_)) {
                if (!table->Holds(b, q[i + 1])) big5Clean_ = false;
            } else {
                Pair(b, q[i + 1]);
            }
            i += 2;
        }
    }
}

void Detector::Pair(unsigned char lead, unsigned char trail) {
    const int t = TrailIndex(trail);
    if (t < 0) {
        big5Clean_ = false;
    } else if (big5Table_) {
        big5Clean_ = static_cast<const Big5Table*>(big5Table_)->Holds(lead, trail);
    } else {
        pairs_.push_back(static_cast<std::uint16_t>((lead - 0x81) * Cp950Pairs::kTrails + t));
        if (validEnd_ != kNone || pairs_.size() >= 4096) CheckPairs();
    }
}

void Detector::CheckPairs() const {
    const Big5Table& table = notefile::Big5();
    big5Table_ = &table;
    for (const std::uint16_t at : pairs_)
        if (!((table.held[at / 64] >> (at % 64)) & 1)) big5Clean_ = false;
    pairs_.clear();
}

bool Detector::Big5Clean() const {
    if (big5Lead_ >= 0) return false;  // a lone lead byte at the end
    if (big5Clean_) CheckPairs();
    return big5Clean_;
}

// ---- UTF-16, in either byte order: units start at even offsets.

void Detector::Utf16(const unsigned char* q, std::size_t n) {
    std::size_t i = 0;
    if (carry_ >= 0 && n > 0) {
        Unit(static_cast<unsigned char>(carry_), q[0]);
        carry_ = -1;
        i = 1;
    }
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto hasZero = [](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
    for (; i + 1 < n; i += 2) {
        // Four units that change nothing but the Latin test: no zero byte,
        // nothing of a surrogate, no U+FFFE or U+FFFF.
        if (i + 8 <= n && Quiet()) {
            std::uint64_t w;
            std::memcpy(&w, q + i, sizeof w);
            if (!hasZero(w) && !hasZero((w & 0xF8F8F8F8F8F8F8F8ULL) ^ 0xD8D8D8D8D8D8D8D8ULL) && !hasZero(~w)) {
                order_[0].allLatin = order_[1].allLatin = false;
                i += 6;
                continue;
            }
        }
        Unit(q[i], q[i + 1]);
    }
    if (i < n) carry_ = q[i];
}

bool Detector::Quiet() const {
    return !order_[0].pendingCr && !order_[0].pendingHigh && !order_[1].pendingCr && !order_[1].pendingHigh;
}

void Detector::Unit(unsigned char b0, unsigned char b1) {
    zeroUnit_ = zeroUnit_ || (b0 == 0 && b1 == 0);
    for (int k = 0; k < 2; ++k) {
        const char16_t c = static_cast<char16_t>(k == 0 ? (b1 << 8) | b0 : (b0 << 8) | b1);
        Order& o = order_[k];
        o.allLatin = o.allLatin && c < 0x100;
        if (o.pendingCr && c != u'\n') ++o.breaks;
        o.pendingCr = c == u'\r';
        if (c == u'\n') ++o.breaks;
        if (o.pendingHigh) {
            o.pendingHigh = false;
            if (IsLow(c)) continue;  // the pair is whole
            o.strictClean = o.pairsClean = false;
        }
        if (IsHigh(c)) {
            o.pendingHigh = true;
        } else if (IsLow(c)) {
            o.strictClean = o.pairsClean = false;
        } else {
            if (c == 0) o.pairsClean = false;
            if (c == 0xFFFE || c == 0xFFFF || (c >= 0x7F && c <= 0x9F) ||
                (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f'))
                o.strictClean = false;
        }
    }
}

// The byte order UTF-16 without a mark is read in, or -1.
int Detector::Utf16Order(bool validUtf8) const {
    if (size_ < 2 || size_ % 2 != 0 || !zero_ || zeroUnit_) return -1;
    const std::uint64_t breaks[2] = {order_[0].breaks + order_[0].pendingCr, order_[1].breaks + order_[1].pendingCr};
    int order;
    if (order_[0].allLatin || order_[1].allLatin)
        order = order_[0].allLatin ? 0 : 1;
    else if (breaks[0] != breaks[1])
        order = breaks[0] > breaks[1] ? 0 : 1;
    else
        return -1;
    const Order& o = order_[order];
    if (!o.strictClean || o.pendingHigh) return -1;
    if (!o.allLatin && validUtf8) return -1;
    return order;
}

// ---- Detection and decoding ---------------------------------------------------

Detection Detect(std::string_view bytes) {
    // UTF-16 without a mark takes zero bytes: without them there is nothing
    // of it to gather.
    Detector detector(!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()));
    detector.Feed(bytes);
    return detector.Finish();
}

namespace {

// What Detect finds, for bytes a decode of UTF-8 found clean: valid UTF-8
// without zero bytes, so UTF-16 without a mark cannot take them (it takes
// zero bytes) and no mark of UTF-16 can start them (0xFE and 0xFF are no
// UTF-8); with no UTF-8 mark either, they read as UTF-8.
Detection CleanUtf8() { return Detection{}; }

// Whether the start of a file without a mark reads as UTF-8, so that a decode
// of it as UTF-8 is worth trying first.
bool HeadIsUtf8(std::string_view bytes) {
    constexpr std::size_t kHead = 64 * 1024;
    std::size_t end = std::min(bytes.size(), kHead);
    if (end < bytes.size())  // cut at the start of a character
        while (end > kHead - 4 && (At(bytes, end) & 0xC0) == 0x80) --end;
    return Detect(bytes.substr(0, end)).reading == Reading::Utf8;
}

}  // namespace

Decoded Decode(std::string_view bytes) {
    // Most notes are UTF-8 without a mark: for them the decode is the
    // detection (CleanUtf8), and the bytes are gone through once.
    std::optional<Attempt> utf8;
    const bool marked = bytes.substr(0, 3) == kUtf8Bom || bytes.substr(0, 2) == kUtf16LEBom || bytes.substr(0, 2) == kUtf16BEBom;
    if (!marked && HeadIsUtf8(bytes)) {
        utf8 = DecodeUtf8(bytes, true);
        if (!utf8->clean) utf8.reset();
    }
    const Detection found = utf8 ? CleanUtf8() : Detect(bytes);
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
    case Reading::Utf8: a = utf8 ? std::move(*utf8) : DecodeUtf8(bytes, true); break;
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
    // In UTF-8 and Big5 a CR is the byte 0x0D and nothing else has it: a
    // file without one needs no search of its text for one.
    const bool oneByteBreaks = d.format.encoding == Encoding::Utf8 || d.format.encoding == Encoding::Big5;
    const bool maybeCr = !oneByteBreaks || (!bytes.empty() && std::memchr(bytes.data(), '\r', bytes.size()));
    const bool uniform = NormalizeBreaks(d.text, d.format, maybeCr);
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

namespace {

// Where a big save's pieces go out: to `each` on a thread of its own, one
// piece behind the encoder, so that checking, hashing and writing a piece
// (the system's copy of it into its cache) overlap the encoding of the next.
// The pieces reach `each` whole and in order; what it throws comes back to
// the saving thread, at its next piece or at Drain. Without a thread to
// spare, each piece goes out as it comes.
class Outlet {
public:
    Outlet(bool worker, std::function<void(std::string_view)> each) : each_(std::move(each)) {
        if (!worker) return;
        try {
            thread_ = std::thread(&Outlet::Run, this);
        } catch (const std::system_error&) {
        }
    }
    Outlet(const Outlet&) = delete;
    Outlet& operator=(const Outlet&) = delete;
    ~Outlet() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void Put(std::string_view piece) {
        if (!thread_.joinable()) return each_(piece);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || queued_ < kBuffers; });
        Rethrow();
        buffers_[(next_ + queued_) % kBuffers].assign(piece);
        ++queued_;
        lock.unlock();
        changed_.notify_all();
    }

    // Waits until every piece has gone out.
    void Drain() {
        if (!thread_.joinable()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || queued_ == 0; });
        Rethrow();
    }

private:
    static constexpr int kBuffers = 2;

    void Rethrow() {
        if (failed_) std::rethrow_exception(failed_);
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (queued_ > 0 && !failed_); });
            if (stop_) return;
            const std::string& piece = buffers_[next_];
            lock.unlock();
            std::exception_ptr failed;
            try {
                each_(piece);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            failed_ = failed;
            next_ = (next_ + 1) % kBuffers;
            --queued_;
            changed_.notify_all();
        }
    }

    const std::function<void(std::string_view)> each_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffers_[kBuffers];
    int next_ = 0;    // the first piece still to go out
    int queued_ = 0;  // pieces waiting, or going out
    bool stop_ = false;
    std::exception_ptr failed_;
    std::thread thread_;
};

// Below this a thread costs more than it saves.
constexpr std::size_t kWorkerFrom = 1 << 20;  // units of text

// Whether the detection needs what UTF-16 without a mark takes, for bytes
// written in `format`.
bool WritesUtf16WithoutMark(const Format& f) {
    return (f.encoding == Encoding::Utf16LE || f.encoding == Encoding::Utf16BE) && !f.bom;
}

}  // namespace

std::string Encode(std::u16string_view text, Format& format) {
    std::optional<Format> f = StartForm(text, format);
    std::string out;
    for (;;) {
        out.clear();
        Detector detector(WritesUtf16WithoutMark(*f));
        const bool whole = EncodePieces(
            text, *f,
            [&](std::string_view piece) {
                detector.Feed(piece);
                out.append(piece);
            },
            nullptr);
        if (whole && ReadsBack(detector.Finish(), *f)) break;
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
        // What the next load makes of exactly the bytes written, piece by
        // piece, before they replace the note.
        Detector detector(WritesUtf16WithoutMark(*f));
        Outlet out(text.size() >= kWorkerFrom, [&](std::string_view piece) {
            bytes.Add(piece.data(), piece.size());
            detector.Feed(piece);
            sink.Put(piece);
        });
        const bool whole = EncodePieces(
            text, *f,
            [&](std::string_view piece) {
                size += piece.size();
                // Past the limit only counted, to tell by how much.
                if (size <= kMaxNoteBytes) out.Put(piece);
            },
            &units);
        out.Drain();
        if (!whole) {
            f = NextForm(*f);  // Big5 cannot hold a character: never the last form
            return false;
        }
        if (size > kMaxNoteBytes) RaiseTooLargeToSave(path, size);
        if (!ReadsBack(detector.Finish(), *f)) {
            f = NextForm(*f);
            if (!f) Raise(Op::Save, path, Problem::Other, "便條的內容存成檔案後讀不回原樣。");
            return false;
        }
        saved.size = size;
        saved.bytesHash = bytes.Value();
        saved.textHash = units.Value();
        return true;
    };
    WriteFileAtomically(path, write);
    saved.format = *f;
    return saved;
}

// ---- Hashing ------------------------------------------------------------------

// Sixteen bytes a step in each of four lanes, so that the multiplies
// overlap: a 10 MiB note is hashed at every load and save. Each step
// multiplies the two words (each made unlike the other lanes' first) into
// 128 bits and folds them; the lane's history goes through a multiply of its
// own, so blocks that trade places change the hash. The end mixes every bit
// into every other.
namespace {

constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kKeys[4][2] = {{0xa0761d6478bd642full, 0xe7037ed1a0b428dbull},
                                       {0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull},
                                       {0x1d8e4e27c47d124full, 0x72b22b6f8f0f2d4bull},
                                       {0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull}};

std::uint64_t Fold(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
    const std::uint64_t lo = (a & 0xFFFFFFFFull) * (b & 0xFFFFFFFFull), mid1 = (a >> 32) * (b & 0xFFFFFFFFull),
                        mid2 = (a & 0xFFFFFFFFull) * (b >> 32), hi = (a >> 32) * (b >> 32);
    const std::uint64_t carry = ((lo >> 32) + (mid1 & 0xFFFFFFFFull) + (mid2 & 0xFFFFFFFFull)) >> 32;
    return (lo + (mid1 << 32) + (mid2 << 32)) ^ (hi + (mid1 >> 32) + (mid2 >> 32) + carry);
#endif
}

std::uint64_t Rotate(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

}  // namespace

void Hasher::Block(const unsigned char* p) {
    for (int k = 0; k < 4; ++k) {
        std::uint64_t a, b;
        std::memcpy(&a, p + 16 * k, sizeof a);
        std::memcpy(&b, p + 16 * k + 8, sizeof b);
        lane_[k] = (Rotate(lane_[k], 29) * kPrime) ^ Fold(a ^ kKeys[k][0], b ^ kKeys[k][1]);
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
    for (; size >= sizeof pending_; p += sizeof pending_, size -= sizeof pending_) Block(p);
    if (size) std::memcpy(pending_, p, size);
    pendingSize_ = size;
}

std::uint64_t Hasher::Value() const {
    std::uint64_t h = size_ * kPrime;
    for (int k = 0; k < 4; ++k) h = Fold(h ^ lane_[k], kKeys[k][0]) ^ Rotate(h, 17);
    for (std::size_t i = 0; i < pendingSize_; ++i) h = Fold(h ^ pending_[i] ^ (i << 8), kPrime) ^ Rotate(h, 11);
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
