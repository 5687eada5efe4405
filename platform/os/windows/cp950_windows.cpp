// Code page 950 as Windows converts it, pair by pair.

#include "platform/os/system.h"

#include <windows.h>

void notefile::FillCp950(Cp950Pairs& table) {
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        int t = 0;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1) continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            // Strict, so that an empty pair fails instead of becoming '?' or
            // the code page's default character; a pair that is two
            // characters (or a surrogate pair) is no single character either.
            wchar_t out[4];
            const int n = ::MultiByteToWideChar(950, MB_ERR_INVALID_CHARS, pair, 2, out, 4);
            table.pair[lead - 0x81][t++] = n == 1 ? static_cast<char16_t>(out[0]) : 0;
        }
    }
}
