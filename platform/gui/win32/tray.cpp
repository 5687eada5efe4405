// The tray icon on Win32: the shell's notification area, with a callback
// message to the hidden application window.

#include "native.h"

#include <shellapi.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr UINT kTrayId = 1;

// shell32 comes with the first icon, not with the program: with what it
// brings (shlwapi, shcore) it is some milliseconds of every start, before
// the tab, for one function used once the tab is up.
BOOL NotifyIcon(DWORD what, NOTIFYICONDATAW* nid) {
    using Fn = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
    static const Fn fn = [] {
        HMODULE shell = LoadLibraryW(L"shell32.dll");
        return shell ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "Shell_NotifyIconW"))) : nullptr;
    }();
    return fn && fn(what, nid);
}

NOTIFYICONDATAW IconData(HICON icon) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w32::AppWindow();
    nid.uID = kTrayId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = w32::kTrayMessage;
    nid.hIcon = icon;
    const std::wstring tip = w32::Wide(layer::kProgramTitle);
    wcsncpy(nid.szTip, tip.c_str(), std::size(nid.szTip) - 1);
    return nid;
}

// The picture on the image list's background colour, every pixel opaque,
// as an unmasked image list shows it.
HICON OnBackground(HICON picture, int size, COLORREF background) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = size;
    bi.bmiHeader.biHeight = -size;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, color);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    DrawIconEx(dc, 0, 0, picture, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    auto* px = static_cast<DWORD*>(bits);
    for (int i = 0; i < size * size; ++i) px[i] |= 0xFF000000u;
    SelectObject(dc, old);
    DeleteDC(dc);
    std::vector<BYTE> zeros(static_cast<std::size_t>((size + 15) / 16 * 2 * size), 0);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

}  // namespace

NativeTray::~NativeTray() {
    Remove();
    if (icon) DestroyIcon(icon);
}

HICON NativeTray::Picture() {
    if (icon) return icon;
    TImageList* images = owner->Icons;
    if (!images || images->GetCount() == 0) return nullptr;
    const int size = GetSystemMetrics(SM_CXSMICON);
    HICON picture = w32::LoadPicture(images->GetPicture(0), size, size);
    if (!picture) return nullptr;
    if (images->GetMasked()) {
        icon = picture;
    } else {
        icon = OnBackground(picture, size, w32::ColorRef(images->GetBkColor()));
        DestroyIcon(picture);
    }
    return icon;
}

void NativeTray::Show() {
    NOTIFYICONDATAW nid = IconData(Picture());
    if (added && NotifyIcon(NIM_MODIFY, &nid)) return;
    // Without a notification area yet, the icon comes when the shell says it started.
    added = NotifyIcon(NIM_ADD, &nid) != 0;
}

void NativeTray::Remove() {
    if (!added) return;
    NOTIFYICONDATAW nid = IconData(nullptr);
    NotifyIcon(NIM_DELETE, &nid);
    added = false;
}

NativeTray* layer::MakeTray(TTrayIcon* owner) { return new NativeTray(owner); }

void layer::ShowTray(NativeTray* tray, bool visible) {
    // The icon is the shell's: adding it waits on another process (some
    // 15 ms under Wine), which the tab does not wait for. It is added once
    // the loop runs, if it is still to be shown then.
    if (visible)
        PostMessageW(w32::AppWindow(), w32::kTrayShowMessage, 0, 0);
    else
        tray->Remove();
}

void w32::TrayShow() {
    TTrayIcon* liveTray = layer::LiveTray();
    if (liveTray && liveTray->GetVisible()) liveTray->Native()->Show();
}

void w32::TrayCallback(LPARAM lParam) {
    TTrayIcon* liveTray = layer::LiveTray();
    if (!liveTray) return;
    POINT at;
    GetCursorPos(&at);
    const UINT dpi = ScreenDpi();
    const int x = Unscale(at.x, dpi), y = Unscale(at.y, dpi);
    // Presses, releases and double clicks alike: the icon's settings decide
    // what each does.
    switch (LOWORD(lParam)) {
    case WM_LBUTTONDOWN: liveTray->MouseDown(mbLeft, x, y); break;
    case WM_RBUTTONDOWN: liveTray->MouseDown(mbRight, x, y); break;
    case WM_MBUTTONDOWN: liveTray->MouseDown(mbMiddle, x, y); break;
    case WM_LBUTTONUP: liveTray->MouseUp(mbLeft, x, y); break;
    case WM_RBUTTONUP: liveTray->MouseUp(mbRight, x, y); break;
    case WM_MBUTTONUP: liveTray->MouseUp(mbMiddle, x, y); break;
    case WM_LBUTTONDBLCLK: liveTray->DoubleClick(); break;
    default: break;
    }
}

void w32::ShellRestarted() {
    // Explorer started again (or for the first time): icons are added anew.
    TTrayIcon* liveTray = layer::LiveTray();
    if (!liveTray || !liveTray->GetVisible()) return;
    liveTray->Native()->added = false;
    liveTray->Native()->Show();
}
