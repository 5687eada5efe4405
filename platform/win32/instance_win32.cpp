// The working folder is claimed with a named mutex of the user's session,
// named after the folder's full path: no lock file beside the note, and the
// system lets go when the process ends however it ends.

#include "platform/instance.h"
#include "platform/notefile.h"

#include <windows.h>

#include <string>

bool ClaimFolder(String& whyNot) {
    static HANDLE claim = nullptr;  // held until the process ends
    if (claim) return true;
    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(L".", 32768, full, nullptr);
    if (n == 0 || n >= 32768) return true;  // no way to tell: let the note start
    // One name for the folder however it was spelled: the system's names
    // ignore case; a mutex's name may hold no backslash.
    std::wstring name = L"Local\\edgenote-folder:";
    for (DWORD i = 0; i < n; ++i) {
        wchar_t c = full[i] == L'\\' ? L'/' : full[i];
        name.push_back(c);
    }
    while (name.size() > 1 && name.back() == L'/') name.pop_back();
    CharUpperBuffW(name.data() + 6, static_cast<DWORD>(name.size() - 6));
    if (name.size() > MAX_PATH) name = name.substr(0, 6) + name.substr(name.size() - (MAX_PATH - 6));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        claim = mutex;
        return true;
    }
    CloseHandle(mutex);
    const std::u16string where(reinterpret_cast<const char16_t*>(full), n);
    whyNot = AnotherNoteOpenIn(notefile::Utf8Of(where));
    return false;
}
