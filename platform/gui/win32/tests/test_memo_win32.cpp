// The Windows memo as the system and other programs see it: the system
// caret and the input method's windows where the text is, the edit
// control's messages for tools that read or set a window's text, and its
// own copy-and-paste menu. The behaviour every build shares is in
// tests/test_memo.cpp. Runs under Wine: `make test-win32`.

#include "fixture.h"
#include "platform/gui/win32/native.h"

#include <imm.h>
#include <oleacc.h>

#include <string>
#include <vector>

namespace {

HWND MemoWindow() { return Form1->Memo1->Native()->hwnd; }

String Shown() { return Form1->Memo1->GetLines()->GetText(); }

class MemoWin32 : public NoteFixture {
protected:
    // The note up and expanded, the keyboard in the memo.
    void Start(const std::string& note) {
        StartWithNote(note);
        driver::MouseMove(Form1, 70, 30);
        Form1->Memo1->SetFocus();
        ASSERT_TRUE(driver::WaitUntil([] { return GetFocus() == MemoWindow(); }));
    }

    // Where the system has the caret, in the memo's client pixels; the
    // window that has it must be the memo.
    static POINT Caret() {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetCurrentThreadId(), &info);
        EXPECT_EQ(info.hwndCaret, MemoWindow());
        return {info.rcCaret.left, info.rcCaret.top};
    }

    // The height of a row of the memo's font, as the system measures it.
    static int RowHeight() {
        HDC dc = GetDC(MemoWindow());
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(MemoWindow(), WM_GETFONT, 0, 0)));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(MemoWindow(), dc);
        return tm.tmHeight;
    }
};

// Magnifiers and screen readers follow the system caret: it is the memo's
// while it has the keyboard, and it moves with the text.
TEST_F(MemoWin32, SystemCaretIsWhereTheTextIs) {
    Start("ab\ncd");
    const POINT start = Caret();
    driver::TypeText(Form1->Memo1, "WWW");
    const POINT typed = Caret();
    EXPECT_GT(typed.x, start.x + 10);
    EXPECT_EQ(typed.y, start.y);
    driver::PressKey(Form1->Memo1, VK_DOWN);
    const POINT below = Caret();
    EXPECT_EQ(below.y, start.y + RowHeight());
    driver::PressKey(Form1->Memo1, VK_HOME);
    EXPECT_EQ(Caret().x, start.x);
    driver::PressKey(Form1->Memo1, VK_HOME, ssCtrl);
    EXPECT_EQ(Caret().x, start.x);
    EXPECT_EQ(Caret().y, start.y);
    // Elsewhere the keyboard takes the caret with it.
    Form1->Button3->SetFocus();
    ASSERT_TRUE(driver::WaitUntil([] { return GetFocus() != MemoWindow(); }));
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetCurrentThreadId(), &info);
    EXPECT_NE(info.hwndCaret, MemoWindow());
}

// The composition is drawn in the memo, with the caret at its end; the
// input method's own windows are placed at the caret.
TEST_F(MemoWin32, InputMethodWindowsAreAtTheCaret) {
    Start("ab");
    driver::PressKey(Form1->Memo1, VK_END);
    const POINT before = Caret();
    driver::Compose(Form1->Memo1, "ㄅㄧㄢˋ");
    const POINT composing = Caret();
    EXPECT_GT(composing.x, before.x) << "the composition shows at the caret";
    EXPECT_EQ(composing.y, before.y);
    HIMC imc = ImmGetContext(MemoWindow());
    ASSERT_NE(imc, nullptr);
    COMPOSITIONFORM composition{};
    EXPECT_TRUE(ImmGetCompositionWindow(imc, &composition));
    EXPECT_EQ(composition.dwStyle, static_cast<DWORD>(CFS_POINT));
    EXPECT_EQ(composition.ptCurrentPos.x, before.x);
    EXPECT_EQ(composition.ptCurrentPos.y, before.y);
    CANDIDATEFORM candidates{};
    EXPECT_TRUE(ImmGetCandidateWindow(imc, 0, &candidates));
    EXPECT_EQ(candidates.dwStyle, static_cast<DWORD>(CFS_EXCLUDE));
    EXPECT_EQ(candidates.ptCurrentPos.x, composing.x);
    EXPECT_EQ(candidates.ptCurrentPos.y, composing.y + RowHeight()) << "below the row, not over it";
    ImmReleaseContext(MemoWindow(), imc);
    driver::CommitComposition(Form1->Memo1, "便");
    EXPECT_EQ(Shown(), "ab便");
    EXPECT_GT(Caret().x, before.x);
}

