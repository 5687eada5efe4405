#pragma once
// What the shared half of the layer and a window-system backend tell each
// other, beyond the members of the classes in forms.h. Internal to platform/.

#include "platform/forms.h"

#include <functional>
#include <memory>
#include <vector>

namespace layer {

// ---- The shared half, for the backends -------------------------------------

// The one place where the layer calls a handler of the program. Anything
// that leaves the handler is reported and goes no further, so no exception
// ever unwinds through the window system's frames. Returns false when the
// handler failed.
bool Dispatch(TComponent* sender, const std::function<void()>& handler);

// True while a handler runs: changes to windows wait until it has returned.
bool Batching();
// Applies every waiting change now.
void ApplyDeferred();
// A control whose change waits; one that goes away is forgotten.
void Defer(TControl* control);
void Forget(TControl* control);

// A modal loop inside a handler is a level of its own: what runs in it is
// not part of the handler that opened it.
class ModalLevel {
public:
    ModalLevel();
    ~ModalLevel();
    ModalLevel(const ModalLevel&) = delete;
    ModalLevel& operator=(const ModalLevel&) = delete;

private:
    int saved_;
};

// Where reports go: a message box, or the test driver's record. A sink
// that has no use for the kind may leave it out.
using ReportSink = std::function<void(const String& message, TMsgDlgType type)>;
void SetReportSink(ReportSink sink);
void SetReportSink(std::function<void(const String& message)> sink);

// A memo's editor could not take the whole text it was given (out of
// memory): it holds less than the file it came from, which must not be
// written over with that.
void EditorDroppedText(TMemo* memo);

// A form asked to close (its close box, Close()): runs its close handler
// and says whether the window goes; one that failed (its note not saved,
// say) or that chose caNone keeps it open. Once the window system has hidden
// it and ended its modal loop, FormClosed ends the application's run with the
// main form's.
bool FormMayClose(TCustomForm* form);
void FormClosed(TCustomForm* form);

// The test driver's hook: `action` runs once, from inside the modal loop of
// the next form shown modally, as a person's answer would come.
void WhenModalShown(std::function<void(TCustomForm*)> action);

// The application's minimise event, raised by the form windows.
void RaiseMinimize();

// A menu as a window system shows it: the item tree read once, in order,
// each item that opens no submenu with the command number that names it
// when it is chosen (the item may be gone by then).
struct MenuEntry {
    String caption;
    String name;
    int command = 0;
    std::vector<MenuEntry> items;  // a submenu's
};
std::vector<MenuEntry> MenuEntries(const TPopupMenu* popup);
// The item with `command` chosen from `popup`'s menu, once the menu has
// closed: runs it if it is still in the tree, and says whether it was.
bool MenuChosen(const TPopupMenu* popup, int command);

// The tray icon made last and not yet destroyed: the one whose mouse the
// window system reports (its icon's messages name no component).
TTrayIcon* LiveTray();

// Reminder timers: the backend wakes the queue when the earliest deadline
// has come (or may have: early wakes are harmless).
void TimersDue();
// A clock of the tests' own, in nanoseconds; empty: the system's.
using ClockFn = std::function<long long()>;
void SetClock(ClockFn clock);
long long ArmedTimers();

// The components of `root` and of everything it owns, depth first.
void ForEachComponent(TComponent* root, const std::function<void(TComponent*)>& fn);

// ---- The backend, for the shared half --------------------------------------

// Asks for TimersDue() once `deadline` (on sys::ClockNow's clock) has come;
// -1: never.
void WakeTimersAt(long long deadline);
// The program's name as the user reads it, on every window system: the
// title of every box it shows, and its tray icon's.
extern const char* const kProgramTitle;
// Shows a report in a message box of the application titled `title`, owned
// by the active form, with the picture of its kind, and returns when the
// user has dismissed it. The shared half decides whether a box is shown at
// all, and holds back a timer's window changes while it waits (ModalLevel).
void ShowReportBox(const String& title, const String& message, TMsgDlgType type);
// Ends every report box and menu that is open, as if it were answered (OK)
// or left: nobody will answer them.
void DismissReportBoxes();

// Starts the window system for the program's run (the process's arguments,
// where it takes any); what it returns holds it up until the run is over.
std::shared_ptr<void> StartWindowSystem(int argc, char** argv);

// Runs `fn` from the event loop, after what is queued there now.
void Post(std::function<void()> fn);
// Runs `ready` from the event loop whenever the operating system's `handle`
// (platform/os/system.h) has something to read; false where the window
// system cannot watch one.
bool Watch(int handle, std::function<void()> ready);

// A form shown modally (TCustomForm::ShowModal holds the rule): made modal
// to the whole application, before it shows; brought forward with the
// keyboard; its loop run until the form closes or the application ends; and
// the loop gone again, the form hidden if the application's end ended it.
void EnterModal(TCustomForm* form);
void BringForward(TCustomForm* form);
void RunModal(TCustomForm* form);
void LeaveModal(TCustomForm* form);

// The tray icon: the window system's own object for `owner`, made with it;
// then shown (its picture from the owner's image list) or taken away, each
// time the icon's visibility changes.
NativeTray* MakeTray(TTrayIcon* owner);
void ShowTray(NativeTray* tray, bool visible);

}  // namespace layer

// Reaches what the shared half keeps private, for the shared half itself and
// the backends' test drivers.
struct LayerAccess {
    static void ApplyPending(TControl* control) { control->ApplyPending(); }
    static bool& Queued(TControl* control) { return control->queued_; }
    static int& Running(TComponent* c) { return c->running_; }
    static bool Freed(const TComponent* c) { return c->freed_; }
    static void Expire(TTimer* timer) { timer->Expire(); }
    static bool& Modal(TCustomForm* form) { return form->modal_; }
    static void SetMainForm(TCustomForm* form) { Application->mainForm_ = form; }
    static void SetTerminated(bool on) { Application->terminated_ = on; }
    static void TaskbarChanged() { Application->TaskbarChanged(); }
    static void EditorDroppedText(TStrings* lines) { lines->EditorDroppedText(); }
    static void ResetApplication();  // destroys every form: for tests
};
