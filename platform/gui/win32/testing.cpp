// The test driver on Win32: input as messages to the real windows, through
// the layer's own message loop, and read-backs from the window system.

#include "platform/testing.h"

#include "platform/gui/driver.h"

#include "native.h"

#include <imm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {

// Milliseconds for the driver's own waits: the standard library's steady
// clock, so that no window-system folder asks the operating system itself.
ULONGLONG Millis() {
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}


HWND H(const TControl* c) { return c->Native()->hwnd; }
UINT Dpi(const TControl* c) { return w32::DpiOf(c); }

LPARAM Point(const TControl* c, int x, int y) {
    return MAKELPARAM(w32::Scale(x, Dpi(c)), w32::Scale(y, Dpi(c)));
}

WPARAM MouseKeys(TShiftState shift, UINT extra = 0) {
    WPARAM keys = extra;
    if (shift & ssShift) keys |= MK_SHIFT;
    if (shift & ssCtrl) keys |= MK_CONTROL;
    if (shift & ssLeft) keys |= MK_LBUTTON;
    if (shift & ssRight) keys |= MK_RBUTTON;
    if (shift & ssMiddle) keys |= MK_MBUTTON;
    return keys;
}

// The keyboard as the posted key messages find it: GetKeyState answers
// from this, as it would for keys really held.
void HoldKeys(TShiftState shift, WORD key, bool down) {
    BYTE state[256] = {};
    auto hold = [&](int vk) { state[vk] = 0x80; };
    if (shift & ssShift) hold(VK_SHIFT), hold(VK_LSHIFT);
    if (shift & ssCtrl) hold(VK_CONTROL), hold(VK_LCONTROL);
    if (shift & ssAlt) hold(VK_MENU), hold(VK_LMENU);
    if (down && key < 256) hold(key);
    SetKeyboardState(state);
}

// The keys of the arrows' block come with the extended-key bit, as from a
// keyboard: without it, Delete's scan code is the number pad's full stop.
bool Extended(WORD key) {
    return key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END ||
           key == VK_PRIOR || key == VK_NEXT || key == VK_INSERT || key == VK_DELETE;
}

LPARAM KeyBits(WORD key, bool up) {
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    LPARAM bits = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16);
    if (Extended(key)) bits |= 1LL << 24;
    if (up) bits |= (1LL << 30) | (1LL << 31);
    return bits;
}

struct Bitmap {
    int width = 0, height = 0;
    std::vector<unsigned> pixels;
};

// The picture in 96-dpi units, as every size the driver reports: at another
// dpi each pixel is the one under the middle of its 96-dpi pixel.
driver::Picture PictureOf(HICON icon, UINT dpi) {
    driver::Picture p{0, 0, {}};
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return p;
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    std::vector<unsigned> px(static_cast<std::size_t>(bm.bmWidth) * static_cast<std::size_t>(bm.bmHeight));
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), px.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    p.width = w32::Unscale(bm.bmWidth, dpi);
    p.height = w32::Unscale(bm.bmHeight, dpi);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int sx = std::min<int>((2 * x + 1) * static_cast<int>(dpi) / 192, bm.bmWidth - 1);
            const int sy = std::min<int>((2 * y + 1) * static_cast<int>(dpi) / 192, bm.bmHeight - 1);
            // BGRA in memory is 0xAARRGGBB
            p.pixels.push_back(px[static_cast<std::size_t>(sy) * static_cast<std::size_t>(bm.bmWidth) +
                                  static_cast<std::size_t>(sx)] & 0xFFFFFFu);
        }
    return p;
}

TPopupMenu* MenuOf(TMenuItem* item) {
    while (item->GetParent()) item = item->GetParent();
    return dynamic_cast<TPopupMenu*>(item->GetOwner());
}

// An open menu runs a loop of its own (TrackPopupMenuEx) until it closes,
// where a person would take their time. The driver runs that loop on a
// fiber of its own: each time the menu waits for input, the test goes on,
// and what the test types next goes to the menu, whose loop takes it up.
LPVOID testFiber = nullptr;
LPVOID menuFiber = nullptr;
MSG menuRequest{};         // the posted request to open a menu
bool menuRunning = false;  // its loop runs on the menu's fiber
bool onMenuFiber = false;  // what runs now runs on it

void CALLBACK MenuFiber(void*) {
    for (;;) {
        MSG msg = menuRequest;
        w32::Deliver(msg);  // returns once the menu has closed
        menuRunning = false;
        onMenuFiber = false;
        SwitchToFiber(testFiber);
    }
}

