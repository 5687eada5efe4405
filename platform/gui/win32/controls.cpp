// Controls, fonts and menus on Win32's own controls; the memo's editor (memo.h).

#include "memo.h"
#include "native.h"
#include "platform/shared/textdocument.h"

#include <algorithm>
#include <cwchar>
#include <map>

using layer::Dispatch;

namespace {

int nextControlId = 1000;

HWND ParentFor(TComponent* owner) {
    // A control is created on its form; one without a form waits on the
    // hidden application window.
    if (auto* form = dynamic_cast<TCustomForm*>(owner)) return form->GetHandle();
    return w32::AppWindow();
}

LRESULT ControlMessage(NativeWidget* n, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const WNDPROC base = n->baseProc;
    // The memo takes its own keys (memo.cpp); the one-line field is the system's.
    const bool field = n->kind == w32::Kind::Edit;
    auto* control = dynamic_cast<TWinControl*>(n->owner);
    switch (msg) {
    case WM_KEYDOWN:
        // The layer keeps which control each key went down in; a repeat is
        // the same press.
        if (control && !(lParam & (1 << 30))) control->KeyPressed(static_cast<WORD>(wParam));
        // Enter presses a focused button, as Space does; not when it repeats.
        if (n->kind == w32::Kind::Button && wParam == VK_RETURN) {
            if (!(lParam & (1 << 30)))
                SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                             reinterpret_cast<LPARAM>(hwnd));
            return 0;
        }
        // Ctrl+A selects everything, as in Windows' own fields.
        if (field && wParam == 'A' && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
            SendMessageW(hwnd, EM_SETSEL, 0, -1);
            return 0;
        }
        break;
    case WM_CHAR:
        if (field && wParam == 1) return 0;  // Ctrl+A's character: no beep
        // A one-line field has nothing to do with Enter (and would beep).
        if (field && (wParam == '\r' || wParam == '\n')) return 0;
        break;
    case WM_KEYUP: {
        const LRESULT result = CallWindowProcW(base, hwnd, msg, wParam, lParam);
        // OnKeyUp runs only where the key went down: the Enter that chose a
        // menu item does not also act in the dialog that item opened.
        if (control) control->KeyReleased(static_cast<WORD>(wParam), w32::ShiftNow());
        return result;
    }
    default:
        break;
    }
    return CallWindowProcW(base, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    NativeWidget* n = w32::NativeOf(hwnd);
    if (!n) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Nothing may unwind through the system's frames.
    try {
        return ControlMessage(n, hwnd, msg, wParam, lParam);
    } catch (...) {
        return CallWindowProcW(n->baseProc, hwnd, msg, wParam, lParam);
    }
}

// Creates the system control and routes its messages through ControlProc.
void CreateControl(NativeWidget* n, const wchar_t* cls, DWORD style, DWORD ex, HWND parent, const RECT& at) {
    n->hwnd = CreateWindowExW(ex, cls, L"", WS_CHILD | WS_CLIPSIBLINGS | style, at.left, at.top, at.right - at.left,
                              at.bottom - at.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextControlId++)),
                              w32::Instance(), nullptr);
    SetWindowLongPtrW(n->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(n));
    n->baseProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(n->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ControlProc)));
}

NativeWidget* MakeControl(w32::Kind kind, TControl* owner, TComponent* form, const wchar_t* cls, DWORD style,
                          DWORD ex = 0) {
    auto* n = new NativeWidget(kind, owner);
    CreateControl(n, cls, style, ex, ParentFor(form), RECT{0, 0, 0, 0});
    return n;
}

