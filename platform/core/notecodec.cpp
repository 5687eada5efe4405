// A note file's bytes <-> its text: byte-order marks, strict UTF-8 and
// UTF-16, Big5 (code page 950), line-break styles, and the rule that an
// unchanged note keeps its bytes.

#include "platform/notefile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace notefile {

void (*AdviseBigBuffer)(void* data, std::size_t bytes) = nullptr;
bool (*TakeReadAhead)(const String& path, std::string& bytes, Decoded& decoded) = nullptr;

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEBom = "\xFF\xFE";
constexpr std::string_view kUtf16BEBom = "\xFE\xFF";

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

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

struct Attempt {
    std::u16string text;
    bool clean = false;
    bool tried = false;
};

// A zero byte (U+0000) is no text in a note: each run of them shows as one
// U+FFFD. Adds the character or the run's mark; false for damage.
bool PutUnlessZero(Attempt& a, char16_t c, bool& inZeros) {
    const bool zero = c == 0;
    if (!zero) a.text += c;
    else if (!inZeros) a.text += kReplacement;
    inZeros = zero;
    return !zero;
}

// `zerosAreDamage`: for a note file; the layer's own strings keep U+0000.
// Whether the eight bytes at `p` are all ASCII, and whether one is zero.
bool AsciiWord(const char* p, bool& hasZero) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    hasZero = ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
    return (word & 0x8080808080808080ULL) == 0;
}

// character, two for a four-byte one.
std::size_t Utf16UnitsOf(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        n += ((b & 0xC0) != 0x80) + (b >= 0xF0);
    }
    return n;
}

