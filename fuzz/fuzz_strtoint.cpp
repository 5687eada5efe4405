// StrToInt against a reference written from its documented forms alone: an
// optionally signed decimal integer ('+', '-', U+FF0B, U+FF0D), optional
// blanks around it (space, tab, U+3000), ASCII or full-width digits
// (U+FF10..U+FF19), a value within 32 bits. Everything else, the empty text
// and text that is not valid UTF-8 included, raises EConvertError.

#include "platform/sysutils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
std::optional<std::vector<char32_t>> DecodeUtf8(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        int n;
        char32_t cp, min;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        for (int k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return std::nullopt;  // cut short
            const unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += n + 1;
    }
    return out;
}

bool Blank(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

int Digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= 0xFF10 && c <= 0xFF19) return static_cast<int>(c - 0xFF10);
    return -1;
}

// The value the documented forms give, or nothing if the text is not one.
std::optional<int> Reference(const std::string& text) {
    const auto decoded = DecodeUtf8(text);
    if (!decoded) return std::nullopt;
    const std::vector<char32_t>& s = *decoded;
    size_t i = 0, end = s.size();
    while (i < end && Blank(s[i])) ++i;
    while (end > i && Blank(s[end - 1])) --end;
    bool negative = false;
    if (i < end && (s[i] == U'+' || s[i] == U'-' || s[i] == 0xFF0B || s[i] == 0xFF0D)) {
        negative = s[i] == U'-' || s[i] == 0xFF0D;
        ++i;
    }
    if (i == end) return std::nullopt;
    long long value = 0;
    for (; i < end; ++i) {
        const int d = Digit(s[i]);
        if (d < 0) return std::nullopt;
        value = value * 10 + d;
        if (value > 2147483648LL) return std::nullopt;  // past 32 bits either way
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<int>(value);
}

[[noreturn]] void Mismatch(const std::string& text, const char* what) {
    std::fprintf(stderr, "StrToInt mismatch: %s; input bytes:", what);
    for (unsigned char c : text) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int> expected = Reference(text);
    std::optional<int> got;
    try {
        got = StrToInt(text);
    } catch (const EConvertError&) {
    }
    // Any other exception escapes and libFuzzer reports it.
    if (expected && !got) Mismatch(text, ("rejected a documented form; expected " + std::to_string(*expected)).c_str());
    if (!expected && got) Mismatch(text, ("accepted an undocumented form as " + std::to_string(*got)).c_str());
    if (expected && *got != *expected)
        Mismatch(text, ("gave " + std::to_string(*got) + ", expected " + std::to_string(*expected)).c_str());
    return 0;
}
