#pragma once
// The test driver: lets behaviour tests act on the real forms the way a user
// does and read back what the window system shows, without naming it.

#include "forms.h"
#include "winapi.h"

#include <functional>
#include <string>
#include <vector>

namespace driver {

// Prepares the application for tests: an offscreen 1280 x 800 screen, and
// error reports recorded instead of shown in message boxes.
void Start(int argc, char** argv);
// Destroys every form and puts the application back as it was at start.
void Reset();
// What TApplication::Run does before it waits for events: shows the main form.
void ShowMainForm();

// Input, delivered through the window system to the control at (x, y) in its
// own coordinates.
void MouseMove(TControl* control, int x, int y, TShiftState shift = 0);
void MouseDown(TControl* control, TMouseButton button, int x, int y);
void MouseUp(TControl* control, TMouseButton button, int x, int y);
// A left press and release in the middle of the control.
void Click(TControl* control);
// A double click of the left button at (x, y).
void DoubleClick(TControl* control, int x, int y);
void KeyDown(TWinControl* control, WORD key, TShiftState shift = 0);
void KeyUp(TWinControl* control, WORD key, TShiftState shift = 0);
void PressKey(TWinControl* control, WORD key, TShiftState shift = 0);
void TypeText(TWinControl* control, const String& text);
// An input method, as a user of Chinese writes with one, in the control
// that has the keyboard: `text` shows as the composition at the caret (not
// yet the control's text); committed, it is typed there as one piece.
void Compose(TWinControl* control, const String& text);
void CommitComposition(TWinControl* control, const String& text);
// The clipboard's text, its lines joined by '\n'; and text put there as
// another program puts it.
String ClipboardText();
void SetClipboardText(const String& text);
// The keyboard as the user has it: a key goes to whatever has the keyboard
// at that moment, an open menu or else the focused control. A press and its
// release may come apart, with the program running in between.
void KeyboardDown(WORD key, TShiftState shift = 0);
void KeyboardUp(WORD key, TShiftState shift = 0);
// Clicks through the item's menu to it as the user would: each submenu by
// its caption, then the item. Opens the menu at the pointer first if it is
// not open. The command runs once the menu has closed, before this returns.
void ChooseMenuItem(TMenuItem* item);
// The tray icon's mouse, as the window system reports it: a press or a
// release of a button, a double click.
void TrayMouse(TTrayIcon* icon, TMouseButton button, bool press);
void TrayDoubleClick(TTrayIcon* icon);
// The window system minimises the application (as "show desktop" does).
void MinimizeFromOutside(TCustomForm* form);
// The user clicks the form's close box (or the window system closes it).
void CloseBox(TCustomForm* form);
// The session ends (logout, shutdown), as the window system tells the
// program so.
void EndSession();

// Event loop.
void ProcessEvents();
// Runs the event loop until the condition holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Runs `action` with the form once the next modal form is up, from inside
// its modal loop.
void WhenModalShown(std::function<void(TCustomForm*)> action);

// Reports: failures that escaped a handler, and the program's own messages
// (MessageDlg); their kinds in the same order.
std::vector<String> Reports();
std::vector<TMsgDlgType> ReportKinds();
void ClearReports();
// Reports in the window system's own boxes, as the program shows them,
// instead of the record. Each box is read as it comes up and, once it has
// the keyboard, answered with Enter from the keyboard (one that never gets
// it is answered by its button after two seconds, and says so).
struct ShownBox {
    String text;
    TMsgDlgType kind;
    TCustomForm* owner;      // the form it belongs to; null: none
    bool aboveOwner;         // the window system keeps it above that form
    bool hadKeyboard;        // it became the active window, with its button focused
    bool answeredWithEnter;  // the Enter closed it
    String title;            // its title bar's text
};
void ShowReportsInBoxes(bool on);
std::vector<ShownBox> ShownBoxes();

// What the window system shows.
struct Rect {
    int left, top, width, height;
    bool operator==(const Rect&) const = default;
};
Rect FrameGeometry(TCustomForm* form);       // the whole window, frame included
Rect ClientGeometry(TCustomForm* form);      // the client area on the screen
Rect ScreenGeometry();
int Opacity255(TCustomForm* form);           // 255 = opaque
bool StaysOnTop(TCustomForm* form);
bool HasFrame(TCustomForm* form);
// The buttons a frame shows in the form's title bar.
struct TitleButtons {
    bool close, minimise, maximise;
    bool operator==(const TitleButtons&) const = default;
};
TitleButtons ShownTitleButtons(TCustomForm* form);
bool IsShown(TCustomForm* form);
bool IsMinimized(TCustomForm* form);
bool ShapeContains(TCustomForm* form, int x, int y);  // no shape: whole window
bool HasShape(TCustomForm* form);
Rect ShapeBounds(TCustomForm* form);
bool SkipsTaskbar(TCustomForm* form);
TWinControl* FocusedControl();
bool HasVerticalScrollBar(TMemo* memo);
struct FontLook {
    int red, green, blue;
    int points;
    bool bold, underline;
};
FontLook ShownFont(TControl* control);
// A control's background as shown, and the colour shown for a TColor (the
// system's colours are the window system's), both as 0xRRGGBB.
unsigned ShownBackground(TControl* control);
unsigned ShownColor(TColor color);
bool MenuIsOpen(TPopupMenu* menu);
// What the window system itself writes: the buttons of a report box, and the
// items of an edit's or memo's own context menu (the copy and paste menu).
std::vector<String> ReportBoxButtons();
std::vector<String> EditMenuItems(TWinControl* control);
// The picture the tray icon shows: width, height and the pixel at (x, y) as 0xRRGGBB.
struct Picture {
    int width, height;
    std::vector<unsigned> pixels;
};
Picture TrayPicture(TTrayIcon* icon);
Picture WindowIcon(TCustomForm* form);

// The clock reminder timers count on. A manual clock stands still until
// advanced; advancing it fires what falls due, as a resume from sleep does.
void UseManualClock();
void AdvanceClock(long long ms);
void UseRealClock();
long long ArmedTimerCount();

}  // namespace driver