Attempt DecodeUtf8(std::string_view s, bool zerosAreDamage = false) {
    Attempt a;
    a.tried = true;
    a.clean = true;
    // Written in place, sized for valid text: a buffer for the worst case (a
    // unit for every byte) is twice the text, and filling fresh memory is
    // most of a big note's decode. Damaged bytes may need more room.
    const std::size_t units = Utf16UnitsOf(s);
    a.text.reserve(units);
    if (AdviseBigBuffer) AdviseBigBuffer(a.text.data(), units * sizeof(char16_t));
    a.text.resize(units);
    char16_t* out = a.text.data();
    char16_t* end = out + a.text.size();
    auto grow = [&](std::size_t need) {
        const std::size_t used = static_cast<std::size_t>(out - a.text.data());
        a.text.resize(std::max(s.size(), used + need));
        out = a.text.data() + used;
        end = a.text.data() + a.text.size();
    };
    auto room = [&](std::size_t need) {
        if (static_cast<std::size_t>(end - out) < need) [[unlikely]] grow(need);
    };
    const char* p = s.data();
    bool inZeros = false;
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII are most of any note.
        bool hasZero = false;
        while (i + 8 <= s.size() && AsciiWord(p + i, hasZero) && !(hasZero && zerosAreDamage)) {
            room(8);
            for (int k = 0; k < 8; ++k) *out++ = static_cast<unsigned char>(p[i + k]);
            i += 8;
            inZeros = false;
        }
        if (i >= s.size()) break;
        const unsigned char b = At(s, i);
        if (b < 0x80) {
            ++i;
            if (b != 0 || !zerosAreDamage) {
                room(1);
                *out++ = b;
                inZeros = false;
            } else {
                room(1);
                if (!inZeros) *out++ = kReplacement;  // a run of zeros shows as one mark
                inZeros = true;
                a.clean = false;
            }
            continue;
        }
        inZeros = false;
        // Chinese text is mostly runs of three-byte characters clear of the
        // edge cases (overlong forms, surrogates) that E0 and ED lead.
        if (b >= 0xE1 && b <= 0xEF && b != 0xED) {
            // As many as the bytes left could hold, and the room for them.
            room(std::min<std::size_t>((s.size() - i) / 3, 64));
            const auto* q = reinterpret_cast<const unsigned char*>(p);
            const std::size_t stop = i + 3 * std::min<std::size_t>((s.size() - i) / 3, static_cast<std::size_t>(end - out));
            const std::size_t start = i;
            while (i < stop) {
                const unsigned char c0 = q[i], c1 = q[i + 1], c2 = q[i + 2];
                if (c0 < 0xE1 || c0 > 0xEF || c0 == 0xED || (c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) break;
                *out++ = static_cast<char16_t>(((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
                i += 3;
            }
            if (i != start) continue;
        }
        char32_t cp;
        bool valid;
        i += Utf8Step(s, i, cp, valid);
        room(valid && cp >= 0x10000 ? 2 : 1);
        if (!valid) {
            *out++ = kReplacement;
            a.clean = false;
        } else if (cp < 0x10000) {
            *out++ = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    a.text.resize(static_cast<std::size_t>(out - a.text.data()));
    return a;
}

bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (At(s, i) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        bool valid;
        i += Utf8Step(s, i, cp, valid);
        if (!valid) return false;
    }
    return true;
}

// Rules UTF-8 out from the first 64 KiB, so that a Big5 file does not pay for
// a whole failed decode.
bool HeadIsUtf8(std::string_view s) {
    constexpr std::size_t kHead = 64 * 1024;
    if (s.size() <= kHead) return true;
    std::size_t end = kHead;
    while (end > kHead - 4 && (At(s, end) & 0xC0) == 0x80) --end;
    return ValidUtf8(s.substr(0, end));
}

// A file that is valid UTF-8 with non-ASCII text up to a multi-byte
// character cut off at the end was UTF-8 that got truncated, even when the
// bytes happen to form valid Big5.
bool TruncatedUtf8(std::string_view s) {
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
        const unsigned char c = At(s, s.size() - k);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c < 0xC2 || c > 0xF4 || k >= need) return false;
        const std::string_view head = s.substr(0, s.size() - k);
        if (std::none_of(head.begin(), head.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }))
            return false;
        return ValidUtf8(head);
    }
    return false;
}

// ---- UTF-16 -------------------------------------------------------------------

Attempt DecodeUtf16(std::string_view s, bool littleEndian) {
    Attempt a;
    a.tried = true;
    a.clean = true;
    const std::size_t units = s.size() / 2;
    a.text.reserve(units + 1);
    auto unit = [&](std::size_t k) -> char16_t {
        const unsigned char b0 = At(s, 2 * k), b1 = At(s, 2 * k + 1);
        return static_cast<char16_t>(littleEndian ? (b1 << 8) | b0 : (b0 << 8) | b1);
    };
    bool inZeros = false;
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t c = unit(k);
        if (IsHigh(c) && k + 1 < units && IsLow(unit(k + 1))) {
            a.text += c;
            a.text += unit(++k);
            inZeros = false;
        } else if (IsHigh(c) || IsLow(c)) {
            a.text += kReplacement;  // half of a pair
            a.clean = false;
            inZeros = false;
        } else {
            a.clean = PutUnlessZero(a, c, inZeros) && a.clean;
        }
    }
    if (s.size() % 2 != 0) {
        a.text += kReplacement;  // a unit cut in half
        a.clean = false;
    }
    return a;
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
int Utf16WithoutMark(std::string_view s) {
    if (s.size() < 2 || s.size() % 2 != 0 || !std::memchr(s.data(), 0, s.size())) return 0;
    const std::size_t units = s.size() / 2;
    auto unit = [&](std::size_t k, bool le) -> char16_t {
        const unsigned char b0 = At(s, 2 * k), b1 = At(s, 2 * k + 1);
        return static_cast<char16_t>(le ? (b1 << 8) | b0 : (b0 << 8) | b1);
    };
    bool allLatin[2] = {true, true};  // little-endian, big-endian
    std::size_t breaks[2] = {0, 0};   // CRLF counts once
    for (std::size_t k = 0; k < units; ++k) {
        const unsigned char b0 = At(s, 2 * k), b1 = At(s, 2 * k + 1);
        if (b0 == 0 && b1 == 0) return 0;
        for (int order = 0; order < 2; ++order) {
            const char16_t c = unit(k, order == 0);
            allLatin[order] = allLatin[order] && c < 0x100;
            breaks[order] += c == u'\n' || (c == u'\r' && (k + 1 >= units || unit(k + 1, order == 0) != u'\n'));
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
        const char16_t c = unit(k, le);
        if (IsHigh(c)) {
            if (k + 1 >= units || !IsLow(unit(k + 1, le))) return 0;
            ++k;
            continue;
        }
        if (IsLow(c) || c == 0xFFFE || c == 0xFFFF || (c >= 0x7F && c <= 0x9F)) return 0;
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f') return 0;
    }
    if (!allLatin[order] && ValidUtf8(s)) return 0;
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

Attempt DecodeBig5(std::string_view s) {
    const Big5Table& table = Big5();
    Attempt a;
    a.tried = true;
    a.clean = true;
    a.text.reserve(s.size());
    bool inZeros = false;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = At(s, i);
        if (b < 0x80) {
            a.clean = PutUnlessZero(a, b, inZeros) && a.clean;
            ++i;
            continue;
        }
        inZeros = false;
        if (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) {
            if (const int t = TrailIndex(At(s, i + 1)); t >= 0) {
                const char16_t c = table.pairs.pair[b - 0x81][t];
                a.text += c ? c : kReplacement;  // a pair the code page leaves empty
                a.clean = a.clean && c;
                i += 2;
                continue;
            }
        }
        a.text += kReplacement;  // a lone lead byte, or 0x80 and 0xFF
        a.clean = false;
        ++i;
    }
    return a;
}

// `text` in Big5, or false if Big5 cannot hold every character.
bool EncodeBig5(std::u16string_view text, const Format& format, std::string& out);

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

// is mostly without it.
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

// The bytes of `text` in UTF-8, or a little more: a unit of a surrogate
// pair counts three (the pair takes four), as a lone one does (U+FFFD).
std::size_t Utf8BytesOf(std::u16string_view text) {
    std::size_t n = 0;
    for (const char16_t c : text) n += 1u + (c >= 0x80) + (c >= 0x800);
    return n;
}

// Writes `text` in UTF-8 at `w`, each '\n' as CR LF with `crlf`; returns the
// end. Needs room for Utf8BytesOf(text) bytes and, with `crlf`, one a break.
char* WriteUtf8(char* w, std::u16string_view text, bool crlf) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp < 0x80) {
            if (cp == u'\n' && crlf) *w++ = '\r';
            *w++ = static_cast<char>(cp);
            continue;
        }
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsHigh(text[i]) || IsLow(text[i])) {
            cp = kReplacement;  // half of a pair is no character
        }
        if (cp < 0x800) {
            *w++ = static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (cp >> 12));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | (cp >> 18));
            *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