std::wstring WindowText(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

// ---- TControl -----------------------------------------------------------------------

void TControl::PlaceOnForm() {
    HWND h = native_->hwnd;
    if (GetParent(h) != parentForm_->GetHandle()) SetParent(h, parentForm_->GetHandle());
    ShowWindow(h, SW_SHOWNA);
}

TBounds TControl::NativePlace() const {
    HWND h = native_->hwnd;
    const UINT dpi = w32::DpiOf(this);
    RECT r;
    GetWindowRect(h, &r);
    // A control's place is in its form's client area.
    if (parentForm_) MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
    return {w32::Unscale(r.left, dpi), w32::Unscale(r.top, dpi), w32::Unscale(r.right - r.left, dpi),
            w32::Unscale(r.bottom - r.top, dpi)};
}

void TControl::SetNativePlace(const TBounds& place) {
    HWND h = native_->hwnd;
    const UINT dpi = w32::DpiOf(this);
    const int x = w32::Scale(place.left, dpi), y = w32::Scale(place.top, dpi);
    const int w = w32::Scale(place.width, dpi), hgt = w32::Scale(place.height, dpi);
    if (parentForm_)
        MoveWindow(h, x, y, w, hgt, TRUE);
    else
        SetWindowPos(h, nullptr, x, y, w, hgt, SWP_NOZORDER | SWP_NOACTIVATE);  // the outer rectangle
}

String TControl::GetText() const {
    if (auto* memo = dynamic_cast<const TMemo*>(this)) return memo->GetLines()->GetText();
    return w32::Narrow(WindowText(native_->hwnd));
}

void TControl::SetText(const String& text) {
    if (auto* memo = dynamic_cast<TMemo*>(this)) return memo->GetLines()->SetText(text);
    SetWindowTextW(native_->hwnd, w32::Wide(text).c_str());
}

void TControl::ApplyColor() {
    NativeWidget* n = native_.get();
    if (n->brush) DeleteObject(n->brush);
    n->brush = CreateSolidBrush(w32::ColorRef(color_));
    InvalidateRect(n->hwnd, nullptr, TRUE);
}

bool TControl::GetVisible() const { return IsWindowVisible(native_->hwnd) != 0; }

void TControl::ApplyFont() {
    NativeWidget* n = native_.get();
    HFONT font = w32::MakeFont(font_.get(), w32::DpiOf(this));
    SendMessageW(n->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (n->font) DeleteObject(n->font);
    n->font = font;
    n->textColor = w32::ColorRef(font_->GetColor());
    InvalidateRect(n->hwnd, nullptr, TRUE);
}

// ---- TWinControl ---------------------------------------------------------------------

void TWinControl::SetFocus() { ::SetFocus(Native()->hwnd); }

// ---- Simple controls -----------------------------------------------------------------

TButton::TButton(TComponent* AOwner)
    : TWinControl(AOwner, MakeControl(w32::Kind::Button, this, AOwner, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP)) {}

TLabel::TLabel(TComponent* AOwner)
    : TControl(AOwner, MakeControl(w32::Kind::Label, this, AOwner, L"STATIC", SS_LEFT | SS_NOPREFIX)) {}

TEdit::TEdit(TComponent* AOwner)
    : TWinControl(AOwner, MakeControl(w32::Kind::Edit, this, AOwner, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP,
                                      WS_EX_CLIENTEDGE)) {}

// ---- TMemo's editor -----------------------------------------------------------------

// The memo is a window of the layer's own over the memo's document
// (memo.h): the document holds the text, the window lays out what is seen.
TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, MakeControl(w32::Kind::Memo, this, AOwner, w32::MemoClass(), WS_BORDER | WS_TABSTOP)),
      lines_(std::make_unique<TStrings>(this)) {
    NativeWidget* n = Native();
    n->memo.reset(new w32::Memo(this, n->hwnd));
    // The font its form gave it came before the view existed.
    if (n->font) SendMessageW(n->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(n->font), FALSE);
}

namespace {
w32::Memo& ViewOf(const TMemo* memo) { return *memo->Native()->memo; }
}  // namespace

void TMemo::ApplyScrollBars() {
    ViewOf(this).SetBars(scrollBars_ == ssVertical || scrollBars_ == ssBoth,
                         scrollBars_ == ssHorizontal || scrollBars_ == ssBoth);
}

bool TMemo::GetModified() const { return ViewOf(this).Document().IsModified(); }

void TMemo::ClearModified() { ViewOf(this).Document().SetModified(false); }

std::u16string TMemo::EditorText() const {
    const layer::TextDocument& doc = ViewOf(this).Document();
    return doc.Slice(0, doc.Size());
}

void TMemo::ReadEditorText(const std::function<void(std::u16string_view)>& use) const {
    use(ViewOf(this).Document().Text());
}

// The document turns every other line break into '\n' (layer::StartsLine):
// a text with none but '\n' is kept as it is.
bool TMemo::EditorKeepsAsIs(std::u16string_view text) const { return layer::KeepsBreaks(text); }

void TMemo::SetEditorText(std::u16string_view text) { ViewOf(this).SetText(text); }

void TMemo::TakeEditorText(std::u16string&& text) { ViewOf(this).TakeText(std::move(text)); }

// Runs as a handler returns: a form's style and translucency set inside it.
// (A memo's text reaches its document at once, without a layout: nothing of
// it waits.)
void TControl::ApplyNativePending() {
    NativeWidget* n = native_.get();
    if (n->kind != w32::Kind::Form) return;
    auto* form = static_cast<TCustomForm*>(this);
    if (n->styleWaits) w32::ApplyStyleNow(form);
    if (n->alphaWaits) w32::ApplyAlphaNow(form);
}

int TMemo::EditorLineCount() const {
    const layer::TextDocument& doc = ViewOf(this).Document();
    return doc.Size() == 0 ? 0 : doc.LineCount();
}

std::u16string TMemo::EditorLine(int index) const {
    const layer::TextDocument& doc = ViewOf(this).Document();
    if (index < 0 || index >= EditorLineCount()) return {};
    return doc.Slice(doc.LineStart(index), doc.LineEnd(index));
}

// ---- Menus ---------------------------------------------------------------------------

namespace {

std::map<TPopupMenu*, NativeMenu*>& Menus() {
    static std::map<TPopupMenu*, NativeMenu*> menus;
    return menus;
}

bool Live(NativeMenu* m) {
    for (const auto& [owner, menu] : Menus())
        if (menu == m) return true;
    return false;
}

// Each item carries its command number as its id: the command finds the
// item in the live tree once the menu has closed.
void Fill(HMENU menu, const std::vector<layer::MenuEntry>& entries) {
    for (const layer::MenuEntry& entry : entries) {
        const std::wstring caption = w32::Wide(entry.caption);
        if (!entry.items.empty()) {
            HMENU sub = CreatePopupMenu();
            Fill(sub, entry.items);
            AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), caption.c_str());
        } else {
            AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(entry.command), caption.c_str());
        }
    }
}

