#pragma once
// The floor's window, for the floor program (floor.cpp) and the in-process
// bench's floor (bench.cpp): one layered (alpha 175), topmost, rounded
// 100 x 50 popup at the tab's place, painted sky blue, repainted on a key.

#include <windows.h>

namespace floorwindow {

// Whether the window's end ends the thread's message loop (the floor program's).
inline bool quitsOnDestroy = false;

inline LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH sky = CreateSolidBrush(RGB(166, 202, 240));
        FillRect(dc, &ps.rcPaint, sky);
        DeleteObject(sky);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CHAR:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_DESTROY:
        if (quitsOnDestroy) PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// The window, shown without taking the keyboard; `quits`: its end ends the
// thread's message loop.
inline HWND Make(const wchar_t* title, bool quits) {
    quitsOnDestroy = quits;
    static const wchar_t* const kClass = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = L"EdgenoteFloor";
        RegisterClassExW(&wc);
        return wc.lpszClassName;
    }();
    HWND h = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, title, WS_POPUP,
                             GetSystemMetrics(SM_CXSCREEN) - 100, 25, 100, 50, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    SetLayeredWindowAttributes(h, 0, 175, LWA_ALPHA);
    SetWindowRgn(h, CreateRoundRectRgn(0, 0, 100, 50, 30, 30), FALSE);
    ShowWindow(h, SW_SHOWNOACTIVATE);
    return h;
}

}  // namespace floorwindow
