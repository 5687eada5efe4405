// The floor of the Windows rows (bench/win32/run.sh): the least a Win32
// program showing the note's tab does. One layered (alpha 175), topmost,
// rounded 100 x 50 popup at the tab's place, painted sky blue, and its
// message loop; it reads no file, makes no other window and has no
// manifest. Built like the note (static, -Os, stripped).

#include <windows.h>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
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
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = L"EdgenoteFloor";
    RegisterClassExW(&wc);
    const int width = GetSystemMetrics(SM_CXSCREEN);
    HWND h = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"Form1", WS_POPUP,
                             width - 100, 25, 100, 50, nullptr, nullptr, instance, nullptr);
    SetLayeredWindowAttributes(h, 0, 175, LWA_ALPHA);
    SetWindowRgn(h, CreateRoundRectRgn(0, 0, 100, 50, 30, 30), FALSE);
    ShowWindow(h, SW_SHOWNOACTIVATE);
    UpdateWindow(h);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