// The menu waits for input: the test's turn.
void MenuWaits() {
    if (!onMenuFiber) return;
    onMenuFiber = false;
    SwitchToFiber(testFiber);
}

void CALLBACK MenuWaitsTimer(HWND, UINT, UINT_PTR, DWORD) { MenuWaits(); }

bool OnTestFiber() { return testFiber && !onMenuFiber; }

// Lets the open menu's loop take what is queued for it, until the menu
// waits again or has closed.
void RunMenu() {
    PostMessageW(w32::AppWindow(), WM_NULL, 0, 0);  // its loop looks at the queue again
    // Should the menu never say it waits, the turn comes back all the same.
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, MenuWaitsTimer);
    onMenuFiber = true;
    SwitchToFiber(menuFiber);
    KillTimer(nullptr, timer);
}

void CloseMenus() {
    if (!Application) return;
    layer::ForEachComponent(Application, [](TComponent* c) {
        if (auto* menu = dynamic_cast<TPopupMenu*>(c))
            if (NativeMenu* m = w32::MenuNative(menu)) m->pending = false;
    });
    EndMenu();
}

// The real pointer, which test programs side by side on one display share,
// reaches none of the test's windows nor its menus: the mouse is the
// driver's, whose moves and clicks are messages of their own.
LRESULT CALLBACK NoRealMouse(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0) return 1;  // discarded
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Keys as the keyboard sends them, to whatever has it, and what the
// program makes of them.
void SendKeys(const std::vector<std::pair<WORD, bool>>& keys) {
    std::vector<INPUT> inputs;
    for (const auto& [key, up] : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = key;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        if (Extended(key)) in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
        inputs.push_back(in);
    }
    if (!inputs.empty()) SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    driver::ProcessEvents();
}

std::vector<WORD> Modifiers(TShiftState shift) {
    std::vector<WORD> keys;
    if (shift & ssShift) keys.push_back(VK_SHIFT);
    if (shift & ssCtrl) keys.push_back(VK_CONTROL);
    if (shift & ssAlt) keys.push_back(VK_MENU);
    return keys;
}

std::wstring ItemText(HMENU menu, int position) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(position), text, 255, MF_BYPOSITION);
    return text;
}

bool Separator(HMENU menu, int position) {
    return (GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_SEPARATOR) != 0;
}

// How deep the menu's submenus go.
int Depth(HMENU menu) {
    int deepest = 0;
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (HMENU sub = GetSubMenu(menu, i)) deepest = std::max(deepest, Depth(sub));
    return deepest + 1;
}

}  // namespace

namespace driver {

void Start(int, char**) {
    // A desktop of the test program's own, made before its first window:
    // the foreground window and the keyboard's focus are the desktop's, so
    // test programs running side by side never take them from each other.
    // Under Wine that takes a virtual desktop (tests/platform_facts.h), which
    // its explorer sets up from Wine's settings with the first window.
    const std::wstring name = L"edgenote-test-" + std::to_wstring(GetCurrentProcessId());
    const wchar_t* const kWineDesktops = L"Software\\Wine\\Explorer\\Desktops";
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    HKEY desktops = nullptr;
    if (wine && RegCreateKeyExW(HKEY_CURRENT_USER, kWineDesktops, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &desktops,
                                nullptr) == ERROR_SUCCESS) {
        const std::wstring size =
            std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(GetSystemMetrics(SM_CYSCREEN));
        RegSetValueExW(desktops, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size.c_str()),
                       static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
    }
    if (HDESK desk = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr))
        SetThreadDesktop(desk);
    SetWindowsHookExW(WH_MOUSE, NoRealMouse, nullptr, GetCurrentThreadId());
    testFiber = ConvertThreadToFiber(nullptr);
    menuFiber = CreateFiber(0, MenuFiber, nullptr);
    w32::WhenMenuWaits(MenuWaits);
    w32::PrepareProcess();  // the first window: the desktop is up
    if (desktops) {
        RegDeleteValueW(desktops, name.c_str());
        RegCloseKey(desktops);
    }
    if (!Application) Application = new TApplication;
    Application->Initialize();
    ShowReportsInBoxes(false);  // reports to the record
    // The pointer, where a menu opened by ChooseMenuItem comes up, stays
    // where no window of the tests ever is.
    SetCursorPos(0, GetSystemMetrics(SM_CYSCREEN) - 1);
}

