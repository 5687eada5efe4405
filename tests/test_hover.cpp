// The tab grows under the mouse, shrinks at the margin, and an alert throws
// the note to the centre until the next move.

#include "fixture.h"
#include "platform_facts.h"

#include <ostream>

namespace {

// Drives the note window with simulated mouse moves and alerts, and checks the complete appearance
// after them. Enter brings a fresh note into a starting state, the test then moves, presses or
// alerts, and ExpectLook compares geometry, opacity, shape, font and button layout with one of a
// few fixed looks. MouseHeld and Alerting are globals shared with the program: a test may set the
// first, and ExpectLook reads the second. Enter has to come first because it starts the note.
enum class State { Collapsed, Expanded, Alert };

struct Look {
    driver::Rect frame;
    // On a 0 to 255 scale; 255 also means that alpha blending is switched off altogether.
    int opacity;
    int alerting;
    bool alertFont;
};

const driver::Rect Home{1180, 25, 100, 50};
// Shares its right edge with Home: 1180 + 100 and 1005 + 275 are both 1280, so the note grows
// leftwards by 175.
const driver::Rect Open{1005, 25, 275, 435};
// Centred across a 1280-pixel-wide screen: (1280 - 275) / 2 is 502.5, cut to 502.
const driver::Rect Centre{502, 182, 275, 435};

// Globals in one file are initialised in order, so the rectangles must stay above the looks that
// copy them.
const Look Collapsed{Home, 175, 0, false};
const Look Expanded{Open, 255, 0, false};

class HoverFixture : public NoteFixture {
protected:
    // The expanded state is reached by a real move at (70, 30), so MouseHeld must still be 0 here;
    // the alert starts from the collapsed tab.
    void Enter(State state) {
        StartWithNote();
        if (state == State::Expanded) driver::MouseMove(Form1, 70, 30);
        if (state == State::Alert) Form1->EnterAlert();
    }

