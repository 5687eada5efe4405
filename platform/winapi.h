#pragma once
// The few window-system calls the note makes by name. On Windows they are
// the system's own; elsewhere the layer stands in for them.

#include "forms.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

struct HRGN__;
using HRGN = HRGN__*;
using BOOL = int;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using LPSTR = char*;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr WORD VK_BACK = 8;
constexpr WORD VK_TAB = 9;
constexpr WORD VK_RETURN = 13;
constexpr WORD VK_ESCAPE = 27;
constexpr WORD VK_SPACE = 32;
constexpr WORD VK_PRIOR = 33;
constexpr WORD VK_NEXT = 34;
constexpr WORD VK_END = 35;
constexpr WORD VK_HOME = 36;
constexpr WORD VK_LEFT = 37;
constexpr WORD VK_UP = 38;
constexpr WORD VK_RIGHT = 39;
constexpr WORD VK_DOWN = 40;
constexpr WORD VK_INSERT = 45;
constexpr WORD VK_DELETE = 46;

// A rounded rectangle from (x1, y1) to (x2, y2), exclusive, with corners cut
// by an ellipse w wide and h high.
HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h);
// Makes the region the window's shape. The window system owns the region
// from then on; the caller never deletes it.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);
// SW_HIDE on the application's handle keeps the application off the taskbar;
// on a form's handle it hides the form.
BOOL ShowWindow(HWND window, int command);

#endif

// The program's entry routine, with the four arguments of a Windows program
// with a graphical interface. The backend's process entry prepares the
// window system and calls it; nothing is handed on from the command line:
// the program takes no options, and neither do the libraries under it.
int ProgramEntry(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
// The file the program reads first as it starts. A process entry may start
// reading it while it brings up the window system; the program's own load of
// it takes what was read (notefile::TakeReadAhead).
extern const char* const ProgramStartFile;