void Reset() {
    CloseMenus();
    ProcessEvents();  // a menu still open closes before its items go
    layer::WhenModalShown({});
    LayerAccess::ResetApplication();
    UseRealClock();
    ShowReportsInBoxes(false);
    ClearReports();
    HoldKeys(0, 0, false);
    ProcessEvents();
}

void ShowMainForm() {
    if (TCustomForm* main = Application->GetMainForm()) main->Show();
    ProcessEvents();
}

void MouseMove(TControl* control, int x, int y, TShiftState shift) {
    PostMessageW(H(control), WM_MOUSEMOVE, MouseKeys(shift), Point(control, x, y));
    ProcessEvents();
}

void MouseDown(TControl* control, TMouseButton button, int x, int y) {
    const UINT msg = button == mbRight ? WM_RBUTTONDOWN : button == mbMiddle ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
    const UINT held = button == mbRight ? MK_RBUTTON : button == mbMiddle ? MK_MBUTTON : MK_LBUTTON;
    PostMessageW(H(control), msg, held, Point(control, x, y));
    ProcessEvents();
}

void MouseUp(TControl* control, TMouseButton button, int x, int y) {
    const UINT msg = button == mbRight ? WM_RBUTTONUP : button == mbMiddle ? WM_MBUTTONUP : WM_LBUTTONUP;
    PostMessageW(H(control), msg, 0, Point(control, x, y));
    ProcessEvents();
}

void Click(TControl* control) {
    RECT r;
    GetClientRect(H(control), &r);
    const LPARAM middle = MAKELPARAM(r.right / 2, r.bottom / 2);
    PostMessageW(H(control), WM_LBUTTONDOWN, MK_LBUTTON, middle);
    PostMessageW(H(control), WM_LBUTTONUP, 0, middle);
    ProcessEvents();
}

void DoubleClick(TControl* control, int x, int y) {
    // What the system sends of a double click: the second press comes as one.
    for (UINT msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        PostMessageW(H(control), msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, Point(control, x, y));
    ProcessEvents();
}

void KeyDown(TWinControl* control, WORD key, TShiftState shift) {
    HoldKeys(shift, key, true);
    PostMessageW(H(control), WM_KEYDOWN, key, KeyBits(key, false));
    ProcessEvents();
}

void KeyUp(TWinControl* control, WORD key, TShiftState shift) {
    HoldKeys(shift, key, false);
    PostMessageW(H(control), WM_KEYUP, key, KeyBits(key, true));
    ProcessEvents();
    HoldKeys(0, 0, false);
}

void PressKey(TWinControl* control, WORD key, TShiftState shift) {
    KeyDown(control, key, shift);
    KeyUp(control, key, shift);
}

void TypeText(TWinControl* control, const String& text) {
    // What a keyboard or an input method delivers: the characters, one
    // UTF-16 unit a message (both halves of a pair beyond the BMP).
    for (wchar_t unit : w32::Wide(text)) PostMessageW(H(control), WM_CHAR, unit, 1);
    ProcessEvents();
}

namespace {
// The input method's context of the control, which then has the keyboard:
// the composition goes through IMM32 as an input method's would.
void Composing(TWinControl* control, const String& text, bool commit) {
    HWND h = H(control);
    if (GetFocus() != h) SetFocus(h);
    HIMC imc = ImmGetContext(h);
    if (!imc) return;
    const std::wstring wide = w32::Wide(text);
    ImmSetOpenStatus(imc, TRUE);
    ImmSetCompositionStringW(imc, SCS_SETSTR, const_cast<wchar_t*>(wide.c_str()),
                             static_cast<DWORD>(wide.size() * sizeof(wchar_t)), nullptr, 0);
    if (commit) ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
    ImmReleaseContext(h, imc);
    ProcessEvents();
}
}  // namespace

void Compose(TWinControl* control, const String& text) { Composing(control, text, false); }

void CommitComposition(TWinControl* control, const String& text) { Composing(control, text, true); }

String ClipboardText() {
    std::wstring text;
    if (!OpenClipboard(w32::AppWindow())) return {};
    if (HANDLE mem = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(mem))) {
            text.assign(p, wcsnlen(p, GlobalSize(mem) / sizeof(wchar_t)));
            GlobalUnlock(mem);
        }
    }
    CloseClipboard();
    std::wstring lines;  // CRLF, as programs put it there, is one '\n'
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) lines.push_back(text[i]);
    return w32::Narrow(lines);
}