// Tools that read or set a window's text ask the memo as they would ask
// the system's edit control: CRLF between lines, offsets counted in it.
TEST_F(MemoWin32, EditControlMessagesAnswerFromTheText) {
    Start("便條\nsecond");
    HWND h = MemoWindow();
    EXPECT_EQ(GetWindowTextLengthW(h), 10);
    wchar_t text[64] = {};
    EXPECT_EQ(GetWindowTextW(h, text, 64), 10);
    EXPECT_EQ(std::wstring(text), L"便條\r\nsecond");
    EXPECT_EQ(GetWindowTextW(h, text, 4), 3);  // as much as fits, and its end
    EXPECT_EQ(std::wstring(text), L"便條\r");

    // The selection, in CRLF offsets.
    driver::PressKey(Form1->Memo1, VK_DOWN);
    driver::PressKey(Form1->Memo1, VK_END, ssShift);
    DWORD from = 0, to = 0;
    SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 4u);
    EXPECT_EQ(to, 10u);
    EXPECT_EQ(SendMessageW(h, EM_LINEFROMCHAR, 4, 0), 1);
    EXPECT_EQ(SendMessageW(h, EM_LINEINDEX, 1, 0), 4);
    EXPECT_EQ(SendMessageW(h, EM_GETLINECOUNT, 0, 0), 2);
    SendMessageW(h, EM_SETSEL, 0, 4);  // the first line and its break
    driver::TypeText(Form1->Memo1, "X");
    EXPECT_EQ(Shown(), "Xsecond");
    EXPECT_TRUE(SendMessageW(h, EM_GETMODIFY, 0, 0));
    SendMessageW(h, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"\r\nY"));
    EXPECT_EQ(Shown(), "X\nYsecond");

    // Text set from outside is the note's text, to be saved.
    SetWindowTextW(h, L"set\r\nfrom outside");
    EXPECT_EQ(Shown(), "set\nfrom outside");
    EXPECT_FALSE(Form1->Memo1->GetLines()->Unchanged());
    driver::Click(Form1->Button3);
    EXPECT_EQ(ReadNote(), "set\nfrom outside");
}

// A screen reader that asks through Active Accessibility finds an editable
// text whose value is the note's text, as it would of the edit control.
// Under Wine, which has no such description (tests/platform_facts.h), the
// question is answered by the system, and the note goes on.
TEST_F(MemoWin32, ScreenReadersFindAnEditableText) {
    Start("便條\nsecond");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IAccessible* accessible = nullptr;
    const HRESULT asked = AccessibleObjectFromWindow(MemoWindow(), OBJID_CLIENT, IID_IAccessible,
                                                     reinterpret_cast<void**>(&accessible));
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!wine) {
        ASSERT_EQ(asked, S_OK);
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        VARIANT role{};
        EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
        EXPECT_EQ(role.vt, VT_I4);
        EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
        BSTR value = nullptr;
        EXPECT_EQ(accessible->get_accValue(self, &value), S_OK);
        EXPECT_EQ(std::wstring(value ? value : L""), L"便條\r\nsecond");
        SysFreeString(value);
    }
    if (accessible) accessible->Release();
    CoUninitialize();
    driver::TypeText(Form1->Memo1, "X");
    EXPECT_EQ(Shown(), "X便條\nsecond");
}

// The memo's own copy-and-paste menu: the system's items, each enabled as
// it applies, chosen by its key as from the system's menu.
struct MenuItem {
    std::wstring caption;
    bool enabled;
    bool operator==(const MenuItem&) const = default;
};

void PrintTo(const MenuItem& item, std::ostream* os) { *os << w32::Narrow(item.caption) << (item.enabled ? "" : " (grey)"); }

std::vector<MenuItem>* menuRead = nullptr;
WPARAM menuKey = 0;

BOOL CALLBACK ReadMenu(HWND window, LPARAM) {
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (!menuRead || lstrcmpW(cls, L"#32768") != 0 || !IsWindowVisible(window)) return TRUE;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 63, MF_BYPOSITION);
        if (text[0]) menuRead->push_back({text, !(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED)});
    }
    menuRead = nullptr;
    if (menuKey)
        PostMessageW(window, WM_CHAR, menuKey, 0);
    else
        EndMenu();
    return FALSE;
}

void CALLBACK LookForMenu(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), ReadMenu, 0); }

// Opens the memo's menu as a right click does; reads it, then presses `key`
// in it (0: closes it).
std::vector<MenuItem> OpenMenu(WPARAM key = 0) {
    std::vector<MenuItem> items;
    menuRead = &items;
    menuKey = key;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, LookForMenu);  // the menu's loop runs it
    POINT at{10, 10};
    ClientToScreen(MemoWindow(), &at);
    SendMessageW(MemoWindow(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(MemoWindow()), MAKELPARAM(at.x, at.y));
    KillTimer(nullptr, timer);
    menuRead = nullptr;
    driver::ProcessEvents();
    return items;
}

TEST_F(MemoWin32, ContextMenuOffersWhatApplies) {
    Start("ab");
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(OpenMenu(), (std::vector<MenuItem>{{L"復原(&U)", false},
                                                  {L"剪下(&T)", false},
                                                  {L"複製(&C)", false},
                                                  {L"貼上(&P)", false},
                                                  {L"刪除(&D)", false},
                                                  {L"全選(&A)", true}}));
    driver::TypeText(Form1->Memo1, "x");
    driver::PressKey(Form1->Memo1, VK_LEFT, ssShift);
    driver::SetClipboardText("pasted");
    EXPECT_EQ(OpenMenu(), (std::vector<MenuItem>{{L"復原(&U)", true},
                                                  {L"剪下(&T)", true},
                                                  {L"複製(&C)", true},
                                                  {L"貼上(&P)", true},
                                                  {L"刪除(&D)", true},
                                                  {L"全選(&A)", true}}));
    OpenMenu('p');  // 貼上
    EXPECT_EQ(Shown(), "pastedab");
    OpenMenu('a');  // 全選
    const std::vector<MenuItem> all = OpenMenu();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.back(), (MenuItem{L"全選(&A)", false})) << "all is selected already";
    OpenMenu('d');  // 刪除
    EXPECT_EQ(Shown(), "");
    OpenMenu('u');  // 復原
    EXPECT_EQ(Shown(), "pastedab");
}

}  // namespace
