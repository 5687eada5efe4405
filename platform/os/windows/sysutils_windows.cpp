// The working directory and file presence on Windows, where the note file's
// name resolves.

#include "platform/notefile.h"

#include <windows.h>

#include <string>

// Turns the process's working directory into UTF-8, growing the buffer until the path fits; a
// failed query gives an empty string.
String GetCurrentDir() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
        if (n == 0) return {};
        // Success counts no terminator, a short buffer's answer does: a 300-character path returns
        // 301 against 260, then 300 against 301.
        if (n < dir.size()) {
            dir.resize(n);
            return notefile::Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(dir.data()), dir.size()));
        }
        dir.resize(n);  // the size it needs, terminator included
    }
}

// False for a folder, and also when the attributes can't be read for whatever reason.
bool FileExists(const String& fileName) {
    const std::u16string name = notefile::Utf16Of(fileName);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(name.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// -1 means no size to give, so 0 is a real, empty file.
long long notefile::FileSize(const String& path) {
    const std::u16string name = Utf16Of(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(name.c_str()), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return -1;
    // Widened before the shift, since a 32-bit value can't be shifted by 32; high 1, low 5 gives
    // 4294967301.
    return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}