void SetClipboardText(const String& text) {
    std::wstring wide;
    for (wchar_t c : w32::Wide(text)) {
        if (c == L'\n') wide.push_back(L'\r');
        wide.push_back(c);
    }
    if (!OpenClipboard(w32::AppWindow())) return;
    EmptyClipboard();
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t))) {
        auto* p = static_cast<wchar_t*>(GlobalLock(mem));
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, p);
        GlobalUnlock(mem);
        if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
    }
    CloseClipboard();
}

void KeyboardDown(WORD key, TShiftState shift) {
    std::vector<std::pair<WORD, bool>> keys;
    for (WORD m : Modifiers(shift)) keys.emplace_back(m, false);
    keys.emplace_back(key, false);
    SendKeys(keys);
}

void KeyboardUp(WORD key, TShiftState shift) {
    std::vector<std::pair<WORD, bool>> keys{{key, true}};
    for (WORD m : Modifiers(shift)) keys.emplace_back(m, true);
    SendKeys(keys);
}

void ChooseMenuItem(TMenuItem* item) {
    std::vector<TMenuItem*> path;  // from the menu's top level down to the item
    for (TMenuItem* i = item; i->GetParent(); i = i->GetParent()) path.insert(path.begin(), i);
    TPopupMenu* popup = MenuOf(item);
    if (!popup || path.empty()) return;
    if (!popup->IsOpen()) {
        POINT at;
        GetCursorPos(&at);
        const UINT dpi = w32::ScreenDpi();
        popup->Popup(w32::Unscale(at.x, dpi), w32::Unscale(at.y, dpi));
    }
    ProcessEvents();  // it opens, and waits
    NativeMenu* m = w32::MenuNative(popup);
    if (!m || !m->tracking || !menuRunning) return;
    // The user's keys: back to the menu's top level, then at each level to
    // the entry with the step's caption, as the open menu shows it.
    std::vector<std::pair<WORD, bool>> keys;
    auto press = [&keys](WORD key) {
        keys.emplace_back(key, false);
        keys.emplace_back(key, true);
    };
    for (int i = 1; i < Depth(m->menu); ++i) press(VK_LEFT);
    HMENU level = m->menu;
    for (std::size_t step = 0; step < path.size(); ++step) {
        const std::wstring caption = w32::Wide(path[step]->GetCaption());
        int position = -1, downs = 0;
        for (int i = 0, selectable = 0; level && i < GetMenuItemCount(level); ++i) {
            if (Separator(level, i)) continue;
            if (ItemText(level, i) == caption) {
                position = i;
                downs = selectable;
                break;
            }
            ++selectable;
        }
        if (position < 0) return;  // nothing of that caption to click: the menu stays open
        press(VK_HOME);  // the level's first entry
        for (int i = 0; i < downs; ++i) press(VK_DOWN);
        const bool last = step + 1 == path.size();
        press(last ? VK_RETURN : VK_RIGHT);
        level = GetSubMenu(level, position);
    }
    SendKeys(keys);
    ProcessEvents();  // the menu closes, then the command runs
}

void TrayMouse(TTrayIcon*, TMouseButton button, bool press) {
    UINT msg;
    if (button == mbRight) msg = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    else if (button == mbMiddle) msg = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    else msg = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    // As the shell reports the icon's mouse.
    PostMessageW(w32::AppWindow(), w32::kTrayMessage, 1, msg);
    ProcessEvents();
}

