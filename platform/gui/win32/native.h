#pragma once
// What stands behind the layer's classes on Win32. Internal to platform/gui/win32.

#include "platform/shared/layer.h"
#include "platform/winapi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace w32 {

class Memo;
struct MemoDelete {
    void operator()(Memo* memo) const;
};
enum class Kind { Form, Button, Label, Edit, Memo };

// Messages of the layer's own, to its windows.
enum : UINT {
    kPopupMessage = WM_APP + 1,     // the application window opens a posted menu
    kTrayMessage = WM_APP + 2,      // the tray icon's mouse
    kTimersDueMessage = WM_APP + 3, // the queue looks again (a resume, the tests' clock)
    kRunMessage = WM_APP + 4,       // runs a posted std::function (lParam)
    kMinimizedMessage = WM_APP + 5, // a form was minimised: the event, outside WM_SIZE
    kTrayShowMessage = WM_APP + 6,  // the application window adds the tray icon
    kIconMessage = WM_APP + 7,      // a form takes its icon
};

}  // namespace w32

struct NativeWidget {
    NativeWidget(w32::Kind kind, TControl* owner) : kind(kind), owner(owner) {}
    ~NativeWidget();
    NativeWidget(const NativeWidget&) = delete;
    NativeWidget& operator=(const NativeWidget&) = delete;

    w32::Kind kind;
    TControl* owner;
    HWND hwnd = nullptr;
    WNDPROC baseProc = nullptr;  // the system class's own, for the controls
    HFONT font = nullptr;
    COLORREF textColor = 0;
    HBRUSH brush = nullptr;      // the control's own colour, once set
    UINT dpi = 96;               // forms: the window's; controls use their form's

    // Memos only: the view over the memo's document (memo.h).
    std::unique_ptr<w32::Memo, w32::MemoDelete> memo;

    // Forms only.
    std::vector<TWinControl*> tabOrder;
    HWND lastFocus = nullptr;
    bool modalRunning = false;
    std::vector<HWND> disabledForModal;
    HRGN shape = nullptr;        // the program's shape, in 96-dpi units
    HRGN applied = nullptr;      // what this layer made of it at the window's dpi
    bool settingShape = false;
    HICON bigIcon = nullptr, smallIcon = nullptr;
    String iconName;
    bool styleWaits = false, alphaWaits = false;  // changed inside a batch, applied at its end
};

struct NativeMenu {
    ~NativeMenu();
    TPopupMenu* owner = nullptr;
    HMENU menu = nullptr;              // item ids are the items' command numbers
    bool pending = false;              // posted, not yet tracked
    bool tracking = false;
    POINT at{};                        // where, in pixels
};

struct NativeTray {
    explicit NativeTray(TTrayIcon* owner) : owner(owner) {}
    ~NativeTray();
    void Show();
    void Remove();
    HICON Picture();  // the icon as shown, made once
    TTrayIcon* owner;
    bool added = false;
    HICON icon = nullptr;
};

namespace w32 {

HINSTANCE Instance();
// The hidden application window: owner of every form, target of the
// tray, timers, menus and the session's end.
HWND AppWindow();
void RegisterClasses();
// DPI awareness and whatever else a process of ours sets up first.
void PrepareProcess();

std::wstring Wide(std::string_view utf8);
String Narrow(std::wstring_view wide);
COLORREF ColorRef(TColor color);

// 96-dpi units and the pixels of a window at `dpi`.
inline int Scale(int v, UINT dpi) { return MulDiv(v, static_cast<int>(dpi), 96); }
inline int Unscale(int v, UINT dpi) { return MulDiv(v, 96, static_cast<int>(dpi)); }
UINT DpiOfWindow(HWND hwnd);
UINT ScreenDpi();  // the primary monitor's
UINT DpiOf(const TControl* control);

inline NativeWidget* NativeOf(HWND hwnd) {
    return hwnd ? reinterpret_cast<NativeWidget*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) : nullptr;
}
TWinControl* ControlOf(HWND hwnd);

// The face that shows a design's font with Traditional Chinese.
const wchar_t* FaceFor(const String& face);
HFONT MakeFont(const TFont* font, UINT dpi);
// A picture of the program's by name ("note32"), at a size in pixels.
HICON LoadPicture(const String& name, int width, int height);

// One turn of the message loop for a message taken from the queue.
void Deliver(MSG& msg);
// Runs the queue until `done` holds or WM_QUIT comes (which is put back).
void RunLoopUntil(const std::function<bool()>& done);
// Runs `fn` from the message loop, after what is queued now.
void Post(std::function<void()> fn);

// Menus: the application window's commands (a menu's WM_COMMAND: the id).
void MenuCommand(WPARAM id);
void TrackPending(NativeMenu* menu);
NativeMenu* MenuNative(TPopupMenu* menu);  // once it was asked to open; or null

// The program's own run (the process entry, not the tests): the main form
// comes up as soon as it is built, so the forms made after it are made
// while it shows, painted, rather than before it.
void ShowMainFormFirst();

// The application's window up or not, as the layer itself puts it (the
// program's own hiding of it takes the application off the taskbar).
void ShowAppWindow(bool up);
// The window system minimised the application: its minimise event.
void ApplicationMinimized();

// The tray icon's callback, its addition from the loop, and the shell's restart.
void TrayCallback(LPARAM lParam);
void TrayShow();
void ShellRestarted();

// Forms: their style and translucency as the form's properties have them,
// applied now (TCustomForm::ApplyWindowStyle and ApplyAlpha wait while a
// handler runs, and the layer's deferred changes come here).
void ApplyStyleNow(TCustomForm* form);
void ApplyAlphaNow(TCustomForm* form);
// Forms: the window procedure's shape handling and the icon.
void SyncShape(NativeWidget* form);
void TakeIcon(NativeWidget* form);  // the icon SetIcon named, at the window's dpi
// What runs each time an open menu has taken all its input and waits for
// more (WM_ENTERIDLE): nothing in the program; the test driver's turn.
void WhenMenuWaits(void (*action)());

// Key state for the controls' key events.
TShiftState ShiftNow();

}  // namespace w32