    void ExpectLook(const Look& look) {
        EXPECT_EQ(driver::FrameGeometry(Form1), look.frame);
        EXPECT_EQ(driver::Opacity255(Form1), look.opacity);
        EXPECT_EQ(Form1->GetAlphaBlend(), look.opacity != 255);
        EXPECT_EQ(Alerting, look.alerting);
        const int cut = facts::kRoundRectCut;
        // The window region is in window coordinates, hence the origin 0, 0. With a cut of 1 the
        // open note's shape is 274 x 434, with 0 it is 275 x 435.
        EXPECT_EQ(driver::ShapeBounds(Form1), (driver::Rect{0, 0, look.frame.width - cut, look.frame.height - cut}));
        const driver::FontLook font = driver::ShownFont(Form1->Memo1);
        EXPECT_EQ(font.points, look.alertFont ? 20 : 7);
        EXPECT_EQ(font.bold, look.alertFont);
        EXPECT_EQ(font.underline, look.alertFont);
        EXPECT_EQ(font.red == 255 && font.green == 0 && font.blue == 0, look.alertFont);
        // Width alone picks the button layout, so the alert look shares the expanded one. Button1
        // starts at the very X that equals Button2's width.
        const bool wide = look.frame.width == 275;
        EXPECT_EQ(Form1->Button1->GetLeft(), wide ? 258 : 87);
        EXPECT_EQ(Form1->Button2->GetWidth(), wide ? 258 : 87);
        EXPECT_EQ(Form1->Button1->GetTop(), 0);
    }
};

struct Move {
    const char* name;
    State from;
    Byte held;
    // Relative to the form as it stands before the move, so one screen point has different values
    // for the tab and the open note.
    int x, y;
    Look after;
};

// Lets GoogleTest print a failing row by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const Move& m) { return os << m.name; }

class Transition : public HoverFixture, public ::testing::WithParamInterface<Move> {};

TEST_P(Transition, MoveLeadsToLook) {
    const Move& m = GetParam();
    Enter(m.from);
    // Set only after Enter, since a held button would keep the tab from expanding.
    MouseHeld = m.held;
    driver::MouseMove(Form1, m.x, m.y);
    ExpectLook(m.after);
}

// The bounds are inclusive and lie 5 pixels inside the 275 x 435 note: X 5 and 270 and Y 430 stay,
// while 4, 271 and 431 collapse it. A held button freezes the shape, except that an alert is
// cleared regardless.
INSTANTIATE_TEST_SUITE_P(
    Table, Transition,
    ::testing::Values(
        Move{"collapsed_inside_expands", State::Collapsed, 0, 70, 30, Expanded},
        Move{"collapsed_at_left_bound_expands", State::Collapsed, 0, 5, 30, Expanded},
        Move{"collapsed_left_of_bound_expands_and_collapses", State::Collapsed, 0, 4, 30, Collapsed},
        Move{"collapsed_at_left_edge_expands_and_collapses", State::Collapsed, 0, 0, 30, Collapsed},
        Move{"collapsed_rightmost_column_expands", State::Collapsed, 0, 99, 30, Expanded},
        Move{"collapsed_held_stays", State::Collapsed, 1, 70, 30, Collapsed},
        Move{"expanded_inside_stays", State::Expanded, 0, 10, 100, Expanded},
        Move{"expanded_at_left_bound_stays", State::Expanded, 0, 5, 100, Expanded},
        Move{"expanded_left_of_bound_collapses", State::Expanded, 0, 4, 100, Collapsed},
        Move{"expanded_at_right_bound_stays", State::Expanded, 0, 270, 100, Expanded},
        Move{"expanded_right_of_bound_collapses", State::Expanded, 0, 271, 100, Collapsed},
        Move{"expanded_at_bottom_bound_stays", State::Expanded, 0, 100, 430, Expanded},
        Move{"expanded_below_bound_collapses", State::Expanded, 0, 100, 431, Collapsed},
        Move{"expanded_bottom_corner_collapses", State::Expanded, 0, 274, 434, Collapsed},
        Move{"expanded_held_outside_stays", State::Expanded, 1, 271, 100, Expanded},
        Move{"alert_move_clears_home", State::Alert, 0, 10, 100, Collapsed},
        Move{"alert_held_move_still_clears", State::Alert, 1, 271, 431, Collapsed}),
    [](const auto& info) { return std::string(info.param.name); });

using Hover = HoverFixture;

TEST_F(Hover, RightmostColumnsAlternate) {
    Enter(State::Collapsed);
    // Screen columns 1276 to 1279: the tab's X 96 to 99, the expanded note's 271 to 274.
    for (int column : {1276, 1277, 1278, 1279}) {
        const bool collapsed = Form1->GetAlphaBlend();
        // GetLeft is read afresh because the form's left edge jumps between moves: 1276 - 1180 =
        // 96 expands the tab, then 1277 - 1005 = 272 lies past 270 and collapses it.
        driver::MouseMove(Form1, column - Form1->GetLeft(), 30);
        ExpectLook(collapsed ? Expanded : Collapsed);
    }
}

TEST_F(Hover, MovesOverControlsDoNotCount) {
    Enter(State::Expanded);
    driver::MouseMove(Form1->Memo1, 1, 1);
    driver::MouseMove(Form1->Button2, 10, 10);
    // Button1 starts at X 258, so this is X 274 on the form, where a move on the surface itself
    // would collapse the note.
    driver::MouseMove(Form1->Button1, 16, 16);
    ExpectLook(Expanded);
}

// Any button held on the surface holds the shape.
class ButtonHeld : public HoverFixture, public ::testing::WithParamInterface<TMouseButton> {};

TEST_P(ButtonHeld, OnTheSurfaceHoldsTheShape) {
    Enter(State::Expanded);
    driver::MouseDown(Form1, GetParam(), 10, 100);
    EXPECT_EQ(MouseHeld, 1);
    // The same move as the last one below; only the held button makes the outcome differ.
    driver::MouseMove(Form1, 271, 100);
    ExpectLook(Expanded);
    driver::MouseUp(Form1, GetParam(), 10, 100);
    EXPECT_EQ(MouseHeld, 0);
    if (driver::MenuIsOpen(Form1->PopupMenu)) {  // the right button's release opened it
        driver::KeyboardDown(VK_ESCAPE);
        driver::KeyboardUp(VK_ESCAPE);
    }
    driver::MouseMove(Form1, 271, 100);
    ExpectLook(Collapsed);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonHeld, ::testing::Values(mbLeft, mbRight, mbMiddle),
                         [](const auto& info) {
                             return info.param == mbLeft ? "left" : info.param == mbRight ? "right" : "middle";
                         });

class AlertFrom : public HoverFixture, public ::testing::WithParamInterface<State> {};

TEST_P(AlertFrom, CentresRedNoteAndOneMoveGoesHome) {
    Enter(GetParam());
    Form1->EnterAlert();
    ExpectLook({Centre, 255, 1, true});
    // An expanded note would stay open at this point, so ending collapsed shows that the alert
    // decides, not the position.
    driver::MouseMove(Form1, 10, 100);
    ExpectLook(Collapsed);
}

INSTANTIATE_TEST_SUITE_P(States, AlertFrom, ::testing::Values(State::Collapsed, State::Expanded, State::Alert),
                         [](const auto& info) {
                             return std::string(info.param == State::Collapsed  ? "Collapsed"
                                                : info.param == State::Expanded ? "Expanded"
                                                                                : "Alert");
                         });

TEST_F(Hover, SecondAlertRecentresAndOneMoveClears) {
    Enter(State::Alert);
    Form1->EnterAlert();
    // Alerting is still 1 after two alerts: it is a flag, not a count, and so one move is enough
    // to clear it.
    ExpectLook({Centre, 255, 1, true});
    driver::MouseMove(Form1, 10, 100);
    ExpectLook(Collapsed);
}

TEST_F(Hover, AlertLeavesTheNoteTextAlone) {
    Enter(State::Collapsed);
    Form1->EnterAlert();
    // Saves the memo, so wording put there by the alert would turn up in the file.
    driver::Click(Form1->Button3);
    EXPECT_EQ(ReadNote(), "note\n");
}

TEST_F(Hover, MovedNoteSlidesFromItsPlaceAndAlertClearGoesHome) {
    Enter(State::Collapsed);
    driver::Click(Form1->Button2);  // frame on: the user may move it
    Form1->SetLeft(600);
    Form1->SetTop(300);
    driver::Click(Form1->Button2);  // frame off again
    driver::MouseMove(Form1, 70, 30);
    // The right edge stays at 700: 600 + 100 for the tab, 425 + 275 for the open note.
    EXPECT_EQ(driver::FrameGeometry(Form1), (driver::Rect{425, 300, 275, 435}));
    driver::MouseMove(Form1, 271, 100);
    EXPECT_EQ(driver::FrameGeometry(Form1), (driver::Rect{600, 300, 100, 50}));
    Form1->EnterAlert();
    driver::MouseMove(Form1, 10, 100);
    // Clearing an alert returns to the fixed Home at 1180, 25, whereas the plain collapse above
    // went back to 600, 300.
    ExpectLook(Collapsed);
}

}  // namespace