void TrayDoubleClick(TTrayIcon*) {
    // What the shell reports of a double click: the second press comes as one.
    for (UINT msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        PostMessageW(w32::AppWindow(), w32::kTrayMessage, 1, msg);
    ProcessEvents();
}

void MinimizeFromOutside(TCustomForm* form) {
    ShowWindow(H(form), SW_MINIMIZE);
    ProcessEvents();
}

void CloseBox(TCustomForm* form) {
    // What a click on the close box sends.
    PostMessageW(H(form), WM_SYSCOMMAND, SC_CLOSE, 0);
    ProcessEvents();
}

void EndSession() {
    // As Windows does when the user signs out: it asks every top-level
    // window, and once all have said yes, tells them.
    const LPARAM why = ENDSESSION_LOGOFF;
    const BOOL ok = static_cast<BOOL>(SendMessageW(w32::AppWindow(), WM_QUERYENDSESSION, 0, why));
    SendMessageW(w32::AppWindow(), WM_ENDSESSION, ok, why);
    ProcessEvents();
}

void ProcessEvents() {
    MSG msg;
    // Bounded: a window that keeps posting to itself cannot hold a test forever.
    for (int i = 0; i < 100000; ++i) {
        if (menuRunning && OnTestFiber()) {
            RunMenu();
            if (menuRunning) return;  // open, and waiting for the user
            continue;                 // closed: what it sent comes next
        }
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return;
        if (msg.message == WM_QUIT) continue;
        if (msg.message == w32::kPopupMessage && msg.hwnd == w32::AppWindow() && OnTestFiber()) {
            menuRequest = msg;
            menuRunning = true;
            continue;
        }
        w32::Deliver(msg);
    }
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const ULONGLONG deadline = Millis() + static_cast<ULONGLONG>(std::max(0, timeoutMs));
    for (;;) {
        ProcessEvents();
        if (condition()) return true;
        if (Millis() >= deadline) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void WhenModalShown(std::function<void(TCustomForm*)> action) {
    layer::WhenModalShown([action = std::move(action)](TCustomForm* form) {
        // A person answers a dialog once it has the keyboard.
        WaitUntil([form] { return GetActiveWindow() == form->GetHandle(); }, 2000);
        action(form);
    });
}


Rect FrameGeometry(TCustomForm* form) {
    RECT r;
    GetWindowRect(H(form), &r);
    const UINT dpi = Dpi(form);
    return {w32::Unscale(r.left, dpi), w32::Unscale(r.top, dpi), w32::Unscale(r.right - r.left, dpi),
            w32::Unscale(r.bottom - r.top, dpi)};
}

Rect ClientGeometry(TCustomForm* form) {
    RECT r;
    GetClientRect(H(form), &r);
    POINT origin{0, 0};
    ClientToScreen(H(form), &origin);
    const UINT dpi = Dpi(form);
    return {w32::Unscale(origin.x, dpi), w32::Unscale(origin.y, dpi), w32::Unscale(r.right, dpi),
            w32::Unscale(r.bottom, dpi)};
}

Rect ScreenGeometry() { return {0, 0, Screen->GetWidth(), Screen->GetHeight()}; }

int Opacity255(TCustomForm* form) {
    if (!(GetWindowLongPtrW(H(form), GWL_EXSTYLE) & WS_EX_LAYERED)) return 255;
    BYTE alpha = 255;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(H(form), nullptr, &alpha, &flags) || !(flags & LWA_ALPHA)) return 255;
    return alpha;
}

bool StaysOnTop(TCustomForm* form) { return (GetWindowLongPtrW(H(form), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

bool HasFrame(TCustomForm* form) { return (GetWindowLongPtrW(H(form), GWL_STYLE) & WS_CAPTION) == WS_CAPTION; }

bool IsShown(TCustomForm* form) { return IsWindowVisible(H(form)) != 0; }

TitleButtons ShownTitleButtons(TCustomForm* form) {
    const LONG_PTR style = GetWindowLongPtrW(H(form), GWL_STYLE);
    // The buttons come with the system menu, in a caption.
    if ((style & WS_CAPTION) != WS_CAPTION || !(style & WS_SYSMENU)) return {false, false, false};
    const bool tool = (GetWindowLongPtrW(H(form), GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    const bool close = !(GetClassLongPtrW(H(form), GCL_STYLE) & CS_NOCLOSE);
    return {close, !tool && (style & WS_MINIMIZEBOX) != 0, !tool && (style & WS_MAXIMIZEBOX) != 0};
}

bool IsMinimized(TCustomForm* form) { return IsIconic(H(form)) != 0; }

bool HasShape(TCustomForm* form) {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    const bool has = GetWindowRgn(H(form), r) != ERROR;
    DeleteObject(r);
    return has;
}

bool ShapeContains(TCustomForm* form, int x, int y) {
    const UINT dpi = Dpi(form);
    // The middle of the 96-dpi pixel, among the window's own pixels.
    const int px = (2 * x + 1) * static_cast<int>(dpi) / 192, py = (2 * y + 1) * static_cast<int>(dpi) / 192;
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    bool inside;
    if (GetWindowRgn(H(form), r) != ERROR) {
        inside = PtInRegion(r, px, py);
    } else {
        RECT w;
        GetWindowRect(H(form), &w);
        inside = px >= 0 && py >= 0 && px < w.right - w.left && py < w.bottom - w.top;
    }
    DeleteObject(r);
    return inside;
}

Rect ShapeBounds(TCustomForm* form) {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    if (GetWindowRgn(H(form), r) != ERROR) GetRgnBox(r, &box);
    DeleteObject(r);
    const UINT dpi = Dpi(form);
    return {w32::Unscale(box.left, dpi), w32::Unscale(box.top, dpi), w32::Unscale(box.right - box.left, dpi),
            w32::Unscale(box.bottom - box.top, dpi)};
}

bool SkipsTaskbar(TCustomForm* form) {
    const LONG_PTR ex = GetWindowLongPtrW(H(form), GWL_EXSTYLE);
    // Owned and no application window: no button; a tool window is not in Alt+Tab either.
    return !(ex & WS_EX_APPWINDOW) && GetWindow(H(form), GW_OWNER);
}

TWinControl* FocusedControl() { return w32::ControlOf(GetFocus()); }

bool HasVerticalScrollBar(TMemo* memo) {
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    if (!GetScrollBarInfo(H(memo), OBJID_VSCROLL, &info)) return false;
    return !(info.rgstate[0] & STATE_SYSTEM_INVISIBLE);
}

FontLook ShownFont(TControl* control) {
    // What the window itself draws with; a form draws no text of its own.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(H(control), WM_GETFONT, 0, 0));
    if (control->Native()->kind == w32::Kind::Form) font = control->Native()->font;
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    const COLORREF c = control->Native()->textColor;
    const int points = MulDiv(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, 72, static_cast<int>(Dpi(control)));
    return {GetRValue(c), GetGValue(c), GetBValue(c), points, lf.lfWeight >= FW_SEMIBOLD, lf.lfUnderline != 0};
}

namespace {
unsigned Rgb(COLORREF c) { return (unsigned{GetRValue(c)} << 16) | (unsigned{GetGValue(c)} << 8) | GetBValue(c); }
}  // namespace

unsigned ShownBackground(TControl* control) {
    HWND h = H(control);
    NativeWidget* n = control->Native();
    if (n->kind == w32::Kind::Button) return Rgb(GetSysColor(COLOR_BTNFACE));  // push buttons paint their own face
    if (n->kind == w32::Kind::Form) {
        // What the form's background erase paints, into a pixel of our own.
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = 1;
        bi.bmiHeader.biHeight = 1;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP pixel = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, pixel);
        SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        const COLORREF c = GetPixel(dc, 0, 0);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(pixel);
        return Rgb(c);
    }
    // What the form tells the control to paint its background with.
    const UINT msg = n->kind == w32::Kind::Label ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    HDC dc = GetDC(h);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(h), msg, reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(h)));
    ReleaseDC(h, dc);
    LOGBRUSH lb{};
    if (!brush || !GetObjectW(brush, sizeof lb, &lb)) return Rgb(GetSysColor(COLOR_WINDOW));
    return Rgb(lb.lbColor);
}

unsigned ShownColor(TColor color) { return Rgb(w32::ColorRef(color)); }

bool MenuIsOpen(TPopupMenu* menu) { return menu->IsOpen(); }

namespace {
std::vector<String>* boxButtons = nullptr;

BOOL CALLBACK CollectButton(HWND child, LPARAM) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (lstrcmpiW(cls, L"Button") == 0) {
        wchar_t text[256] = {};
        GetWindowTextW(child, text, 256);
        boxButtons->push_back(w32::Narrow(text));
    }
    return TRUE;
}

// Reads the box's buttons and presses OK, once it is up.
BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (!boxButtons || lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    boxButtons->clear();
    EnumChildWindows(window, CollectButton, 0);
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return FALSE;
}

void CALLBACK LookForBox(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), AnswerBox, 0); }
}  // namespace

std::vector<String> ReportBoxButtons() {
    // The report box itself, read as it comes up and answered at once.
    std::vector<String> buttons;
    boxButtons = &buttons;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, LookForBox);  // its loop runs the timer
    layer::ShowReportBox(layer::kProgramTitle, "", mtError);
    KillTimer(nullptr, timer);
    boxButtons = nullptr;
    return buttons;
}

