// A plain Win32 stand-in for the note's tab, to prove the Wine harness and to
// measure what Wine does with the calls the Win32 backend will make: a
// layered, top-most tool popup owned by a hidden window, 100 x 50 at the
// right edge, alpha 175, a rounded region, a tray icon whose menu ends it.
//
//   probe.exe [--report [--status=N]] [--aware=pmv2|system|unaware] [--timeout=S]
//
// It prints what it reads back as "key=value" lines on its standard output
// (a file or pipe under Wine; nothing when double-clicked) once the tab is
// shown. --report ends it there, with status N (0 by default: the harness
// proves that statuses come through); otherwise it runs until "離開" in the
// tray menu (status 0) or the timeout (status 3, so a lost probe never lingers).
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>  // DLLVERSIONINFO only: DllGetVersion is looked up

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kShowMenu = WM_APP + 2;
constexpr UINT kExitCommand = 1;
constexpr UINT_PTR kTimeoutTimer = 1;
constexpr int kTabWidth = 100, kTabHeight = 50, kTabTop = 25;
constexpr BYTE kAlpha = 175;
constexpr COLORREF kSkyBlue = RGB(166, 202, 240);

HWND g_tab;
NOTIFYICONDATAW g_tray;
std::string g_out;

long long ll(long long v) { return v; }

void line(const char *key, const std::string &value) { g_out += std::string(key) + "=" + value + "\n"; }
void line(const char *key, long long value) { line(key, std::to_string(value)); }

std::string utf8(const wchar_t *w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::string rect(const RECT &r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           " " + std::to_string(r.bottom - r.top);
}

void flush_out() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (h && h != INVALID_HANDLE_VALUE) WriteFile(h, g_out.data(), DWORD(g_out.size()), &written, nullptr);
    g_out.clear();
}

