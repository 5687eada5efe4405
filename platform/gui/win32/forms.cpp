// Forms, the application object and the message loop on Win32.

#include "native.h"

#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <utility>

using layer::Dispatch;

namespace {

const wchar_t kFormClass[] = L"EdgenoteForm";

TCustomForm* FormOf(NativeWidget* n) { return n ? dynamic_cast<TCustomForm*>(n->owner) : nullptr; }

template <class F>
void ForEachForm(F fn) {
    if (!Application) return;
    for (int i = 0; i < Application->GetComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(Application->GetComponent(i))) fn(form);
}

// Every form's shape, once a handler may have given one a new region.
void SyncShapes() {
    ForEachForm([](TCustomForm* f) { w32::SyncShape(f->Native()); });
}

TShiftState MouseShift(WPARAM keys) {
    TShiftState s = 0;
    if (keys & MK_SHIFT) s |= ssShift;
    if (keys & MK_CONTROL) s |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    if (keys & MK_LBUTTON) s |= ssLeft;
    if (keys & MK_RBUTTON) s |= ssRight;
    if (keys & MK_MBUTTON) s |= ssMiddle;
    return s;
}

void MouseButton(TCustomForm* form, const TMouseEvent& handler, TMouseButton button, WPARAM wParam, LPARAM lParam) {
    if (!handler) return;
    const UINT dpi = form->Native()->dpi;
    const int x = w32::Unscale(GET_X_LPARAM(lParam), dpi), y = w32::Unscale(GET_Y_LPARAM(lParam), dpi);
    Dispatch(form, [&] { handler(form, button, MouseShift(wParam), x, y); });
}

HWND FirstInTabOrder(NativeWidget* n) {
    for (TWinControl* c : n->tabOrder) {
        HWND h = c->Native()->hwnd;
        if (IsWindowVisible(h) && IsWindowEnabled(h)) return h;
    }
    return nullptr;
}

void EndModal(NativeWidget* n) {
    if (!n->modalRunning) return;
    n->modalRunning = false;
    // Before the dialog hides, so the activation goes back to the windows it blocked.
    for (HWND h : n->disabledForModal) EnableWindow(h, TRUE);
    n->disabledForModal.clear();
    PostMessageW(w32::AppWindow(), WM_NULL, 0, 0);  // the modal loop looks again
}

void CloseRequested(TCustomForm* form) {
    NativeWidget* n = form->Native();
    if (!layer::FormMayClose(form)) return;
    EndModal(n);
    ShowWindow(n->hwnd, SW_HIDE);
    layer::FormClosed(form);
}

// The region the program gave, in 96-dpi units, at the window's dpi.
HRGN ScaledRegion(HRGN region, UINT dpi) {
    const DWORD size = GetRegionData(region, 0, nullptr);
    if (!size) return nullptr;
    std::vector<char> buffer(size);
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    if (!GetRegionData(region, size, data)) return nullptr;
    auto* rects = reinterpret_cast<RECT*>(data->Buffer);
    auto scale = [dpi](RECT& r) {
        r = {w32::Scale(r.left, dpi), w32::Scale(r.top, dpi), w32::Scale(r.right, dpi), w32::Scale(r.bottom, dpi)};
    };
    for (DWORD i = 0; i < data->rdh.nCount; ++i) scale(rects[i]);
    scale(data->rdh.rcBound);
    return ExtCreateRegion(nullptr, size, data);
}

HRGN CopyOf(HRGN region) {
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(copy, region, nullptr, RGN_COPY);
    return copy;
}

void ApplyShape(NativeWidget* n) {
    if (n->applied) DeleteObject(std::exchange(n->applied, nullptr));
    if (!n->shape) return;
    if (n->dpi == 96) {
        n->applied = CopyOf(n->shape);  // already what the window shows
        return;
    }
    HRGN scaled = ScaledRegion(n->shape, n->dpi);
    if (!scaled) return;
    n->applied = CopyOf(scaled);
    n->settingShape = true;
    SetWindowRgn(n->hwnd, scaled, TRUE);  // the system owns it now
    n->settingShape = false;
}

// The children keep their places and fonts in 96-dpi units on a monitor of
// another dpi; the window takes the place the system suggests.
void DpiChanged(TCustomForm* form, UINT dpi, const RECT* suggested) {
    NativeWidget* n = form->Native();
    const UINT old = n->dpi;
    if (dpi == old || !dpi) return;
    n->dpi = dpi;
    SetWindowPos(n->hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (int i = 0; i < form->GetComponentCount(); ++i) {
        auto* c = dynamic_cast<TControl*>(form->GetComponent(i));
        if (!c || c->GetParentForm() != form) continue;
        NativeWidget* cn = c->Native();
        RECT r;
        GetWindowRect(cn->hwnd, &r);
        MapWindowPoints(nullptr, n->hwnd, reinterpret_cast<POINT*>(&r), 2);
        // Through the 96-dpi numbers, so that moving back and forth never drifts.
        auto move = [&](LONG v) { return w32::Scale(w32::Unscale(v, old), dpi); };
        MoveWindow(cn->hwnd, move(r.left), move(r.top), move(r.right - r.left), move(r.bottom - r.top), TRUE);
        HFONT font = w32::MakeFont(c->GetFont(), dpi);
        SendMessageW(cn->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        if (cn->font) DeleteObject(cn->font);
        cn->font = font;
    }
    if (!n->iconName.empty()) form->SetIcon(n->iconName);
    ApplyShape(n);
}

// The mouse buttons' messages: which handler each raises, for which button.
struct ButtonMessage {
    UINT msg;
    bool down;
    TMouseButton button;
};
constexpr ButtonMessage kButtonMessages[] = {
    {WM_LBUTTONDOWN, true, mbLeft},   {WM_RBUTTONDOWN, true, mbRight},   {WM_MBUTTONDOWN, true, mbMiddle},
    {WM_LBUTTONUP, false, mbLeft},    {WM_RBUTTONUP, false, mbRight},    {WM_MBUTTONUP, false, mbMiddle},
};

// The form's mouse: its handlers, and its menu when the right button is
// released (not pressed). False: no mouse message.
bool FormMouse(HWND hwnd, TCustomForm* form, UINT msg, WPARAM wParam, LPARAM lParam) {
    NativeWidget* n = form->Native();
    if (msg == WM_MOUSEMOVE) {
        if (form->OnMouseMove) {
            const int x = w32::Unscale(GET_X_LPARAM(lParam), n->dpi), y = w32::Unscale(GET_Y_LPARAM(lParam), n->dpi);
            Dispatch(form, [&] { form->OnMouseMove(form, MouseShift(wParam), x, y); });
            SyncShapes();
        }
        return true;
    }
    for (const ButtonMessage& m : kButtonMessages) {
        if (m.msg != msg) continue;
        MouseButton(form, m.down ? form->OnMouseDown : form->OnMouseUp, m.button, wParam, lParam);
        SyncShapes();
        if (!m.down && m.button == mbRight && form->PopupMenu) {
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &at);
            const UINT dpi = w32::ScreenDpi();
            form->PopupMenu->Popup(w32::Unscale(at.x, dpi), w32::Unscale(at.y, dpi));
        }
        return true;
    }
    return false;
}

// A menu's command (no control), or a button's click.
void FormCommand(WPARAM wParam, LPARAM lParam) {
    if (lParam == 0) {
        w32::MenuCommand(wParam);
        return;
    }
    if (HIWORD(wParam) == BN_CLICKED) {
        auto* button = dynamic_cast<TButton*>(w32::ControlOf(reinterpret_cast<HWND>(lParam)));
        if (button && button->OnClick) Dispatch(button, [button] { button->OnClick(button); });
        SyncShapes();
    }
}

// A control's colours as it paints: its own, else a field's or the form's.
// Null where the control is none of the layer's.
HBRUSH ControlColors(NativeWidget* form, HDC dc, HWND control) {
    NativeWidget* c = w32::NativeOf(control);
    if (!c) return nullptr;
    SetTextColor(dc, c->textColor);
    const bool field = c->kind == w32::Kind::Edit || c->kind == w32::Kind::Memo;
    HBRUSH brush = c->brush;
    if (!brush) brush = field ? GetSysColorBrush(COLOR_WINDOW) : form->brush ? form->brush : GetSysColorBrush(COLOR_BTNFACE);
    LOGBRUSH lb{};
    GetObjectW(brush, sizeof lb, &lb);
    SetBkColor(dc, lb.lbColor);
    return brush;
}

// Activation: the keyboard's place kept when the form loses it, and given
// back (or to the first control in tab order) when it comes back. True: done.
bool Activated(HWND hwnd, NativeWidget* n, WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd, focus)) n->lastFocus = focus;
        return true;
    }
    if (HIWORD(wParam)) return false;  // minimised
    HWND target = n->lastFocus;
    if (!target || !IsWindow(target) || !IsChild(hwnd, target) || !IsWindowVisible(target) || !IsWindowEnabled(target))
        target = FirstInTabOrder(n);
    if (!target) return false;
    SetFocus(target);
    return true;
}