namespace {

UINT_PTR boxTimer = 0;
void (*boxTick)() = nullptr;

void CALLBACK BoxTick(HWND, UINT, UINT_PTR, DWORD) {
    if (boxTick) boxTick();
}

HWND BoxWindow(driver::ws::Box box) { return static_cast<HWND>(const_cast<void*>(box)); }

TMsgDlgType KindOf(HWND box) {
    // The picture the box shows: one of the system's own.
    HWND icon = nullptr;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if ((GetWindowLongPtrW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) icon = c;
    const auto shown = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
    if (shown && shown == LoadIconW(nullptr, IDI_INFORMATION)) return mtInformation;
    if (shown && shown == LoadIconW(nullptr, IDI_WARNING)) return mtWarning;
    if (shown && shown == LoadIconW(nullptr, IDI_QUESTION)) return mtConfirmation;
    return mtError;
}

}  // namespace

ws::Box ws::FindBox() {
    // A message box is a dialog of the system's class.
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM into) -> BOOL {
            wchar_t cls[16] = {};
            GetClassNameW(window, cls, 16);
            if (lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
            *reinterpret_cast<HWND*>(into) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

bool ws::BoxIsUp(Box box) { return IsWindow(BoxWindow(box)); }

ShownBox ws::DescribeBox(Box shown) {
    HWND box = BoxWindow(shown);
    ShownBox seen{};
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(c, cls, 16);
        if (lstrcmpiW(cls, L"Static") != 0 || (GetWindowLongPtrW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) continue;
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(c)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(c, text.data(), static_cast<int>(text.size()))));
        if (!text.empty()) seen.text = w32::Narrow(text);
    }
    seen.kind = KindOf(box);
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(box, title.data(), static_cast<int>(title.size()))));
    seen.title = w32::Narrow(title);
    HWND owner = GetWindow(box, GW_OWNER);
    layer::ForEachComponent(Application, [&](TComponent* c) {
        if (auto* form = dynamic_cast<TCustomForm*>(c); form && form->GetHandle() == owner) seen.owner = form;
    });
    // Above: the owner comes after it in the order windows are stacked.
    for (HWND below = GetWindow(box, GW_HWNDNEXT); below; below = GetWindow(below, GW_HWNDNEXT))
        if (below == owner) seen.aboveOwner = true;
    return seen;
}

