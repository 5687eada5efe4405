// The tray icon, the taskbar and minimising.

#include "fixture.h"

#include <ostream>

namespace {

using Tray = NoteFixture;

TEST_F(Tray, ComponentsAsDesigned) {
    StartWithNote();
    TTrayIcon* icon = Form1->TrayIcon;
    EXPECT_EQ(icon->Icons, Form1->ImageList);
    EXPECT_EQ(icon->PopupMenu, Form1->PopupMenu);
    EXPECT_EQ(icon->PopupMenuOn, imRightClickUp);
    EXPECT_EQ(icon->RestoreOn, imDoubleClick);
    EXPECT_TRUE(icon->GetHide());
    EXPECT_TRUE(icon->GetVisible());
    EXPECT_EQ(Form1->ImageList->GetCount(), 1);
    EXPECT_EQ(Form1->ImageList->GetWidth(), 16);
    EXPECT_EQ(Form1->ImageList->GetHeight(), 16);
    EXPECT_FALSE(Form1->ImageList->GetMasked());
    EXPECT_EQ(Form1->ImageList->GetBkColor(), clWhite);
    EXPECT_TRUE(static_cast<bool>(Form1->ApplicationEvents1->OnMinimize));

    const driver::Picture picture = driver::TrayPicture(icon);
    // These two are ASSERTs because the pixel lookups below assume a 16 by 16 picture; a smaller
    // one must end the test before it is indexed.
    ASSERT_EQ(picture.width, 16);
    ASSERT_EQ(picture.height, 16);
    EXPECT_EQ(picture.pixels[0], 0xFFFFFFu);  // the white background shows: no mask
    // Index 8 * 16 + 3 = 131 is column 3 of row 8, counting from zero, and must differ from the
    // white background.
    EXPECT_NE(picture.pixels[8 * 16 + 3], 0xFFFFFFu);
    const driver::Picture windowIcon = driver::WindowIcon(Form1);
    EXPECT_EQ(windowIcon.width, 32);
}

TEST_F(Tray, NoTaskbarEntry) {
    StartWithNote();
    EXPECT_TRUE(driver::SkipsTaskbar(Form1));
    EXPECT_FALSE(Application->GetShowOnTaskbar());
}

TEST_F(Tray, MenuOpensOnRightReleaseOnly) {
    StartWithNote();
    // The two events that must not open the menu come first, since a menu already open would hide
    // which event opened it.
    driver::TrayMouse(Form1->TrayIcon, mbRight, /*press=*/true);
    EXPECT_FALSE(driver::MenuIsOpen(Form1->PopupMenu));
    driver::TrayMouse(Form1->TrayIcon, mbLeft, /*press=*/false);
    EXPECT_FALSE(driver::MenuIsOpen(Form1->PopupMenu));
    driver::TrayMouse(Form1->TrayIcon, mbRight, /*press=*/false);
    EXPECT_TRUE(driver::MenuIsOpen(Form1->PopupMenu));
}

enum class State { Collapsed, Expanded, Alert };
// PrintToStringParamName builds the test name suffixes from this output, so each state needs a
// distinct word made only of letters, digits or underscores. State::Alert gives a name ending in
// "/alert".
std::ostream& operator<<(std::ostream& os, State s) {
    return os << (s == State::Collapsed ? "collapsed" : s == State::Expanded ? "expanded" : "alert");
}

class MinimiseFrom : public NoteFixture, public ::testing::WithParamInterface<State> {};

TEST_P(MinimiseFrom, NoteComesStraightBackUnchanged) {
    StartWithNote("kept\n");
    // Collapsed needs no step here, being the state StartWithNote leaves; the other two are
    // entered from it.
    if (GetParam() == State::Expanded) driver::MouseMove(Form1, 70, 30);
    if (GetParam() == State::Alert) Form1->EnterAlert();
    // The look is recorded after the state is entered and before the first minimise, so the
    // comparisons below hold for whichever state is under test.
    const driver::Rect frame = driver::FrameGeometry(Form1);
    const int opacity = driver::Opacity255(Form1);
    const driver::Rect shape = driver::ShapeBounds(Form1);
    const driver::FontLook font = driver::ShownFont(Form1->Memo1);

    for (int round = 0; round < 2; ++round) {  // a second minimise, as a window manager's echo
        driver::MinimizeFromOutside(Form1);
        // Restoring may take a while, so this polls. A timeout ends the test here, before the
        // second round or the comparisons run on a window still minimised.
        ASSERT_TRUE(driver::WaitUntil([] { return !driver::IsMinimized(Form1) && driver::IsShown(Form1); }));
    }
    EXPECT_EQ(driver::FrameGeometry(Form1), frame);
    EXPECT_EQ(driver::Opacity255(Form1), opacity);
    EXPECT_EQ(driver::ShapeBounds(Form1), shape);
    EXPECT_EQ(driver::ShownFont(Form1->Memo1).points, font.points);
    EXPECT_EQ(Alerting, GetParam() == State::Alert ? 1 : 0);
    // The note was started with "kept\n"; the memo's text comes back without the final line break.
    EXPECT_EQ(Form1->Memo1->GetLines()->GetText(), "kept");
    EXPECT_TRUE(driver::SkipsTaskbar(Form1));
}

INSTANTIATE_TEST_SUITE_P(States, MinimiseFrom, ::testing::Values(State::Collapsed, State::Expanded, State::Alert),
                         ::testing::PrintToStringParamName());

TEST_F(Tray, FailedLoadStillShowsIconAndRestores) {
    // StartNote is used in place of StartWithNote so that loading finds no file; the icon and the
    // restore must work regardless.
    StartNote();  // no Note.txt
    EXPECT_TRUE(Form1->TrayIcon->GetVisible());
    driver::MinimizeFromOutside(Form1);
    EXPECT_TRUE(driver::WaitUntil([] { return !driver::IsMinimized(Form1); }));
}

}  // namespace
