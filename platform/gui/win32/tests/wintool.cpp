// wintool.exe: what the Windows tier's scripts read and do the way Windows
// itself does, printed in UTF-8 for the shell.
//
//   wintool lnk FILE.lnk              target, working folder ("Start in") and arguments of a shortcut
//   wintool version FILE              the version resource's numbers and strings
//   wintool reg KEY VALUE             a value under HKEY_CURRENT_USER; status 1 if it is not there
//   wintool open FILE                 opens a file as Explorer does (a shortcut: what it points to)
//   wintool texts TITLE               every visible control of the top-level window TITLE ("A*": a
//                                     title that begins with A) and of its page:
//                                     "id<TAB>class<TAB>text<TAB>checked" a line
//   wintool click TITLE ID            presses the button ID of that window (or of its page)
//   wintool post CLASS TITLE MESSAGE  posts MESSAGE (a number) to every top-level window of that class and title
//   wintool runs PATH                 how many processes run the program PATH
//   wintool folder NAME               a known folder: Documents, LocalAppData, Programs, Startup
//   wintool keyboard                  the window that has the keyboard: its title, and the class
//                                     and text of its control with the focus

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void Print(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void Line(const std::wstring& text) { Print(text + L"\n"); }

// One line per text: breaks and tabs shown as \n and \t.
std::wstring OneLine(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n') out += L"\\n";
        else if (c == L'\t') out += L"\\t";
        else out += c;
    }
    return out;
}

int Lnk(const wchar_t* path) {
    if (FAILED(CoInitialize(nullptr))) return 2;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return 2;
    IPersistFile* file = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
        FAILED(file->Load(path, STGM_READ))) {
        std::fprintf(stderr, "wintool: cannot read the shortcut\n");
        return 1;
    }
    wchar_t text[MAX_PATH * 4] = {};
    link->GetPath(text, MAX_PATH * 4, nullptr, SLGP_RAWPATH);
    Line(std::wstring(L"target=") + text);
    text[0] = 0;
    link->GetWorkingDirectory(text, MAX_PATH * 4);
    Line(std::wstring(L"workdir=") + text);
    text[0] = 0;
    link->GetArguments(text, MAX_PATH * 4);
    Line(std::wstring(L"arguments=") + text);
    text[0] = 0;
    link->GetDescription(text, MAX_PATH * 4);
    Line(std::wstring(L"description=") + text);
    file->Release();
    link->Release();
    return 0;
}

int Version(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (!size) {
        std::fprintf(stderr, "wintool: no version resource\n");
        return 1;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data())) return 1;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
        wchar_t numbers[64];
        swprintf(numbers, 64, L"fixed=%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                 HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        Line(numbers);
    }
    struct Translation {
        WORD language, codepage;
    }* translations = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &len) ||
        len < sizeof(Translation))
        return 1;
    wchar_t block[32];
    swprintf(block, 32, L"%04x%04x", translations[0].language, translations[0].codepage);
    Line(std::wstring(L"translation=") + block);
    for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription", L"LegalCopyright",
                                L"CompanyName"}) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &len) && value)
            Line(std::wstring(name) + L"=" + value);
    }
    return 0;
}

int Reg(const wchar_t* key, const wchar_t* value) {
    union {
        wchar_t text[4096];
        DWORD number;
    } data{};
    DWORD size = sizeof data, type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                     &data, &size) != ERROR_SUCCESS)
        return 1;
    if (type == REG_DWORD)
        Line(std::to_wstring(data.number));
    else
        Line(data.text);
    return 0;
}