bool ws::BoxHasKeyboard(Box box) {
    HWND focus = GetFocus();
    return GetActiveWindow() == BoxWindow(box) && focus && IsChild(BoxWindow(box), focus);
}

void ws::TypeEnter(Box) {
    INPUT keys[2]{};
    for (INPUT& in : keys) {
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = VK_RETURN;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC));
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

void ws::PressOk(Box box) { PostMessageW(BoxWindow(box), WM_COMMAND, IDOK, 0); }

// A thread timer: the box's own loop dispatches it too.
void ws::StartTicks(void (*tick)()) {
    boxTick = tick;
    boxTimer = SetTimer(nullptr, 0, 20, BoxTick);
}

void ws::StopTicks() {
    if (boxTimer) KillTimer(nullptr, std::exchange(boxTimer, 0));
    boxTick = nullptr;
}


std::vector<String>* menuItems = nullptr;

// Reads the open menu's items and closes it, from inside the menu's loop.
BOOL CALLBACK ReadMenu(HWND window, LPARAM) {
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (!menuItems || lstrcmpW(cls, L"#32768") != 0 || !IsWindowVisible(window)) return TRUE;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
    menuItems->clear();
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_FTYPE;
        info.dwTypeData = text;
        info.cch = 255;
        if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) && !(info.fType & MFT_SEPARATOR) && text[0])
            menuItems->push_back(w32::Narrow(text));
    }
    EndMenu();
    return FALSE;
}

void CALLBACK LookForMenu(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), ReadMenu, 0); }

std::vector<String> EditMenuItems(TWinControl* control) {
    // The control's own context menu, as its right click opens it; the
    // menu's loop runs the timer that reads and closes it.
    std::vector<String> items;
    menuItems = &items;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, LookForMenu);
    SendMessageW(H(control), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(H(control)), MAKELPARAM(-1, -1));
    KillTimer(nullptr, timer);
    menuItems = nullptr;
    return items;
}

Picture TrayPicture(TTrayIcon* icon) { return PictureOf(icon->Native()->Picture(), w32::ScreenDpi()); }

Picture WindowIcon(TCustomForm* form) {
    return PictureOf(reinterpret_cast<HICON>(SendMessageW(H(form), WM_GETICON, ICON_BIG, 0)), Dpi(form));
}


}  // namespace driver