// Appends `text` in UTF-8, written in place into room sized for it, then cut
// to size: room for three bytes a unit is twice the note for Chinese, all of
// it fresh memory to fill at every save.
void AppendUtf8(std::string& out, std::u16string_view text, bool crlf = false) {
    const std::size_t start = out.size();
    const std::size_t breaks = crlf ? static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) : 0;
    const std::size_t room = Utf8BytesOf(text) + breaks;
    out.reserve(start + room + 2);  // and a final break
    if (AdviseBigBuffer) AdviseBigBuffer(out.data() + start, room);
    out.resize(start + room);
    out.resize(static_cast<std::size_t>(WriteUtf8(out.data() + start, text, crlf) - out.data()));
}

void AppendUtf16(std::string& out, std::u16string_view text, bool littleEndian) {
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
}

bool AppendBig5(std::string& out, std::u16string_view text) {
    const Big5Table& table = Big5();
    // At most two bytes a character: written in place, then cut to size.
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size());
    char* w = out.data() + start;
    for (char16_t c : text) {
        if (c < 0x80) {
            *w++ = static_cast<char>(c);
            continue;
        }
        const std::uint16_t pair = table.back[c];
        if (!pair) {
            out.resize(start);
            return false;
        }
        *w++ = static_cast<char>(pair >> 8);
        *w++ = static_cast<char>(pair & 0xFF);
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return true;
}

// Each line in the encoding, then its break: `append` encodes one piece.
template <class Append>
bool EncodeLines(std::string& out, std::u16string_view text, const Format& format, Append append) {
    const std::u16string_view brk = format.crlf ? std::u16string_view(u"\r\n") : std::u16string_view(u"\n");
    std::u16string_view rest = text;
    if (format.crlf) {
        for (std::size_t nl; (nl = rest.find(u'\n')) != std::u16string_view::npos; rest.remove_prefix(nl + 1)) {
            if (!append(out, rest.substr(0, nl)) || !append(out, brk)) return false;
        }
    }
    if (!append(out, rest)) return false;
    return !format.finalBreak || append(out, brk);
}

bool EncodeBig5(std::u16string_view text, const Format& format, std::string& out) {
    out.clear();
    out.reserve(text.size() * 2);
    return EncodeLines(out, text, format, AppendBig5);
}

}  // namespace

