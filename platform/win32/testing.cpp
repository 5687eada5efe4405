// The test driver on Win32: input as messages to the real windows, through
// the layer's own message loop, and read-backs from the window system.

#include "platform/testing.h"

#include "native.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::vector<String> reports;
long long manualNow = 0;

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

LPARAM KeyBits(WORD key, bool up) {
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    LPARAM bits = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16);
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

void CloseMenus() {
    if (!Application) return;
    layer::ForEachComponent(Application, [](TComponent* c) {
        if (auto* menu = dynamic_cast<TPopupMenu*>(c))
            if (NativeMenu* m = w32::MenuNative(menu)) m->pending = false;
    });
    EndMenu();
}

}  // namespace

namespace driver {

void Start(int, char**) {
    // A desktop of the test program's own, made before its first window:
    // the foreground window and the keyboard's focus are the desktop's, so
    // test programs running side by side never take them from each other.
    const std::wstring name = L"edgenote-test-" + std::to_wstring(GetCurrentProcessId());
    if (HDESK desk = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr))
        SetThreadDesktop(desk);
    w32::PrepareProcess();
    if (!Application) Application = new TApplication;
    Application->Initialize();
    layer::SetReportSink([](const String& message) { reports.push_back(message); });
    // The real pointer stays where no window of the tests ever is: a window
    // that comes up under it would be sent a move of its own.
    SetCursorPos(0, GetSystemMetrics(SM_CYSCREEN) - 1);
}

void Reset() {
    CloseMenus();
    w32::WhenModalShown({});
    LayerAccess::ResetApplication();
    UseRealClock();
    reports.clear();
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

void ChooseMenuItem(TMenuItem* item) {
    TPopupMenu* menu = MenuOf(item);
    if (!menu) return;
    // The user opens the menu, then picks the item: its command goes to the
    // menu's window as the closing menu sends it.
    if (!menu->IsOpen()) menu->Popup(0, 0);
    NativeMenu* m = w32::MenuNative(menu);
    if (!m) return;
    m->pending = false;
    if (m->tracking) EndMenu();
    const auto at = std::find(m->commands.begin(), m->commands.end(), item);
    if (at == m->commands.end()) return;
    PostMessageW(w32::AppWindow(), WM_COMMAND, MAKEWPARAM(w32::kFirstCommand + (at - m->commands.begin()), 0), 0);
    ProcessEvents();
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

void MinimizeFromOutside(TCustomForm* form) {
    ShowWindow(H(form), SW_MINIMIZE);
    ProcessEvents();
}

void ProcessEvents() {
    MSG msg;
    // Bounded: a window that keeps posting to itself cannot hold a test forever.
    for (int i = 0; i < 100000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT) continue;
        // A menu's own loop would wait for a person: the tests pick from
        // it (ChooseMenuItem) while it is about to open. The program's
        // menus open for real in the end-to-end tests.
        if (msg.message == w32::kPopupMessage && msg.hwnd == w32::AppWindow()) continue;
        w32::Deliver(msg);
    }
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(0, timeoutMs));
    for (;;) {
        ProcessEvents();
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void WhenModalShown(std::function<void(TCustomForm*)> action) {
    w32::WhenModalShown([action = std::move(action)](TCustomForm* form) {
        // A person answers a dialog once it has the keyboard.
        WaitUntil([form] { return GetActiveWindow() == form->GetHandle(); }, 2000);
        action(form);
    });
}

std::vector<String> Reports() { return reports; }
void ClearReports() { reports.clear(); }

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
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(H(control), WM_GETFONT, 0, 0));
    if (!font) font = control->Native()->font;
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    const COLORREF c = control->Native()->textColor;
    const int points = MulDiv(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, 72, static_cast<int>(Dpi(control)));
    return {GetRValue(c), GetGValue(c), GetBValue(c), points, lf.lfWeight >= FW_SEMIBOLD, lf.lfUnderline != 0};
}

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
    layer::ShowReportBox("");
    KillTimer(nullptr, timer);
    boxButtons = nullptr;
    return buttons;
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

void UseManualClock() {
    manualNow = 1'000'000'000'000LL;
    layer::SetClock([] { return manualNow; });
}

void AdvanceClock(long long ms) {
    manualNow += ms * 1'000'000LL;
    // As a resume from sleep does: the queue looks again at once.
    PostMessageW(w32::AppWindow(), w32::kTimersDueMessage, 0, 0);
}

void UseRealClock() { layer::SetClock({}); }

long long ArmedTimerCount() { return layer::ArmedTimers(); }

}  // namespace driver
