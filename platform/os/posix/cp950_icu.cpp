// Code page 950 as ICU has it, the system's Unicode library here (Qt's
// converter on Debian is ICU too): "windows-950" is Microsoft's Big5. ICU's
// "CP950" is IBM's table, and glibc's iconv "CP950" lacks the user-defined
// range Windows maps (0x8140 to 0xA0FE and others, some 5,800 pairs).

#include "platform/os/system.h"

#include <unicode/ucnv.h>

#include <string>
#include <vector>

void notefile::FillCp950(Cp950Pairs& table) {
    table = {};
    // Every pair in one pass, each followed by a line break: a pair that
    // stands for one character decodes to exactly one code unit before its
    // break; one that stands for none to U+FFFD.
    std::string all;
    all.reserve(Cp950Pairs::kLeads * Cp950Pairs::kTrails * 3);
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1) continue;
            all += static_cast<char>(lead);
            all += static_cast<char>(trail);
            all += '\n';
        }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-950", &status);
    if (U_FAILURE(status)) return;  // no table: Big5 reads as damaged text
    std::vector<UChar> text(all.size() + 16);
    const int32_t length = ucnv_toUChars(converter, text.data(), static_cast<int32_t>(text.size()), all.data(),
                                         static_cast<int32_t>(all.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) return;
    int32_t at = 0;
    for (int lead = 0; lead < Cp950Pairs::kLeads; ++lead)
        for (int t = 0; t < Cp950Pairs::kTrails; ++t) {
            int32_t end = at;
            while (end < length && text[static_cast<std::size_t>(end)] != u'\n') ++end;
            const UChar c = text[static_cast<std::size_t>(at)];
            table.pair[lead][t] = end - at == 1 && c != 0xFFFD ? static_cast<char16_t>(c) : 0;
            at = end + 1;
        }
}