template <class F> F user32(const char *name) {
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// DPI calls through GetProcAddress: whether Wine has them is one of the facts.
void report_dpi(HWND w) {
    using GetDpiForSystemFn = UINT(WINAPI *)();
    using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
    using GetThreadCtxFn = DPI_AWARENESS_CONTEXT(WINAPI *)();
    using AwarenessFn = DPI_AWARENESS(WINAPI *)(DPI_AWARENESS_CONTEXT);
    auto forSystem = user32<GetDpiForSystemFn>("GetDpiForSystem");
    auto forWindow = user32<GetDpiForWindowFn>("GetDpiForWindow");
    auto threadCtx = user32<GetThreadCtxFn>("GetThreadDpiAwarenessContext");
    auto awareness = user32<AwarenessFn>("GetAwarenessFromDpiAwarenessContext");
    line("has_SetProcessDpiAwarenessContext", user32<void *>("SetProcessDpiAwarenessContext") != nullptr);
    line("dpi_system", forSystem ? ll(forSystem()) : -1);
    line("dpi_window", forWindow ? ll(forWindow(w)) : -1);
    line("awareness", threadCtx && awareness ? ll(awareness(threadCtx())) : -1);
    // DPI_AWARENESS says 2 for both per-monitor contexts: only the context tells v2 apart.
    using EqualFn = BOOL(WINAPI *)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    using ValidFn = BOOL(WINAPI *)(DPI_AWARENESS_CONTEXT);
    auto equal = user32<EqualFn>("AreDpiAwarenessContextsEqual");
    auto valid = user32<ValidFn>("IsValidDpiAwarenessContext");
    line("context_is_pmv2", threadCtx && equal ? ll(equal(threadCtx(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) : -1);
    line("pmv2_valid", valid ? ll(valid(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) : -1);
    HDC dc = GetDC(nullptr);
    line("logpixelsx", GetDeviceCaps(dc, LOGPIXELSX));
    ReleaseDC(nullptr, dc);
    // What the system scales for the process by itself at this DPI.
    line("metrics_smicon_caption_menu_vscroll",
         std::to_string(GetSystemMetrics(SM_CXSMICON)) + " " + std::to_string(GetSystemMetrics(SM_CYCAPTION)) + " " +
             std::to_string(GetSystemMetrics(SM_CYMENU)) + " " + std::to_string(GetSystemMetrics(SM_CXVSCROLL)));
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    line("menu_font", utf8(ncm.lfMenuFont.lfFaceName) + " " + std::to_string(ncm.lfMenuFont.lfHeight));
}

// Whether a face resolves to one that has the glyphs of "離開": without the
// prefix's substitutes, Wine falls back to a Latin face and shows boxes.
void report_font(const char *key, const wchar_t *face) {
    HDC dc = GetDC(nullptr);
    HFONT f = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    HGDIOBJ old = SelectObject(dc, f);
    wchar_t got[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, got);
    WORD idx[2] = {};
    GetGlyphIndicesW(dc, L"\u96e2\u958b", 2, idx, GGI_MARK_NONEXISTING_GLYPHS);
    bool has = idx[0] != 0xffff && idx[1] != 0xffff;
    line(key, utf8(got) + (has ? " cjk" : " boxes"));
    SelectObject(dc, old);
    DeleteObject(f);
    ReleaseDC(nullptr, dc);
}

// Common controls 6 is only loaded when the embedded manifest asks for it.
void report_manifest() {
    line("manifest_resource", FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) != nullptr);
    HMODULE cc = LoadLibraryW(L"comctl32.dll");
    using DllGetVersionFn = HRESULT(CALLBACK *)(DLLVERSIONINFO *);
    auto getVersion = cc ? reinterpret_cast<DllGetVersionFn>(reinterpret_cast<void *>(GetProcAddress(cc, "DllGetVersion")))
                         : nullptr;
    DLLVERSIONINFO v{sizeof v, 0, 0, 0, 0};
    line("comctl32_major", getVersion && SUCCEEDED(getVersion(&v)) ? ll(v.dwMajorVersion) : -1);
    wchar_t path[MAX_PATH] = {};
    if (cc) GetModuleFileNameW(cc, path, MAX_PATH);
    line("comctl32_path", utf8(path));
}

void report_tab(HWND w, HRGN made) {
    RECT r;
    GetWindowRect(w, &r);
    line("window_rect", rect(r));
    GetClientRect(w, &r);
    line("client_rect", rect(r));
    GetRgnBox(made, &r);
    line("region_made_box", rect(r));
    HRGN back = CreateRectRgn(0, 0, 0, 0);
    line("region_type", GetWindowRgn(w, back));
    GetRgnBox(back, &r);
    line("region_back_box", rect(r));
    DeleteObject(back);
    BYTE alpha = 0;
    DWORD flags = 0;
    line("layered_ok", GetLayeredWindowAttributes(w, nullptr, &alpha, &flags));
    line("layered_alpha", alpha);
    line("exstyle", std::to_string(GetWindowLongW(w, GWL_EXSTYLE)));
    line("owner_visible", IsWindowVisible(GetWindow(w, GW_OWNER)));
    line("screen", std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " " + std::to_string(GetSystemMetrics(SM_CYSCREEN)));
}

void show_menu(HWND w) {
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, kExitCommand, L"\u96e2\u958b");  // 離開
    POINT p;
    GetCursorPos(&p);
    // The menu belongs to the foreground window, or it never closes on a click elsewhere.
    SetForegroundWindow(w);
    TrackPopupMenuEx(m, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, p.x, p.y, w, nullptr);
    PostMessageW(w, WM_NULL, 0, 0);
    DestroyMenu(m);
}

LRESULT CALLBACK tab_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        HBRUSH b = CreateSolidBrush(kSkyBlue);
        FillRect(dc, &ps.rcPaint, b);
        DeleteObject(b);
        EndPaint(w, &ps);
        return 0;
    }
    case kTrayMessage:
        line("tray_event", std::to_string(LOWORD(lp)));
        flush_out();
        // Opening the menu here would block inside the shell's notification.
        if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_CONTEXTMENU) PostMessageW(w, kShowMenu, 0, 0);
        return 0;
    case kShowMenu:
        show_menu(w);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wp) == kExitCommand) DestroyWindow(w);
        return 0;
    case WM_TIMER:
        if (wp == kTimeoutTimer) {
            Shell_NotifyIconW(NIM_DELETE, &g_tray);
            ExitProcess(3);
        }
        return 0;
    case WM_DESTROY:
        Shell_NotifyIconW(NIM_DELETE, &g_tray);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);

    bool report = false;
    int timeout_s = 120, status = 0;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) {
        const wchar_t *a = argv[i];
        if (!wcscmp(a, L"--report")) report = true;
        else if (!wcsncmp(a, L"--timeout=", 10)) timeout_s = _wtoi(a + 10);
        else if (!wcsncmp(a, L"--status=", 9)) status = _wtoi(a + 9);
        else if (!wcsncmp(a, L"--aware=", 8)) {
            using SetCtxFn = BOOL(WINAPI *)(DPI_AWARENESS_CONTEXT);
            auto set = user32<SetCtxFn>("SetProcessDpiAwarenessContext");
            DPI_AWARENESS_CONTEXT ctx = !wcscmp(a + 8, L"pmv2")     ? DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
                                        : !wcscmp(a + 8, L"system") ? DPI_AWARENESS_CONTEXT_SYSTEM_AWARE
                                                                    : DPI_AWARENESS_CONTEXT_UNAWARE;
            line("set_awareness_ok", set ? ll(set(ctx)) : -1);
            if (set) line("set_awareness_error", ll(GetLastError()));
        }
    }
    LocalFree(argv);

    WNDCLASSW wc{};
    wc.lpfnWndProc = tab_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"EdgenoteProbeTab";
    RegisterClassW(&wc);
    WNDCLASSW oc{};
    oc.lpfnWndProc = DefWindowProcW;
    oc.hInstance = inst;
    oc.lpszClassName = L"EdgenoteProbeOwner";
    RegisterClassW(&oc);

    // The hidden owner keeps the tab off the taskbar, as the application window does.
    HWND owner = CreateWindowExW(0, oc.lpszClassName, L"probe owner", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                                 inst, nullptr);
    int sw = GetSystemMetrics(SM_CXSCREEN);
    g_tab = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, wc.lpszClassName, L"probe tab",
                            WS_POPUP, sw - kTabWidth, kTabTop, kTabWidth, kTabHeight, owner, nullptr, inst, nullptr);
    line("create_ok", g_tab != nullptr);
    if (!g_tab) {
        line("create_error", ll(GetLastError()));
        flush_out();
        return 2;
    }
    SetLayeredWindowAttributes(g_tab, 0, kAlpha, LWA_ALPHA);
    HRGN rgn = CreateRoundRectRgn(0, 0, kTabWidth, kTabHeight, 30, 30);
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(copy, rgn, nullptr, RGN_COPY);
    SetWindowRgn(g_tab, rgn, TRUE);  // the window owns rgn now
    ShowWindow(g_tab, SW_SHOWNOACTIVATE);
    UpdateWindow(g_tab);
    QueryPerformanceCounter(&t1);

    g_tray.cbSize = sizeof g_tray;
    g_tray.hWnd = g_tab;
    g_tray.uID = 1;
    g_tray.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    g_tray.uCallbackMessage = kTrayMessage;
    g_tray.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wcscpy(g_tray.szTip, L"probe");
    bool tray = Shell_NotifyIconW(NIM_ADD, &g_tray);

    line("ms_to_shown", (t1.QuadPart - t0.QuadPart) * 1000 / freq.QuadPart);
    line("tray_add_ok", tray);
    report_tab(g_tab, copy);
    DeleteObject(copy);
    report_dpi(g_tab);
    report_manifest();
    report_font("font_Microsoft_JhengHei", L"Microsoft JhengHei");
    report_font("font_PMingLiU", L"PMingLiU");
    report_font("font_MS_Sans_Serif", L"MS Sans Serif");
    report_font("font_Tahoma", L"Tahoma");
    report_font("font_MS_Shell_Dlg", L"MS Shell Dlg");
    report_font("font_MS_Shell_Dlg_2", L"MS Shell Dlg 2");
    line("ready", 1);
    flush_out();

    if (report) {
        // Wine's shell drops the icon of a window that has gone only seconds later.
        Shell_NotifyIconW(NIM_DELETE, &g_tray);
        DestroyWindow(g_tab);
        DestroyWindow(owner);
        return tray ? status : 1;
    }
    SetTimer(g_tab, kTimeoutTimer, UINT(timeout_s) * 1000, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    DestroyWindow(owner);
    return int(m.wParam);
}
