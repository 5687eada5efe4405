// The note file is claimed with a named mutex of the user's session, named
// after the folder that holds it: no lock file beside the note, and the
// system lets go when the process ends however it ends. The folder is the
// one the system finds the file in, through symbolic links and junctions
// (GetFinalPathNameByHandle); a note file not there yet, the working folder.

#include "platform/instance.h"
#include "platform/notefile.h"

#include <windows.h>

#include <string>

namespace {

// The full path the system gives the file or folder `name` leads to; empty
// where it is not there. Opened for no access at all: nothing is read, and
// nothing a note or another program does with the file is in its way.
std::wstring FinalPath(const std::wstring& name) {
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring path(32768, L'\0');
    const DWORD n =
        GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

String Utf8(const std::wstring& w) {
    return notefile::Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring Wide(const String& s) {
    const std::u16string u = notefile::Utf16Of(s);
    return std::wstring(u.begin(), u.end());
}

}  // namespace

bool ClaimNoteFile(const String& noteFile, String& whyNot) {
    static HANDLE claim = nullptr;  // held until the process ends
    if (claim) return true;
    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(L".", 32768, full, nullptr);
    if (n == 0 || n >= 32768) return true;  // no way to tell: let the note start
    const std::wstring here(full, n);
    const std::wstring name = Wide(noteFile);
    std::wstring file = FinalPath(name), folder;
    if (!file.empty() && !(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        folder = FolderOf(file);
    } else {
        folder = FinalPath(L".");
        if (folder.empty()) folder = here;
        file.clear();
    }
    // One name for the folder however it was spelled: the system's names
    // ignore case; a mutex's name may hold no backslash.
    std::wstring mutexName = L"Local\\edgenote-folder:";
    for (wchar_t c : folder) mutexName.push_back(c == L'\\' ? L'/' : c);
    while (mutexName.size() > 1 && mutexName.back() == L'/') mutexName.pop_back();
    CharUpperBuffW(mutexName.data() + 6, static_cast<DWORD>(mutexName.size() - 6));
    if (mutexName.size() > MAX_PATH)
        mutexName = mutexName.substr(0, 6) + mutexName.substr(mutexName.size() - (MAX_PATH - 6));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (!mutex) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        claim = mutex;
        return true;
    }
    CloseHandle(mutex);
    // Reached through a link when the file is in another folder than the
    // one the note started in.
    const std::wstring startedIn = FinalPath(L".");
    const bool elsewhere = !file.empty() && CompareStringOrdinal(FolderOf(file).c_str(), -1,
                                                                 (startedIn.empty() ? here : startedIn).c_str(), -1,
                                                                 TRUE) != CSTR_EQUAL;
    whyNot = elsewhere ? AnotherNoteOpenIn(Utf8(folder), Utf8(here + L"\\" + name), Utf8(file)) : AnotherNoteOpenIn(Utf8(folder));
    return false;
}
