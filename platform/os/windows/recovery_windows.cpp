// Recovery files on Windows: created with CREATE_NEW (never over a file or a
// link that is there), flushed to the disk; the data folder is
// %LOCALAPPDATA%\edgenote.

#include "platform/notefile.h"
#include "platform/recovery.h"

#include <windows.h>

#include <shlobj.h>

#include <string>

namespace {

std::wstring W(const String& utf8) {
    const std::u16string u = notefile::Utf16Of(utf8);
    return std::wstring(u.begin(), u.end());
}

String U(const std::wstring& wide) {
    return notefile::Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    // A path that is not there gives INVALID_FILE_ATTRIBUTES, which has all bits set, the folder
    // bit too; without the first test a missing path would pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
std::wstring WithoutPrefix(std::wstring path) {
    // The longer prefix goes first because it also begins with "\\?\": tested second,
    // "\\?\UNC\server\share" would come out as "UNC\server\share".
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

}  // namespace

const char* const recovery::kSeparators = "/\\";

String recovery::Join(const String& folder, const String& name) {
    if (folder.empty()) return name;
    // Either slash at the end counts, so "C:\" and "a.txt" give "C:\a.txt", not a doubled
    // separator.
    return folder.back() == '\\' || folder.back() == '/' ? folder + name : folder + "\\" + name;
}

String recovery::WorkingFolder() {
    // The folder itself, through junctions and links, as the system names it.
    HANDLE h = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        std::wstring path(32768, L'\0');
        const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        CloseHandle(h);
        // On success n leaves out the closing null; when the buffer is too small it is the size
        // needed, and on failure 0. Both of those fall through to GetCurrentDir.
        if (n > 0 && n < path.size()) {
            path.resize(n);
            return U(WithoutPrefix(path));
        }
    }
    return GetCurrentDir();
}

// A key for comparing folders, not for showing: "C:\Notes" and "c:\notes" both become "C:\NOTES".
// Only case is evened out; slashes, a trailing separator and links stay as given.
String recovery::Comparable(const String& folder) {
    std::wstring w = W(folder);
    if (!w.empty()) CharUpperBuffW(w.data(), static_cast<DWORD>(w.size()));
    return U(w);
}

namespace {

// shell32 only where it is needed, when it is: the program's start does
// without it (it comes with the tray icon, once the tab is up).
template <class Fn>
Fn FromShell(const char* name) {
    // The library is not released again, so the function pointer stays valid after the return.
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    return shell ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, name))) : nullptr;
}

}  // namespace

// The folder's path, or empty when it is not there at the end. With `make` false nothing is
// created on the disk.
String recovery::DataFolder(bool make) {
    std::wstring base(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), static_cast<DWORD>(base.size()));
    if (n > 0 && n < base.size()) {
        base.resize(n);
    } else {
        using GetFolder = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
        const auto getFolder = FromShell<GetFolder>("SHGetFolderPathW");
        wchar_t path[MAX_PATH];
        if (!getFolder || getFolder(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
        base = path;
    }
    const std::wstring folder = base + L"\\edgenote";
    if (!make) return IsFolder(folder) ? U(folder) : String();
    if (!IsFolder(base)) {
        using MakeFolders = int(WINAPI*)(HWND, LPCWSTR, const SECURITY_ATTRIBUTES*);
        // Makes missing parents as well, which CreateDirectoryW does not. Its result is not looked
        // at, since the last check decides.
        if (const auto makeFolders = FromShell<MakeFolders>("SHCreateDirectoryExW")) makeFolders(nullptr, base.c_str(), nullptr);
    }
    // Fails harmlessly when the folder exists already; IsFolder below tells that from a plain file
    // holding the name.
    CreateDirectoryW(folder.c_str(), nullptr);
    return IsFolder(folder) ? U(folder) : String();
}

std::vector<String> recovery::Names(const String& folder) {
    std::vector<String> names;
    const std::wstring pattern = W(Join(folder.empty() ? String(".") : folder, "*"));
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    // A folder that cannot be listed gives the same empty list as one with nothing in it.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(U(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

recovery::Made recovery::CreateNew(const String& path, std::string_view bytes) {
    const std::wstring name = W(path);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Made::NameTaken : Made::Refused;
    }
    bool ok = true;
    while (ok && !bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        // Success with nothing written counts as failure, or the loop would never end. A short
        // write just goes round again with the rest.
        ok = WriteFile(h, bytes.data(), chunk, &written, nullptr) && written > 0;
        if (ok) bytes.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(h);
    // CloseHandle stands first so that it runs even after a failed write. The file was opened
    // shared with nobody, so the delete below needs it closed.
    ok = CloseHandle(h) && ok;
    if (!ok) {
        DeleteFileW(name.c_str());  // ours: made just now, and holding less than the text
        return Made::Refused;
    }
    return Made::Yes;
}