LRESULT FormMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    NativeWidget* n = w32::NativeOf(hwnd);
    TCustomForm* form = FormOf(n);
    if (!form) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (FormMouse(hwnd, form, msg, wParam, lParam)) return 0;
    switch (msg) {
    case WM_COMMAND:
        FormCommand(wParam, lParam);
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        if (HBRUSH brush = ControlColors(n, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
            return reinterpret_cast<LRESULT>(brush);
        break;
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, n->brush ? n->brush : GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_CLOSE:
        CloseRequested(form);
        return 0;
    case WM_SIZE:
        // The minimise event, once this message is done with.
        if (wParam == SIZE_MINIMIZED) PostMessageW(hwnd, w32::kMinimizedMessage, 0, 0);
        break;
    case w32::kMinimizedMessage:
        if (IsIconic(hwnd)) {
            w32::ApplicationMinimized();
            SyncShapes();
        }
        return 0;
    case WM_ACTIVATE:
        if (Activated(hwnd, n, wParam)) return 0;
        break;
    case WM_GETMINMAXINFO: {
        // The program sizes its windows itself, a 100 x 50 tab with a frame included.
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {1, 1};
        return 0;
    }
    case WM_WINDOWPOSCHANGED:
        // SetWindowRgn ends here too: a region of the program's, in 96-dpi units.
        w32::SyncShape(n);
        break;
    case WM_DPICHANGED:
        DpiChanged(form, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case w32::kIconMessage:
        w32::TakeIcon(n);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        if (auto* n = static_cast<NativeWidget*>(cs->lpCreateParams)) n->hwnd = hwnd;
    }
    // Nothing may unwind through the system's frames.
    try {
        return FormMessage(hwnd, msg, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Tab and Shift+Tab move through the form's tab order; the key press is the
// form's, so no control sees it (a memo would type it), but its release
// still goes where the focus now is.
bool HandleTab(const MSG& m) {
    if (m.message != WM_KEYDOWN || m.wParam != VK_TAB) return false;
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
    NativeWidget* n = w32::NativeOf(m.hwnd);
    if (!n) return false;
    TCustomForm* form = FormOf(n) ? FormOf(n) : n->owner->GetParentForm();
    if (!form) return false;
    const auto& order = form->Native()->tabOrder;
    if (order.empty()) return true;
    const int count = static_cast<int>(order.size());
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (order[static_cast<std::size_t>(i)]->Native() == n) at = i;
    const int step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
    if (at < 0) at = step > 0 ? -1 : count;
    for (int k = 1; k <= count; ++k) {
        HWND h = order[static_cast<std::size_t>(((at + step * k) % count + count) % count)]->Native()->hwnd;
        if (IsWindowVisible(h) && IsWindowEnabled(h)) {
            SetFocus(h);
            break;
        }
    }
    return true;
}

bool showMainFirst = false;

}  // namespace

namespace w32 {

void RegisterClasses() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = FormProc;
        wc.hInstance = Instance();
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kFormClass;
        wc.hIcon = LoadIconW(Instance(), L"MAINICON");
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

void SyncShape(NativeWidget* n) {
    if (!n || n->kind != Kind::Form || n->settingShape || !n->hwnd) return;
    HRGN current = CreateRectRgn(0, 0, 0, 0);
    if (GetWindowRgn(n->hwnd, current) == ERROR) {  // no shape
        DeleteObject(current);
        if (n->shape) DeleteObject(std::exchange(n->shape, nullptr));
        if (n->applied) DeleteObject(std::exchange(n->applied, nullptr));
        return;
    }
    if (n->applied && EqualRgn(current, n->applied)) {
        DeleteObject(current);
        return;
    }
    // New from the program.
    if (n->shape) DeleteObject(n->shape);
    n->shape = current;
    ApplyShape(n);
}

void Deliver(MSG& msg) {
    if (HandleTab(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void RunLoopUntil(const std::function<bool()>& done) {
    while (!done()) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside this one
            return;
        }
        if (got < 0) return;
        Deliver(msg);
    }
}

void ShowMainFormFirst() { showMainFirst = true; }

}  // namespace w32

// ---- TCustomForm ------------------------------------------------------------------

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner, nullptr) {
    // A form made after the main form, in the program's own run: the main
    // form is built and comes up first, as Run would show it, painted.
    if (showMainFirst && Application && !Application->GetTerminated()) {
        if (TCustomForm* main = Application->GetMainForm()) {
            showMainFirst = false;
            main->Show();
            RedrawWindow(main->GetHandle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        }
    }
    w32::RegisterClasses();
    auto* n = new NativeWidget(w32::Kind::Form, this);
    SetNative(n);
    // Owned by the hidden application window: no taskbar button of its own
    // once it is a tool window as well.
    CreateWindowExW(0, kFormClass, L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, w32::AppWindow(), nullptr,
                    w32::Instance(), n);
    n->dpi = w32::DpiOfWindow(n->hwnd);
    // The frame its properties give it, once its design has set them.
    n->styleWaits = true;
    layer::Defer(this);
}

void TCustomForm::ApplyWindowStyle() {
    // Each change of a top-level window's style is a round trip to the
    // window system: changes made in a row go as one.
    if (layer::Batching()) {
        Native()->styleWaits = true;
        return layer::Defer(this);
    }
    w32::ApplyStyleNow(this);
}

void TCustomForm::ApplyAlpha() {
    if (layer::Batching()) {
        Native()->alphaWaits = true;
        return layer::Defer(this);
    }
    w32::ApplyAlphaNow(this);
}

void w32::ApplyStyleNow(TCustomForm* form) {
    NativeWidget* n = form->Native();
    n->styleWaits = false;
    HWND h = n->hwnd;
    LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    style &= ~static_cast<LONG_PTR>(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX |
                                    WS_MAXIMIZEBOX | WS_BORDER | WS_DLGFRAME);
    const TBorderIcons icons = form->GetBorderIcons();
    if (form->GetBorderStyle() == bsNone) {
        style |= WS_POPUP;
    } else {
        style |= WS_CAPTION;
        if (form->GetBorderStyle() == bsSizeable) style |= WS_THICKFRAME;
        if (icons & (1u << biSystemMenu)) {
            style |= WS_SYSMENU;
            if (icons & (1u << biMinimize)) style |= WS_MINIMIZEBOX;
            if (icons & (1u << biMaximize)) style |= WS_MAXIMIZEBOX;
        }
    }
    // A modal form must never hide behind an always-on-top note that it
    // blocks: while modal it stays on top as well.
    HWND after = form->GetFormStyle() == fsStayOnTop || form->IsModal() ? HWND_TOPMOST : HWND_NOTOPMOST;
    const bool topmost = (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (style == GetWindowLongPtrW(h, GWL_STYLE)) {
        // The frame as it is: at most the stacking changes.
        if (topmost != (after == HWND_TOPMOST))
            SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return;
    }
    RECT outer;
    GetWindowRect(h, &outer);
    SetWindowLongPtrW(h, GWL_STYLE, style);
    // The same outer rectangle, with the frame inside it.
    SetWindowPos(h, after, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE);
}

void w32::ApplyAlphaNow(TCustomForm* form) {
    NativeWidget* n = form->Native();
    n->alphaWaits = false;
    HWND h = n->hwnd;
    const LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
    if (form->GetAlphaBlend()) {
        if (!(ex & WS_EX_LAYERED)) SetWindowLongPtrW(h, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        SetLayeredWindowAttributes(h, 0, form->GetAlphaBlendValue(), LWA_ALPHA);
    } else if (ex & WS_EX_LAYERED) {
        SetWindowLongPtrW(h, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
        RedrawWindow(h, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
    }
}

void TCustomForm::ApplyTabOrder(const std::vector<TWinControl*>& order) {
    Native()->tabOrder = order;
    for (TWinControl* c : order) {
        HWND h = c->Native()->hwnd;
        SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_TABSTOP);
    }
}

void TCustomForm::RestoreIfMinimized() {
    HWND h = Native()->hwnd;
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
}

namespace {
// The frame's share of the outer size, in 96-dpi units.
SIZE FrameSize(HWND h, UINT dpi) {
    RECT outer, client;
    GetWindowRect(h, &outer);
    GetClientRect(h, &client);
    return {w32::Unscale((outer.right - outer.left) - client.right, dpi),
            w32::Unscale((outer.bottom - outer.top) - client.bottom, dpi)};
}
}  // namespace

void TCustomForm::SetClientWidth(int width) {
    TBounds b = CurrentBounds();
    b.width = std::max(0, width) + FrameSize(Native()->hwnd, Native()->dpi).cx;
    SetCurrentBounds(b);
}

void TCustomForm::SetClientHeight(int height) {
    TBounds b = CurrentBounds();
    b.height = std::max(0, height) + FrameSize(Native()->hwnd, Native()->dpi).cy;
    SetCurrentBounds(b);
}

void TCustomForm::SetIcon(const String& picture) {
    // Loaded and handed to the window system (which converts it for X under
    // Wine) once the loop runs: no frame shows it before the tab is up.
    Native()->iconName = picture;
    PostMessageW(Native()->hwnd, w32::kIconMessage, 0, 0);
}

void w32::TakeIcon(NativeWidget* n) {
    if (n->iconName.empty()) return;
    const String picture = n->iconName;
    using ForDpi = int(WINAPI*)(int, UINT);
    static const auto metric = reinterpret_cast<ForDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    auto size = [&](int index) { return metric ? metric(index, n->dpi) : GetSystemMetrics(index); };
    HICON big = w32::LoadPicture(picture, size(SM_CXICON), size(SM_CYICON));
    HICON small = w32::LoadPicture(picture, size(SM_CXSMICON), size(SM_CYSMICON));
    SendMessageW(n->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(n->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (n->bigIcon) DestroyIcon(n->bigIcon);
    if (n->smallIcon) DestroyIcon(n->smallIcon);
    n->bigIcon = big;
    n->smallIcon = small;
}

void TCustomForm::Show() {
    HWND h = Native()->hwnd;
    // Centred by its outer rectangle before it shows, so that it never
    // shows anywhere else.
    if (position_ == poScreenCenter) CenterOnScreen();
    LayerAccess::ApplyPending(this);  // shown where the program last put it
    ShowWindow(h, IsIconic(h) ? SW_RESTORE : SW_SHOW);
    w32::SyncShape(Native());
}

void TCustomForm::Hide() { ShowWindow(Native()->hwnd, SW_HIDE); }

void TCustomForm::Close() { SendMessageW(Native()->hwnd, WM_CLOSE, 0, 0); }

void layer::Post(std::function<void()> fn) { w32::Post(std::move(fn)); }

void layer::EnterModal(TCustomForm* form) {
    NativeWidget* n = form->Native();
    ForEachForm([&](TCustomForm* f) {
        HWND h = f->Native()->hwnd;
        if (f != form && IsWindowEnabled(h)) {
            EnableWindow(h, FALSE);
            n->disabledForModal.push_back(h);
        }
    });
    n->modalRunning = true;
}

void layer::BringForward(TCustomForm* form) {
    SetForegroundWindow(form->Native()->hwnd);
    SetActiveWindow(form->Native()->hwnd);
}

void layer::RunModal(TCustomForm* form) {
    NativeWidget* n = form->Native();
    w32::RunLoopUntil([n] { return !n->modalRunning || (Application && Application->GetTerminated()); });
}

void layer::LeaveModal(TCustomForm* form) {
    NativeWidget* n = form->Native();
    if (n->modalRunning) {  // the loop ended for the application's end
        EndModal(n);
        ShowWindow(n->hwnd, SW_HIDE);
    }
}

HWND TCustomForm::GetHandle() const { return Native()->hwnd; }

// ---- TApplication ----------------------------------------------------------------

void TApplication::Initialize() { w32::PrepareProcess(); }

void TApplication::Run() {
    if (!mainForm_ || terminated_) return;
    // The main form comes up in its normal state at once; a minimised start
    // would only flash it before the minimise handler undid it.
    mainForm_->Show();
    w32::RunLoopUntil([this] { return terminated_; });
}

void TApplication::Terminate() {
    terminated_ = true;
    PostMessageW(w32::AppWindow(), WM_NULL, 0, 0);  // the loop looks again
}

HWND TApplication::GetHandle() const {
    // Up while the application is on the taskbar, for the program to hide it.
    if (taskbarShown_) w32::ShowAppWindow(true);
    return w32::AppWindow();
}

void TApplication::ApplyTaskbar() {
    // A window owned by the hidden application window has no taskbar button
    // of its own; a borderless one (the note's tab) is a tool window as well,
    // which keeps it out of Alt+Tab too. A framed dialog keeps its full
    // caption. On the taskbar, each form is an application window.
    ForEachForm([this](TCustomForm* form) {
        HWND h = form->Native()->hwnd;
        const LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
        const LONG_PTR kinds = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW;
        LONG_PTR want = ex & ~kinds;
        if (showOnTaskbar_)
            want |= WS_EX_APPWINDOW;
        else if (form->GetBorderStyle() == bsNone)
            want |= WS_EX_TOOLWINDOW;
        if (want == ex) return;
        const bool shown = IsWindowVisible(h);
        // The taskbar notices the change when the window comes up again.
        if (shown) ShowWindow(h, SW_HIDE);
        SetWindowLongPtrW(h, GWL_EXSTYLE, want);
        if (shown) ShowWindow(h, SW_SHOWNA);
    });
    // The application's window stands for it: up while it is on the taskbar.
    w32::ShowAppWindow(showOnTaskbar_);
}
