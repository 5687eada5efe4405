// INTERIM: stands in for the note-file helper's notefile_win32.cpp and
// cp950_win32.cpp until they are merged; deleted then.

#include "platform/notefile.h"
#include "native.h"

#include <filesystem>
#include <fstream>
#include <iterator>

// Reads a file whole as raw bytes, replaces one through a temporary beside it, and fills a table
// of double-byte characters from the system's code page 950. The three share no state. Failures of
// the file routines leave through Raise, and the lines after each call count on it not returning.
const bool notefile::kNewFileCrlf = true;

std::string notefile::ReadFile(const String& path) {
    const std::wstring wide = w32::Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) Raise(Op::Read, path, Problem::NotFound);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Raise(Op::Read, path, Problem::IsFolder);
    std::ifstream in(std::filesystem::path(wide), std::ios::binary);
    if (!in) Raise(Op::Read, path, Problem::AccessDenied);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void notefile::WriteFileAtomically(const String& path, std::string_view bytes) {
    const std::wstring wide = w32::Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // A missing file passes: INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so it
    // is ruled out first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Raise(Op::Save, path, Problem::IsFolder);
    const std::wstring temp = wide + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        Raise(Op::Save, path, GetLastError() == ERROR_PATH_NOT_FOUND ? Problem::NotFound : Problem::AccessDenied);
    DWORD written = 0;
    // Flushed before the rename, so the note's name is not given to bytes still in the cache.
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(h);
    // Closed first: the handle shares nothing, so the rename would fail while it is open.
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        Raise(Op::Save, path, Problem::AccessDenied);
    }
}

void notefile::FillCp950(Cp950Pairs& table) {
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        int t = 0;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1) continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            wchar_t out[2] = {};
            const int n = MultiByteToWideChar(950, MB_ERR_INVALID_CHARS, pair, 2, out, 2);
            // The column advances for unmapped pairs too, keeping positions fixed: trails
            // 0x40-0x7E take 0-62, 0xA1 takes 63, so A4 A1 lands in pair[35][63].
            table.pair[lead - 0x81][t++] = n == 1 ? static_cast<char16_t>(out[0]) : 0;
        }
    }
}
