// The process's set-up, the hidden application window, text, colours, DPI,
// fonts, pictures, the natives' disposal and the report box on Win32.

#include "memo.h"
#include "native.h"
#include "platform/os/system.h"

#include <algorithm>
#include <memory>
#include <utility>

void NativeDelete::operator()(NativeWidget* native) const { delete native; }
void NativeDelete::operator()(NativeMenu* native) const { delete native; }
void NativeDelete::operator()(NativeTray* native) const { delete native; }
void w32::MemoDelete::operator()(Memo* memo) const { delete memo; }

NativeWidget::~NativeWidget() {
    // A control's window went with its form's already.
    if (hwnd && IsWindow(hwnd)) {
        if (baseProc) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(baseProc));
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);  // no message reaches the layer any more
        DestroyWindow(hwnd);
    }
    if (font) DeleteObject(font);
    if (brush) DeleteObject(brush);
    if (shape) DeleteObject(shape);
    if (applied) DeleteObject(applied);
    if (bigIcon) DestroyIcon(bigIcon);
    if (smallIcon) DestroyIcon(smallIcon);
}

namespace w32 {

namespace {

const wchar_t kAppClass[] = L"EdgenoteApplication";
UINT taskbarCreated = 0;
void (*menuWaits)() = nullptr;
constexpr UINT_PTR kWakeTimer = 1;
// The layer itself shows or hides the application's window.
bool movingAppWindow = false;

template <class F>
F SystemFunction(const wchar_t* module, const char* name) {
    HMODULE m = GetModuleHandleW(module);
    if (!m) m = LoadLibraryW(module);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

LRESULT AppMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        // From a menu: no control; the id is the item's.
        if (lParam == 0) MenuCommand(wParam);
        return 0;
    case kPopupMessage:
        TrackPending(reinterpret_cast<NativeMenu*>(lParam));
        return 0;
    case WM_ENTERIDLE:
        if (wParam == MSGF_MENU && menuWaits) menuWaits();
        return 0;
    case kTrayMessage:
        TrayCallback(lParam);
        return 0;
    case kTrayShowMessage:
        TrayShow();
        return 0;
    case WM_TIMER:
        if (wParam == kWakeTimer) {
            KillTimer(hwnd, kWakeTimer);
            layer::TimersDue();  // re-arms for whatever is left, and for this one if it came early
        }
        return 0;
    case kTimersDueMessage:
        layer::TimersDue();
        return 0;
    case WM_POWERBROADCAST:
        // Back from sleep: what fell due meanwhile fires now.
        if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) layer::TimersDue();
        return TRUE;
    case kRunMessage: {
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lParam));
        if (fn && *fn) (*fn)();
        return 0;
    }
    case WM_SHOWWINDOW:
        // The program hides the application's window (ShowWindow with
        // SW_HIDE on Application->GetHandle()): it keeps off the taskbar.
        if (!wParam && lParam == 0 && !movingAppWindow && Application) Application->HideFromTaskbar();
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_QUERYENDSESSION:
        // Logging off or shutting down: nobody can answer a box now. The note
        // is saved (or its text kept in a recovery file) and the program
        // ends; the answer comes at once, so the session never waits for it.
        if (Application) Application->EndSession();
        return TRUE;
    case WM_ENDSESSION:
        if (wParam && Application) Application->EndSession();
        return 0;
    default:
        if (taskbarCreated && msg == taskbarCreated) {
            ShellRestarted();
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

LRESULT CALLBACK AppProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Nothing may unwind through the system's frames.
    try {
        return AppMessage(hwnd, msg, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

HINSTANCE Instance() {
    static const HINSTANCE instance = GetModuleHandleW(nullptr);
    return instance;
}

HWND AppWindow() {
    static HWND window = [] {
        RegisterClasses();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = AppProc;
        wc.hInstance = Instance();
        wc.lpszClassName = kAppClass;
        wc.hIcon = LoadIconW(Instance(), L"MAINICON");
        RegisterClassExW(&wc);
        taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
        // A real top-level window: message-only windows hear no broadcasts
        // (the shell's restart, the session's end, resume); hidden ones do.
        // While the application is on the taskbar it is up once the program
        // asks for it (TApplication::GetHandle), so that the program's
        // ShowWindow(handle, SW_HIDE) reaches it; it shows nothing: no size,
        // off the screen, a tool window never activated. Nothing maps it
        // before the tab: a note that keeps off the taskbar never does.
        return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kAppClass, L"edgenote", WS_POPUP, -32000, -32000,
                               0, 0, nullptr, nullptr, Instance(), nullptr);
    }();
    return window;
}

void WhenMenuWaits(void (*action)()) { menuWaits = action; }

void ShowAppWindow(bool up) {
    HWND app = AppWindow();
    if ((IsWindowVisible(app) != 0) == up) return;
    movingAppWindow = true;
    ShowWindow(app, up ? SW_SHOWNA : SW_HIDE);
    movingAppWindow = false;
}

void ApplicationMinimized() {
    // On the platform the program was written for, the window system's
    // minimise brings the application's window up, and a minimise handler
    // that keeps the program off the taskbar hides it again (ShowWindow with
    // SW_HIDE). So it is up while the event runs; after it, it shows what
    // the layer holds.
    ShowAppWindow(true);
    layer::RaiseMinimize();
    ShowAppWindow(Application && Application->GetShowOnTaskbar());
}

}  // namespace w32

std::shared_ptr<void> layer::StartWindowSystem(int, char**) {
    w32::PrepareProcess();
    w32::ShowMainFormFirst();
    return nullptr;
}

// Windows' requests to end come as the window system's messages
// (WM_QUERYENDSESSION), never through a handle.
bool layer::Watch(int, std::function<void()>) { return false; }

namespace w32 {

void PrepareProcess() {
    static bool prepared = false;  // the process entry's, then the application's Initialize
    if (std::exchange(prepared, true)) return;
    // The manifest declares per-monitor awareness (v2) for the program; the
    // tests have none, so say it here as well. Older systems: system aware.
    // (Wine 8 knows no v2 and makes every process per-monitor aware anyway.)
    using SetContext = BOOL(WINAPI*)(HANDLE);
    const auto set = SystemFunction<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext");
    if (!set || (!set(reinterpret_cast<HANDLE>(-4)) &&  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
                 !set(reinterpret_cast<HANDLE>(-3)) && GetLastError() != ERROR_ACCESS_DENIED))
        SetProcessDPIAware();
    // Themed controls, when the manifest asks for them.
    LoadLibraryW(L"comctl32.dll");
    AppWindow();
}

std::wstring Wide(std::string_view utf8) {
    const std::u16string u = notefile::Utf16Of(utf8);
    return std::wstring(u.begin(), u.end());
}

String Narrow(std::wstring_view wide) {
    return notefile::Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

COLORREF ColorRef(TColor color) {
    const auto bits = static_cast<unsigned>(color);
    // System colours carry their COLOR_ index in the low byte.
    if ((bits & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(bits & 0xFFu));
    return bits & 0xFFFFFFu;
}

UINT ScreenDpi() {
    using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto forMonitor = SystemFunction<ForMonitor>(L"shcore.dll", "GetDpiForMonitor");
    if (forMonitor) {
        UINT x = 0, y = 0;
        if (forMonitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), 0, &x, &y) == S_OK && x) return x;
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT DpiOfWindow(HWND hwnd) {
    using ForWindow = UINT(WINAPI*)(HWND);
    static const auto forWindow = SystemFunction<ForWindow>(L"user32.dll", "GetDpiForWindow");
    const UINT dpi = forWindow && hwnd ? forWindow(hwnd) : 0;
    return dpi ? dpi : ScreenDpi();
}

UINT DpiOf(const TControl* control) {
    if (const TCustomForm* form = control->GetParentForm()) return form->Native()->dpi;
    return control->Native()->dpi;
}

TWinControl* ControlOf(HWND hwnd) {
    NativeWidget* n = NativeOf(hwnd);
    return n ? dynamic_cast<TWinControl*>(n->owner) : nullptr;
}

const wchar_t* FaceFor(const String& face) {
    // The design's faces are Windows' Western ones, without Chinese: a
    // Traditional Chinese system's own UI faces stand in for all of them.
    (void)face;
    static const wchar_t* chosen = [] {
        HDC dc = GetDC(nullptr);
        const wchar_t* found = nullptr;
        for (const wchar_t* candidate : {L"Microsoft JhengHei", L"PMingLiU"}) {
            LOGFONTW lf{};
            lf.lfCharSet = DEFAULT_CHARSET;
            wcsncpy(lf.lfFaceName, candidate, LF_FACESIZE - 1);
            bool present = false;
            EnumFontFamiliesExW(dc, &lf,
                                [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
                                    *reinterpret_cast<bool*>(p) = true;
                                    return 0;
                                },
                                reinterpret_cast<LPARAM>(&present), 0);
            if (present) {
                found = candidate;
                break;
            }
        }
        ReleaseDC(nullptr, dc);
        // Neither: the first, so the font mapper and font linking choose.
        return found ? found : L"Microsoft JhengHei";
    }();
    return chosen;
}

HFONT MakeFont(const TFont* font, UINT dpi) {
    const TFontStyles style = font->GetStyle();
    return CreateFontW(-MulDiv(std::max(1, font->GetSize()), static_cast<int>(dpi), 72), 0, 0, 0,
                       style.Contains(fsBold) ? FW_BOLD : FW_NORMAL, style.Contains(fsItalic),
                       style.Contains(fsUnderline), style.Contains(fsStrikeOut), DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, FaceFor(font->GetName()));
}

HICON LoadPicture(const String& name, int width, int height) {
    std::wstring resource = Wide(name);
    for (wchar_t& c : resource) c = static_cast<wchar_t>(towupper(c));
    return static_cast<HICON>(LoadImageW(Instance(), resource.c_str(), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
}

void Post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    if (!PostMessageW(AppWindow(), kRunMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

TShiftState ShiftNow() {
    TShiftState s = 0;
    if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
    return s;
}

}  // namespace w32

// ---- The wake-up of the reminder timers -----------------------------------------

void layer::WakeTimersAt(long long deadline) {
    HWND app = w32::AppWindow();
    if (deadline < 0) {
        KillTimer(app, w32::kWakeTimer);
        return;
    }
    // Rounded up, so the wake is never before the deadline; a timer of the
    // system's fires inside menus and message boxes too, as their loops
    // dispatch it. Beyond USER_TIMER_MAXIMUM it wakes early and re-arms.
    const long long remainingNs = deadline - sys::ClockNow();
    long long ms = remainingNs <= 0 ? 0 : (remainingNs + 999999) / 1000000;
    ms = std::min<long long>(ms, 0x7FFFFFFF);
    SetTimer(app, w32::kWakeTimer, static_cast<UINT>(std::max<long long>(ms, USER_TIMER_MINIMUM)), nullptr);
}

// ---- The report box ------------------------------------------------------------------

namespace {
UINT BoxIcon(TMsgDlgType type) {
    switch (type) {
    case mtWarning: return MB_ICONWARNING;
    case mtInformation: return MB_ICONINFORMATION;
    case mtConfirmation: return MB_ICONQUESTION;
    default: return MB_ICONERROR;
    }
}
}  // namespace

void layer::ShowReportBox(const String& title, const String& message, TMsgDlgType type) {
    // Owned by the active form, so that it is above it (also when the form
    // stays on top) and takes the keyboard; the hidden application window
    // owns it when no form is active (no taskbar button either way). Modal
    // to the whole application: the box disables its owner itself and
    // enables it again before it goes, so that the owner is active again,
    // with the keyboard where it was; the other forms wait meanwhile.
    HWND active = GetActiveWindow();
    HWND owner = w32::AppWindow();
    std::vector<HWND> forms;
    for (int i = 0; Application && i < Application->GetComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(Application->GetComponent(i))) {
            forms.push_back(form->GetHandle());
            if (form->GetHandle() == active) owner = active;
        }
    std::vector<HWND> disabled;
    for (HWND h : forms)
        if (h != owner && IsWindowEnabled(h)) {
            EnableWindow(h, FALSE);
            disabled.push_back(h);
        }
    MessageBoxW(owner, w32::Wide(message).c_str(), w32::Wide(title).c_str(), MB_OK | BoxIcon(type) | MB_TOPMOST | MB_SETFOREGROUND);
    for (HWND h : disabled) EnableWindow(h, TRUE);
}

namespace {

BOOL CALLBACK DismissBox(HWND hwnd, LPARAM) {
    // A message box is a dialog of the system's class; its OK is IDOK.
    wchar_t name[16];
    if (GetClassNameW(hwnd, name, 16) && wcscmp(name, L"#32770") == 0 && IsWindowVisible(hwnd))
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
}

}  // namespace

void layer::DismissReportBoxes() {
    EndMenu();
    EnumThreadWindows(GetCurrentThreadId(), DismissBox, 0);
}

// ---- The screen -----------------------------------------------------------------------

int TScreen::GetWidth() const { return w32::Unscale(GetSystemMetrics(SM_CXSCREEN), w32::ScreenDpi()); }
int TScreen::GetHeight() const { return w32::Unscale(GetSystemMetrics(SM_CYSCREEN), w32::ScreenDpi()); }
