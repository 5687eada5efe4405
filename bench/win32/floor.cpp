// The floor of the Windows rows (bench/win32/run.sh): the least a Win32
// program showing the note's tab does. One layered (alpha 175), topmost,
// rounded 100 x 50 popup at the tab's place, painted sky blue, and its
// message loop; it reads no file, makes no other window and has no
// manifest. Built like the note (static, -Os, stripped).

#include "floor_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HWND h = floorwindow::Make(L"Form1", /*quits=*/true);
    UpdateWindow(h);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
