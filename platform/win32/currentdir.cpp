// The working directory on Windows, where the note file's name resolves.

#include "platform/notefile.h"

#include <windows.h>

#include <string>

String GetCurrentDir() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
        if (n == 0) return {};
        if (n < dir.size()) {
            dir.resize(n);
            return notefile::Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(dir.data()), dir.size()));
        }
        dir.resize(n);  // the size it needs, terminator included
    }
}