int Open(const wchar_t* path) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = path;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        std::fprintf(stderr, "wintool: ShellExecuteEx failed (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}

// The visible top-level window of that title; a title ending in "*" is a
// beginning (an installer adds each page's name to its own).
HWND TopLevel(const wchar_t* title) {
    struct Search {
        const wchar_t* title;
        HWND found;
    } search{title, nullptr};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            wchar_t text[512] = {};
            GetWindowTextW(h, text, 512);
            const std::size_t n = wcslen(s->title);
            const bool prefix = n > 0 && s->title[n - 1] == L'*';
            if (!IsWindowVisible(h) || (prefix ? wcsncmp(text, s->title, n - 1) : wcscmp(text, s->title)) != 0)
                return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The items of another process's tree view, each with its check: the
// item is read into memory of that process, as no message carries it across.
void TreeItems(HWND tree) {
    DWORD pid = 0;
    GetWindowThreadProcessId(tree, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return;
    struct Remote {
        TVITEMW item;
        wchar_t text[256];
    };
    auto* remote = static_cast<Remote*>(VirtualAllocEx(process, nullptr, sizeof(Remote), MEM_COMMIT, PAGE_READWRITE));
    if (remote) {
        for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
             item = reinterpret_cast<HTREEITEM>(
                 SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
            Remote local{};
            local.item.mask = TVIF_TEXT | TVIF_STATE;
            local.item.hItem = item;
            local.item.pszText = remote->text;
            local.item.cchTextMax = 255;
            local.item.stateMask = TVIS_STATEIMAGEMASK;
            SIZE_T moved = 0;
            if (!WriteProcessMemory(process, remote, &local, sizeof local, &moved)) break;
            SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&remote->item));
            if (!ReadProcessMemory(process, remote, &local, sizeof local, &moved)) break;
            local.text[255] = 0;
            // NSIS's check pictures: 1 unchecked, 2 checked, 3 partly; then the same read-only.
            const UINT state = (local.item.state & TVIS_STATEIMAGEMASK) >> 12;
            const bool on = state == 2 || state == 5;
            Line(std::to_wstring(GetDlgCtrlID(tree)) + L"\titem\t" + OneLine(local.text) + L"\t" +
                 (on ? L"checked" : L"unchecked"));
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
}

struct Collected {
    std::vector<HWND> windows;
};

BOOL CALLBACK Collect(HWND child, LPARAM p) {
    reinterpret_cast<Collected*>(p)->windows.push_back(child);
    return TRUE;
}

int Texts(const wchar_t* title) {
    HWND top = TopLevel(title);
    if (!top) {
        std::fprintf(stderr, "wintool: no such window\n");
        return 1;
    }
    Collected all;
    all.windows.push_back(top);
    EnumChildWindows(top, Collect, reinterpret_cast<LPARAM>(&all));
    for (HWND h : all.windows) {
        if (!IsWindowVisible(h)) continue;
        wchar_t cls[64] = {};
        GetClassNameW(h, cls, 64);
        // A picture has no text, only the number of its resource.
        const LONG_PTR type = GetWindowLongPtrW(h, GWL_STYLE) & SS_TYPEMASK;
        if (lstrcmpiW(cls, L"Static") == 0 && (type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE)) continue;
        // The control's own text: GetWindowText reads only captions across processes.
        DWORD_PTR length = 0;
        SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        DWORD_PTR got = 0;
        SendMessageTimeoutW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000,
                            &got);
        text.resize(static_cast<std::size_t>(got));
        std::wstring checked;
        if (lstrcmpiW(cls, L"Button") == 0) {
            const LONG_PTR kind = GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK;
            if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON)
                checked = SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"checked" : L"unchecked";
        }
        if (lstrcmpiW(cls, L"SysTreeView32") == 0) TreeItems(h);
        // An empty field says so; an empty label says nothing.
        if (text.empty() && checked.empty() && lstrcmpiW(cls, L"Edit") != 0) continue;
        Line(std::to_wstring(GetDlgCtrlID(h)) + L"\t" + cls + L"\t" + OneLine(text) + L"\t" + checked);
    }
    return 0;
}

int Click(const wchar_t* title, int id) {
    HWND top = TopLevel(title);
    if (!top) return 1;
    HWND button = GetDlgItem(top, id);
    if (!button) {
        // On the page, the inner dialog.
        Collected all;
        EnumChildWindows(top, Collect, reinterpret_cast<LPARAM>(&all));
        for (HWND h : all.windows)
            if (GetDlgCtrlID(h) == id && IsWindowVisible(h) && IsWindowEnabled(h)) {
                button = h;
                break;
            }
    }
    if (!button) return 1;
    // As a click does: the press reaches the dialog through the button.
    PostMessageW(button, BM_CLICK, 0, 0);
    return 0;
}

int Post(const wchar_t* cls, const wchar_t* title, UINT message) {
    int sent = 0;
    for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, cls, title[0] ? title : nullptr)) != nullptr;) {
        PostMessageW(h, message, 0, 0);
        ++sent;
    }
    return sent ? 0 : 1;
}

int Runs(const wchar_t* path) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 2;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        wchar_t image[MAX_PATH * 4] = {};
        DWORD size = MAX_PATH * 4;
        if (QueryFullProcessImageNameW(process, 0, image, &size) && lstrcmpiW(image, path) == 0) ++count;
        CloseHandle(process);
    }
    CloseHandle(snap);
    Line(std::to_wstring(count));
    return 0;
}

int KnownFolder(const wchar_t* name) {
    struct Known {
        const wchar_t* name;
        int csidl;
    };
    for (const Known k : {Known{L"Documents", CSIDL_PERSONAL}, Known{L"LocalAppData", CSIDL_LOCAL_APPDATA},
                          Known{L"Programs", CSIDL_PROGRAMS}, Known{L"Startup", CSIDL_STARTUP}}) {
        if (lstrcmpiW(name, k.name) != 0) continue;
        wchar_t path[MAX_PATH] = {};
        if (FAILED(SHGetFolderPathW(nullptr, k.csidl, nullptr, 0, path))) return 1;
        Line(path);
        return 0;
    }
    return 2;
}

int Keyboard() {
    HWND foreground = GetForegroundWindow();
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!foreground || !GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &info)) return 1;
    wchar_t title[256] = {}, cls[64] = {}, text[256] = {};
    GetWindowTextW(info.hwndActive, title, 256);
    if (info.hwndFocus) {
        GetClassNameW(info.hwndFocus, cls, 64);
        DWORD_PTR got = 0;
        SendMessageTimeoutW(info.hwndFocus, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                            &got);
    }
    Line(std::wstring(title) + L"\t" + cls + L"\t" + OneLine(text));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // the shell's line breaks
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"lnk" && argc == 3) return Lnk(argv[2]);
    if (verb == L"version" && argc == 3) return Version(argv[2]);
    if (verb == L"reg" && argc == 4) return Reg(argv[2], argv[3]);
    if (verb == L"open" && argc == 3) return Open(argv[2]);
    if (verb == L"texts" && argc == 3) return Texts(argv[2]);
    if (verb == L"click" && argc == 4) return Click(argv[2], _wtoi(argv[3]));
    if (verb == L"post" && argc == 5) return Post(argv[2], argv[3], static_cast<UINT>(_wtoi(argv[4])));
    if (verb == L"runs" && argc == 3) return Runs(argv[2]);
    if (verb == L"folder" && argc == 3) return KnownFolder(argv[2]);
    if (verb == L"keyboard" && argc == 2) return Keyboard();
    std::fprintf(stderr, "usage: wintool lnk|version|reg|open|texts|click|post|runs|folder|keyboard ...\n");
    return 2;
}