void Build(NativeMenu* m) {
    if (m->menu) DestroyMenu(m->menu);
    m->menu = CreatePopupMenu();
    Fill(m->menu, layer::MenuEntries(m->owner));
}

}  // namespace

NativeMenu::~NativeMenu() {
    if (menu) DestroyMenu(menu);
    Menus().erase(owner);
}

NativeMenu* w32::MenuNative(TPopupMenu* popup) {
    auto it = Menus().find(popup);
    return it == Menus().end() ? nullptr : it->second;
}

void TPopupMenu::Popup(int X, int Y) {
    if (!native_) {
        native_.reset(new NativeMenu);
        native_->owner = this;
        Menus()[this] = native_.get();
    }
    NativeMenu* m = native_.get();
    const UINT dpi = w32::ScreenDpi();
    m->at = {w32::Scale(X, dpi), w32::Scale(Y, dpi)};
    if (m->tracking) {
        // Open already: closed, and opened again where asked.
        EndMenu();
    } else {
        Build(m);
    }
    m->pending = true;
    // TrackPopupMenuEx runs a loop of its own until the menu closes: the
    // handler that asked for the menu returns first.
    PostMessageW(w32::AppWindow(), w32::kPopupMessage, 0, reinterpret_cast<LPARAM>(m));
}

bool TPopupMenu::IsOpen() const { return native_ && (native_->pending || native_->tracking); }

void w32::TrackPending(NativeMenu* m) {
    if (!Live(m) || !m->pending || m->tracking) return;
    m->pending = false;
    if (!m->menu) Build(m);
    m->tracking = true;
    // From the tray the menu must belong to the foreground window, or it
    // never closes when the user clicks elsewhere.
    DWORD pid = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &pid);
    if (pid != GetCurrentProcessId()) SetForegroundWindow(AppWindow());
    // The chosen item's command comes as WM_COMMAND once the menu has closed.
    TrackPopupMenuEx(m->menu, TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, m->at.x, m->at.y, AppWindow(), nullptr);
    PostMessageW(AppWindow(), WM_NULL, 0, 0);
    if (!Live(m)) return;  // its owner went while it was open
    m->tracking = false;
    if (m->pending) {  // asked for again while open: built anew, then opened
        DestroyMenu(m->menu);
        m->menu = nullptr;
        PostMessageW(AppWindow(), kPopupMessage, 0, reinterpret_cast<LPARAM>(m));
    }
}

void w32::MenuCommand(WPARAM id) {
    // The menu's id is the item's whole command number. An item freed while
    // its menu was open is in no tree any more: nothing runs.
    const int command = static_cast<int>(id);
    for (const auto& [owner, menu] : Menus())
        if (layer::MenuChosen(owner, command)) return;
}
