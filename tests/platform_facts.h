#pragma once
// What the window systems under the layer do differently, where a test has
// to know it. Each fact is the system's own behaviour, not the test's.

namespace facts {

// CreateRoundRectRgn(0, 0, W, H, ...) on Windows leaves out the last column
// and row (a region of W-1 x H-1); the layer's stand-in for it elsewhere
// covers the whole W x H. Wine does what Windows does (its region code says
// it cuts right and bottom to match), so this is no Wine difference.
#ifdef _WIN32
constexpr int kRoundRectCut = 1;
#else
constexpr int kRoundRectCut = 0;
#endif

// The variable that names the user's data folder, where recovery files go
// that the note's own folder does not take.
#ifdef _WIN32
constexpr const char* kDataFolderVariable = "LOCALAPPDATA";
#else
constexpr const char* kDataFolderVariable = "XDG_DATA_HOME";
#endif

}  // namespace facts

// Where Wine 8 (the Windows tier's stand-in for Windows) differs from
// Windows, and what the tests do about it. No table is changed for Wine.
//
// - A file's link count reads 1 whatever links it has: a save that replaced
//   Note.txt is told by the file's identity (std::filesystem::equivalent),
//   which Wine keeps, as Windows does.
// - Per-monitor awareness v2 is unknown: every process is per-monitor (v1)
//   aware from its start and SetProcessDpiAwarenessContext refuses v2. The
//   program scales by GetDpiForWindow either way; WM_DPICHANGED never comes,
//   so moving between monitors of different DPI is untested here.
// - A WS_POPUP window is override-redirect until it is first activated; then
//   Wine lets the window manager manage it (for good, also once a frame it
//   got is gone). The end-to-end tests accept either: no taskbar button is
//   "override-redirect or _NET_WM_STATE_SKIP_TASKBAR", on top is
//   "override-redirect or _NET_WM_STATE_ABOVE".
// - With no window manager a managed window's hiding waits 2 s for it: in
//   the session the behaviour tests' windows stay unmanaged
//   (tests/wine/wine.sh).
// - A desktop made with CreateDesktop is no desktop of its own on X: test
//   programs side by side on one display share the X focus, and one whose
//   window loses it loses the foreground, and the keyboard with it, to its
//   desktop window. The driver's Start makes each test program's desktop a
//   virtual one of the screen's size (Wine's own setting, under
//   HKCU\Software\Wine\Explorer\Desktops), which keeps its foreground
//   whatever the X focus does, as a desktop of Windows does.
// - The one X pointer is every program's on the display, so another test
//   program that moves it can reach a test's windows and its open menu
//   (taking the menu's selection away). The driver's thread takes no mouse
//   input from the system at all (a WH_MOUSE hook discards it); the tests'
//   mouse is messages to the windows, as before.
// - The system's EDIT has no Ctrl+A and counts wrapped lines in
//   EM_GETLINECOUNT: the layer selects all itself and counts lines from the
//   text, on Windows too.
// - On the end-to-end tests' desktop, X's active window (openbox's
//   _NET_ACTIVE_WINDOW) stays the note's tab while the time dialog and its
//   message boxes come and go, though Windows' own state has them in the
//   foreground with the keyboard, and keys reach them. The scripts read who
//   has the keyboard as Windows has it (wintool keyboard: the foreground
//   window and its focused control) and only log X's view.
// - Wine's oleacc has CreateStdAccessibleProxyW only as a stub that ends the
//   process when called, and no generic answer either (E_NOINTERFACE):
//   under Wine the memo leaves WM_GETOBJECT to the system, and the test of
//   the edit control's description (role, value) runs on Windows only. What that description
//   reads (the system caret, WM_GETTEXT, EM_GETSEL and the line messages)
//   is tested under Wine.
// - As root, Wine does not enforce a file's read-only attribute: the note
//   file's Windows half refuses a read-only Note.txt by its attribute before
//   writing, as Windows would refuse the write.