Decoded Decode(std::string_view bytes) {
    Decoded d;
    bool clean = false;
    bool exact = true;  // the decoder alone loses nothing

    if (bytes.substr(0, 3) == kUtf8Bom) {
        d.format.encoding = Encoding::Utf8;
        d.format.bom = true;
        Attempt a = DecodeUtf8(bytes.substr(3), true);
        d.text = std::move(a.text);
        clean = a.clean;
    } else if (bytes.substr(0, 2) == kUtf16LEBom || bytes.substr(0, 2) == kUtf16BEBom) {
        const bool le = bytes.substr(0, 2) == kUtf16LEBom;
        d.format.encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        d.format.bom = true;
        Attempt a = DecodeUtf16(bytes.substr(2), le);
        d.text = std::move(a.text);
        clean = a.clean;
    } else if (const int utf16 = Utf16WithoutMark(bytes)) {
        d.format.encoding = utf16 == 1 ? Encoding::Utf16LE : Encoding::Utf16BE;
        Attempt a = DecodeUtf16(bytes, utf16 == 1);
        d.text = std::move(a.text);
        clean = a.clean;
    } else {
        Attempt utf8;
        if (HeadIsUtf8(bytes)) utf8 = DecodeUtf8(bytes, true);
        Attempt big5;
        if (!utf8.clean && !TruncatedUtf8(bytes)) big5 = DecodeBig5(bytes);
        if (utf8.clean) {
            d.text = std::move(utf8.text);
            clean = true;
        } else if (big5.clean) {
            d.format.encoding = Encoding::Big5;
            d.text = std::move(big5.text);
            clean = true;
            // Valid Big5 that encodes back differently (a character with two
            // codes) is still text, not damage: keep the bytes, don't warn.
            Format asIs;
            asIs.crlf = false;
            std::string again;
            exact = EncodeBig5(d.text, asIs, again) && again == bytes;
        } else {
            if (!utf8.tried) utf8 = DecodeUtf8(bytes, true);
            if (big5.tried && DamageOf(big5.text) < DamageOf(utf8.text)) {
                d.format.encoding = Encoding::Big5;
                d.text = std::move(big5.text);
            } else {
                d.text = std::move(utf8.text);
            }
        }
    }

    const bool uniform = NormalizeBreaks(d.text, d.format);
    d.lossy = !clean;
    // A single break alone ("\n", "\r\n") is one empty line, which Encode
    // cannot tell from no lines.
    const bool breaksOnly = d.text.empty() && d.format.finalBreak;
    if (!clean || !exact || !uniform || breaksOnly) d.original.assign(bytes);
    return d;
}

namespace {

// Whether bytes without a mark would be read back in another encoding: a
// file the next load must not take for something else.
bool ReadAsSomethingElse(std::string_view bytes, Encoding encoding) {
    if (bytes.substr(0, 3) == kUtf8Bom || bytes.substr(0, 2) == kUtf16LEBom || bytes.substr(0, 2) == kUtf16BEBom)
        return true;
    switch (encoding) {
    case Encoding::Big5:
        // Big5 that happens to be valid UTF-8 would come back as UTF-8.
        return std::any_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }) &&
               ValidUtf8(bytes);
    case Encoding::Utf16LE: return Utf16WithoutMark(bytes) != 1;
    case Encoding::Utf16BE: return Utf16WithoutMark(bytes) != 2;
    case Encoding::Utf8: break;
    }
    return false;
}

}  // namespace

std::string Encode(std::u16string_view text, Format& format) {
    std::string out;
    if (format.encoding == Encoding::Big5) {
        if (text.empty()) return out;
        if (EncodeBig5(text, format, out) && !ReadAsSomethingElse(out, Encoding::Big5)) return out;
        // Big5 cannot hold the text, or would not be read back as Big5.
        format.encoding = Encoding::Utf8;
        format.bom = true;
        out.clear();
    }
    if (format.bom) out.assign(BomOf(format.encoding));
    if (text.empty()) return out;
    if (format.encoding == Encoding::Utf8) {
        AppendUtf8(out, text, format.crlf);  // breaks and all, in one pass
        if (format.finalBreak) out += format.crlf ? "\r\n" : "\n";
        return out;
    }
    const bool le = format.encoding == Encoding::Utf16LE;
    out.reserve(out.size() + text.size() * 2 + 16);
    EncodeLines(out, text, format, [le](std::string& o, std::u16string_view piece) {
        AppendUtf16(o, piece, le);
        return true;
    });
    if (!format.bom && ReadAsSomethingElse(out, format.encoding)) {
        // UTF-16 without a mark is told by its text; text that no longer
        // tells it gets the mark, rather than come back as other characters.
        format.bom = true;
        out.insert(0, BomOf(format.encoding));
    }
    return out;
}

std::u16string Utf16Of(std::string_view utf8) { return DecodeUtf8(utf8).text; }

std::string Utf8Of(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    AppendUtf8(out, utf16);
    return out;
}

}  // namespace notefile
