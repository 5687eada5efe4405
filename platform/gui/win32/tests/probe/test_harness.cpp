// What the Windows tests take for granted from the Wine session they run in
// (tests/wine/session.sh): a display to create windows on, a tray, the CJK
// face behind the names the forms ask for, and the DPI the session was made
// with. When one of these fails, every later failure under Wine is noise.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Dc {
    HDC dc = GetDC(nullptr);
    ~Dc() { ReleaseDC(nullptr, dc); }
};

class FontSubstitute : public testing::TestWithParam<const wchar_t *> {};

// Without the prefix's FontSubstitutes, Wine resolves these names to a Latin
// face and every caption shows boxes.
TEST_P(FontSubstitute, ResolvesToTheCjkFaceWithTheCaptionsGlyphs) {
    Dc screen;
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, GetParam());
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(screen.dc, font);

    UINT size = GetOutlineTextMetricsW(screen.dc, 0, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> buf(size);
    auto *otm = reinterpret_cast<OUTLINETEXTMETRICW *>(buf.data());
    ASSERT_TRUE(GetOutlineTextMetricsW(screen.dc, size, otm));
    std::wstring family(reinterpret_cast<const wchar_t *>(buf.data() + reinterpret_cast<size_t>(otm->otmpFamilyName)));
    EXPECT_EQ(family, L"Noto Sans CJK TC");

    const wchar_t caption[] = L"\u96e2\u958b\u5132\u5b58\u63d0\u9192";  // 離開儲存提醒
    WORD glyphs[6] = {};
    ASSERT_EQ(GetGlyphIndicesW(screen.dc, caption, 6, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 6u);
    for (WORD g : glyphs) EXPECT_NE(g, 0xffff);

    SelectObject(screen.dc, old);
    DeleteObject(font);
}

INSTANTIATE_TEST_SUITE_P(Faces, FontSubstitute,
                         testing::Values(L"Microsoft JhengHei", L"PMingLiU", L"MS Sans Serif", L"Tahoma",
                                         L"MS Shell Dlg", L"MS Shell Dlg 2"),
                         [](const testing::TestParamInfo<const wchar_t *> &info) {
                             std::string name;
                             for (const wchar_t *c = info.param; *c; ++c)
                                 if (iswalnum(*c)) name += char(*c);
                             return name;
                         });

// With no X display Wine's CreateWindowExW and NIM_ADD fail: the session must
// have given it one, with Wine's tray behind Shell_NotifyIconW.
TEST(Session, ShowsAWindowAndATrayIcon) {
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"harness", WS_POPUP, 10, 10, 40, 20, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(w, nullptr) << "CreateWindowExW failed: " << GetLastError();
    ShowWindow(w, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(w));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 40);

    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = w;
    icon.uID = 1;
    icon.uFlags = NIF_ICON | NIF_TIP;
    icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wcscpy(icon.szTip, L"harness");
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
    Shell_NotifyIconW(NIM_DELETE, &icon);
    DestroyWindow(w);
}

// The session exports the DPI it wrote into the prefix's LogPixels.
TEST(Session, SystemDpiIsTheOneTheSessionSet) {
    const char *want = std::getenv("EDGENOTE_WINE_DPI");
    ASSERT_NE(want, nullptr) << "not started through tests/wine/session.sh";
    EXPECT_EQ(GetDpiForSystem(), UINT(std::atoi(want)));
    Dc screen;
    EXPECT_EQ(GetDeviceCaps(screen.dc, LOGPIXELSY), std::atoi(want));
}

}  // namespace
