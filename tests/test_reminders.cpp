// Reminders armed from the menu, their expiry into the alert, and the
// custom time dialog.

#include "fixture.h"

#include <chrono>
#include <optional>
#include <ostream>

namespace {

// Starting with a note on disk keeps start-up silent, so a test that counts reports begins from
// none. The reminder list itself is the program's own global, which the tests read directly.
class Reminders : public NoteFixture {
protected:
    void SetUp() override {
        // The base has to prepare its surroundings before the program can start in them.
        NoteFixture::SetUp();
        StartWithNote();
    }

    // The list hands out untyped pointers, and the cast holds because its entries are timers. They
    // stand in the order they were armed. An expired timer leaves the list, so indexes shift and a
    // pointer from here must not be kept past its expiry.
    static TTimer* Pending(int index) { return static_cast<TTimer*>(ReminderList->Get(index)); }

    // Opens the dialog through `item`, types the three fields and answers
    // with OK, or with the close box when `ok` is false. Returns whether the
    // dialog was still open after the answer.
    static bool ChooseWithDialog(TMenuItem* item, std::optional<std::array<const char*, 3>> fields, bool ok = true) {
        bool open = false;
        // The answer is registered before the menu item is chosen, because choosing it runs the
        // dialog and comes back only once that has closed. For the same reason the callback may
        // write to the local `open` by reference.
        driver::WhenModalShown([fields, ok, &open](TCustomForm* dialog) {
            EXPECT_EQ(dialog, Form2);
            // Without values the fields keep what an earlier showing left in them.
            if (fields) {
                Form2->Edit1->SetText((*fields)[0]);
                Form2->Edit2->SetText((*fields)[1]);
                Form2->Edit3->SetText((*fields)[2]);
            }
            if (ok) driver::Click(Form2->Button1);
            // Read before the close box is used. An accepted OK gives false and a refused one
            // true; with `ok` false no answer has been given yet, so the result is true as well.
            open = driver::IsShown(Form2);
            // A refused OK leaves the dialog open: the close box ends it.
            if (open) driver::CloseBox(Form2);
        });
        driver::ChooseMenuItem(item);
        return open;
    }
};

// The menu item is given by name and not by pointer, since the parameters are made before any form
// exists. The interval is in milliseconds.
struct Arming {
    const char* item;
    DWORD interval;
};

std::ostream& operator<<(std::ostream& os, const Arming& a) { return os << a.item; }

class MenuItemArms : public Reminders, public ::testing::WithParamInterface<Arming> {
protected:
    // Turns a row's name into the item of the form now running. Only the ten items that arm a
    // reminder are searched; any other name gives null, which the test asserts against before use.
    TMenuItem* Item(const std::string& name) {
        for (TMenuItem* item : {Form1->N3, Form1->N4, Form1->N5, Form1->N6, Form1->N7, Form1->N8, Form1->N9,
                                Form1->N10, Form1->N12, Form1->N13})
            if (item->GetName() == name) return item;
        return nullptr;
    }
};

TEST_P(MenuItemArms, OneTimerOfItsDelay) {
    TMenuItem* item = Item(GetParam().item);
    ASSERT_NE(item, nullptr);
    // The two custom items ask for a time first. Here it is 3 minutes, so 3 x 60 x 1000 = 180000,
    // the interval their rows expect.
    if (item->GetCaption() == "自訂")
        ChooseWithDialog(item, std::array<const char*, 3>{"0", "3", "0"});
    else
        driver::ChooseMenuItem(item);
    // Asserted and not merely expected, because Pending(0) needs an entry to exist.
    ASSERT_EQ(ReminderList->GetCount(), 1);
    TTimer* timer = Pending(0);
    EXPECT_EQ(timer->GetInterval(), GetParam().interval);
    EXPECT_TRUE(timer->GetEnabled());
    // The form owns the timer, so a reminder still pending at the end is destroyed together with
    // the form.
    EXPECT_EQ(timer->GetOwner(), Form1);
    EXPECT_EQ(driver::ArmedTimerCount(), 1);
    // The form's own Timer component is a different one and must stay off: reminders run on timers
    // made for them.
    EXPECT_FALSE(Form1->Timer->GetEnabled());
}

// Minutes times 60000: 15 gives 900000, 30 gives 1800000, 60 gives 3600000 and 120 gives 7200000.
// Both submenus offer the same five delays.
INSTANTIATE_TEST_SUITE_P(AllItems, MenuItemArms,
                         ::testing::Values(Arming{"N3", 900000}, Arming{"N4", 1800000}, Arming{"N5", 3600000},
                                           Arming{"N6", 7200000}, Arming{"N7", 180000}, Arming{"N8", 900000},
                                           Arming{"N9", 1800000}, Arming{"N10", 3600000}, Arming{"N12", 7200000},
                                           Arming{"N13", 180000}),
                         [](const auto& info) { return std::string(info.param.item); });

struct Entry {
    const char* name;
    const char* h;
    const char* m;
    const char* s;
    // Zero is a valid delay and differs from no value: the row "zero" expects OK to be accepted
    // and 0 to be stored.
    std::optional<int> interval;  // none: refused
    const char* report = "";      // part of the refusal's message
};

std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << e.name; }

class DialogOk : public Reminders, public ::testing::WithParamInterface<Entry> {};

TEST_P(DialogOk, StoresDelayOrRefuses) {
    const Entry& e = GetParam();
    // A value that no row produces, so a refusal that overwrites the stored delay shows up below.
    Form1->CustomInterval = 12345;  // what an earlier OK stored
    const bool open = ChooseWithDialog(Form1->N2, std::array<const char*, 3>{e.h, e.m, e.s});
    EXPECT_EQ(open, !e.interval);  // a refused OK leaves the dialog open
    EXPECT_EQ(ReminderList->GetCount(), 0);  // "增加時間提示" arms nothing
    if (e.interval) {
        // The three fields add up to one signed total in milliseconds: 1 hour and -30 minutes are
        // 3600 - 1800 = 1800 seconds, stored as 1800000. A single field may be negative or above
        // 59; only the total has to be in range.
        EXPECT_EQ(Form1->CustomInterval, *e.interval);
        EXPECT_TRUE(driver::Reports().empty());
    } else {
        // A refusal must leave the earlier delay alone, since a custom reminder chosen later may
        // still use it.
        EXPECT_EQ(Form1->CustomInterval, 12345);
        ASSERT_EQ(driver::Reports().size(), 1u);
        EXPECT_NE(driver::Reports()[0].find(e.report), String::npos) << driver::Reports()[0];
    }
}

// The upper limit is the last whole second in a signed 32-bit count of milliseconds: 596:31:23 is
// 2147483 seconds, and one more gives 2147484000, above 2147483647. 1193047 hours are 4294969200
// seconds, which would wrap to a harmless-looking 1904 in 32 bits, so the sum needs a wider type.
// Fields are checked in the order hours, minutes, seconds, and the first bad one is named.
// Full-width digits and surrounding blanks are accepted; a byte order mark or a broken character
// is not.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogOk,
    ::testing::Values(Entry{"ninety_seconds", "0", "0", "90", 90000}, Entry{"three_minutes", "0", "3", "0", 180000},
                      Entry{"hour_and_a_half", "1", "30", "0", 5400000},
                      Entry{"ninety_minutes", "0", "90", "0", 5400000}, Entry{"zero", "0", "0", "0", 0},
                      Entry{"mixed_signs", "1", "-30", "0", 1800000},
                      Entry{"largest", "596", "31", "23", 2147483000},
                      Entry{"one_second_past_largest", "596", "31", "24", std::nullopt, "596 小時 31 分 23 秒"},
                      Entry{"wrapping_hours", "1193047", "0", "0", std::nullopt, "596 小時 31 分 23 秒"},
                      Entry{"negative_total", "-1", "0", "0", std::nullopt, "0 秒到"},
                      Entry{"full_width_digits", "１", "０", "５", 3605000},
                      Entry{"blanks_around", " 2 ", "\t0", "0　", 7200000},
                      Entry{"empty_hours", "", "0", "0", std::nullopt, "「」不是有效的整數"},
                      Entry{"letters_in_hours_first", "x", "1", "y", std::nullopt, "「x」"},
                      Entry{"letters_in_minutes_next", "1", "m", "y", std::nullopt, "「m」"},
                      Entry{"letters_in_seconds_last", "1", "2", "y", std::nullopt, "「y」"},
                      Entry{"beyond_32_bits", "4294967296", "0", "0", std::nullopt, "「4294967296」"},
                      Entry{"byte_order_mark_before_digit", "\xEF\xBB\xBF" "6", "0", "0", std::nullopt,
                            "不是有效的整數"},
                      Entry{"cut_character_after_digit", "8\xC6", "0", "0", std::nullopt, "不是有效的整數"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reminders, CustomCancelledBeforeAnyOkArmsNothing) {
    // Nothing has been stored yet, so closing the dialog leaves no delay to arm with.
    ChooseWithDialog(Form1->N7, std::nullopt, /*ok=*/false);
    EXPECT_EQ(ReminderList->GetCount(), 0);
    ChooseWithDialog(Form1->N2, std::array<const char*, 3>{"0", "0", "7"});
    // Now a delay is known. Closing the dialog of a custom item does not cancel the reminder: it
    // is armed with the 7 seconds stored by the earlier OK.
    ChooseWithDialog(Form1->N13, std::nullopt, /*ok=*/false);
    ASSERT_EQ(ReminderList->GetCount(), 1);
    EXPECT_EQ(Pending(0)->GetInterval(), 7000u);
}

// The tray menu is still there while the dialog is open: a second "自訂"
// must not arm anything before the dialog it needs has closed.
TEST_F(Reminders, CustomWhileTheDialogIsOpenArmsOnlyWhenItCloses) {
    // A stored delay is needed for this test to mean anything. Without one, the second "自訂" would
    // arm nothing in any case.
    ChooseWithDialog(Form1->N2, std::array<const char*, 3>{"0", "0", "7"});
    // Starts at -1 so that a callback that never ran cannot be mistaken for a count of 0.
    int armedMeanwhile = -1;
    bool stillOpen = false;
    driver::WhenModalShown([&](TCustomForm*) {
        driver::TrayMouse(Form1->TrayIcon, mbRight, /*press=*/true);
        driver::TrayMouse(Form1->TrayIcon, mbRight, /*press=*/false);
        driver::ChooseMenuItem(Form1->N13);
        // Taken while the dialog is still open, right after the second choice.
        armedMeanwhile = ReminderList->GetCount();
        stillOpen = driver::IsShown(Form2);
        // Only the seconds change. Hours and minutes still hold the "0" typed at the first
        // showing, so OK stores 9000.
        Form2->Edit3->SetText("9");
        driver::Click(Form2->Button1);
    });
    driver::ChooseMenuItem(Form1->N7);
    EXPECT_EQ(armedMeanwhile, 0);
    EXPECT_TRUE(stillOpen);
    // Two custom items were chosen but one reminder results, with the new delay of 9 seconds and
    // not the old 7.
    ASSERT_EQ(ReminderList->GetCount(), 1);
    EXPECT_EQ(Pending(0)->GetInterval(), 9000u);
}

TEST_F(Reminders, RemindersExpireIndependentlyOnTheirClock) {
    // Switched before anything is armed, so all three reminders are timed by the clock the test
    // moves.
    driver::UseManualClock();
    driver::ChooseMenuItem(Form1->N3);
    driver::ChooseMenuItem(Form1->N10);
    driver::ChooseMenuItem(Form1->N3);
    ASSERT_EQ(ReminderList->GetCount(), 3);
    // Kept only to be compared as an address: it has to move from index 1 to index 0 once its
    // neighbours are gone.
    void* hour = ReminderList->Get(1);

    // One millisecond short of fifteen minutes: nothing may happen yet.
    driver::AdvanceClock(900000 - 1);
    driver::ProcessEvents();
    EXPECT_EQ(Alerting, 0);
    EXPECT_EQ(ReminderList->GetCount(), 3);

    driver::AdvanceClock(1);  // both fifteen-minute reminders fall due together
    ASSERT_TRUE(driver::WaitUntil([] { return ReminderList->GetCount() == 1; }));
    // Two reminders fell due, yet the value is 1: it is a state, not a count.
    EXPECT_EQ(Alerting, 1);
    EXPECT_EQ(ReminderList->Get(0), hour);
    // An alert opens the note in the middle of the screen: (1280 - 275) / 2 = 502 and (800 - 435)
    // / 2 = 182, both rounded down.
    EXPECT_EQ(driver::FrameGeometry(Form1), (driver::Rect{502, 182, 275, 435}));
    // Moving the pointer over the note is what ends the alert, so the next expiry can be told
    // apart from this one.
    driver::MouseMove(Form1, 10, 100);
    EXPECT_EQ(Alerting, 0);

    // The hour had 2700000 milliseconds left, so this goes 900000 past its end.
    driver::AdvanceClock(3600000);  // a jump, as after sleep: fires once, at once
    ASSERT_TRUE(driver::WaitUntil([] { return ReminderList->GetCount() == 0; }));
    EXPECT_EQ(Alerting, 1);
    driver::MouseMove(Form1, 11, 100);  // the pointer must move for a move to happen
    // Two further hours, the longest delay in the menu, show that an expired reminder does not
    // come round again.
    driver::AdvanceClock(7200000);
    driver::ProcessEvents();
    EXPECT_EQ(Alerting, 0);
    EXPECT_EQ(driver::ArmedTimerCount(), 0);
}

// The timer takes the whole unsigned 32-bit range, never early, once.
class TimerRange : public Reminders, public ::testing::WithParamInterface<DWORD> {};

TEST_P(TimerRange, FiresOnceAtItsTime) {
    driver::UseManualClock();
    int fired = 0;
    TTimer* timer = new TTimer(Form1);
    // Setting an interval and a handler is enough to start the timer; no separate call enables it.
    timer->SetInterval(GetParam());
    timer->SetOnTimer([&fired](TObject*) { ++fired; });
    // An interval of zero has no moment before it is due, so there is nothing to check early.
    if (GetParam() > 0) {
        // Widened before the subtraction: 4294967295 does not fit a signed 32-bit number.
        driver::AdvanceClock(static_cast<long long>(GetParam()) - 1);
        driver::ProcessEvents();
        EXPECT_EQ(fired, 0);
    }
    driver::AdvanceClock(1);
    EXPECT_TRUE(driver::WaitUntil([&] { return fired == 1; }));
    // More than two further intervals pass, time enough for a repeating timer to fire again. The
    // LL keeps 2 x 4294967295 from wrapping.
    driver::AdvanceClock(2LL * GetParam() + 1000);
    driver::ProcessEvents();
    EXPECT_EQ(fired, 1);
    timer->Free();
}

// The values sit at the edges: zero, the smallest wait, both sides of the signed 32-bit limit, and
// the largest DWORD. An interval held in an int anywhere on the way would turn negative from
// 2147483648 on.
INSTANTIATE_TEST_SUITE_P(Intervals, TimerRange,
                         ::testing::Values(DWORD{0}, DWORD{1}, DWORD{2147483647u}, DWORD{2147483648u},
                                           DWORD{4294967295u}),
                         [](const auto& info) {
                             switch (info.param) {
                             case 0: return "Zero";
                             case 1: return "OneMillisecond";
                             case 2147483647u: return "LargestInt";
                             case 2147483648u: return "JustPastLargestInt";
                             default: return "LargestDword";
                             }
                         });

TEST_F(Reminders, ExpiredTimerLeavesItsOwner) {
    driver::UseManualClock();
    // The form has components of its own, so the test compares with the count before arming and
    // not with a fixed number.
    const int components = Form1->GetComponentCount();
    driver::ChooseMenuItem(Form1->N5);
    EXPECT_EQ(Form1->GetComponentCount(), components + 1);
    driver::AdvanceClock(3600000);
    ASSERT_TRUE(driver::WaitUntil([] { return Alerting == 1; }));
    // An expired timer also has to leave its owner, or the form would collect one dead component
    // for each reminder.
    EXPECT_EQ(Form1->GetComponentCount(), components);
    EXPECT_EQ(ReminderList->GetCount(), 0);
}

TEST_F(Reminders, ExpiryWhileDialogIsOpenRunsAtOnce) {
    driver::UseManualClock();
    driver::ChooseMenuItem(Form1->N4);
    bool alertedInsideDialog = false;
    driver::WhenModalShown([&](TCustomForm*) {
        // The time passes while the dialog blocks the note. The alert has to come from the
        // dialog's own event loop, not after it has ended.
        driver::AdvanceClock(1800000);
        alertedInsideDialog = driver::WaitUntil([] { return Alerting == 1; });
        // Closed by the test itself, otherwise the menu choice below would not return.
        Form2->Close();
    });
    driver::ChooseMenuItem(Form1->N2);
    EXPECT_TRUE(alertedInsideDialog);
    EXPECT_EQ(ReminderList->GetCount(), 0);
}

TEST_F(Reminders, EndingTheProgramDiscardsPendingReminders) {
    driver::UseManualClock();
    driver::ChooseMenuItem(Form1->N3);
    driver::ChooseMenuItem(Form1->N12);
    driver::Click(Form1->Button1);
    ASSERT_TRUE(Application->GetTerminated());
    driver::Reset();  // the forms are destroyed, and their timers with them
    EXPECT_EQ(driver::ArmedTimerCount(), 0);
    // Ten hours are well past both delays, 15 minutes and 2 hours. A timer that outlived its form
    // would fire now and call into destroyed objects.
    driver::AdvanceClock(10 * 3600000LL);
    driver::ProcessEvents();
    EXPECT_EQ(Alerting, 0);
    EXPECT_TRUE(driver::Reports().empty());
}

TEST_F(Reminders, ShortCustomReminderIsNeverEarly) {
    using Clock = std::chrono::steady_clock;
    // This test runs on the real clock. The moment is taken just before OK is clicked and so
    // before the timer is armed, which means the measured wait can only be longer than the timer's
    // own.
    Clock::time_point ok;
    driver::WhenModalShown([&](TCustomForm*) {
        Form2->Edit1->SetText("0");
        Form2->Edit2->SetText("0");
        Form2->Edit3->SetText("1");
        ok = Clock::now();
        driver::Click(Form2->Button1);
    });
    driver::ChooseMenuItem(Form1->N7);
    // The wait allows more than the 6000 below, so a reminder that is merely late fails with its
    // measured time and not as a timeout.
    ASSERT_TRUE(driver::WaitUntil([] { return Alerting == 1; }, 10000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ok).count();
    // The lower limit is exact, since early is wrong; the upper one leaves room for a busy
    // machine.
    EXPECT_GE(waited, 1000);
    EXPECT_LT(waited, 6000);
}

// ---- The dialog itself ----------------------------------------------------------

using TimeDialog = Reminders;

TEST_F(TimeDialog, LaidOutAsDesigned) {
    struct Row {
        TControl* control;
        driver::Rect place;
        const char* caption;
    };
    // The fields stand 32 pixels apart, hours, minutes, seconds from top to bottom: Edit1, Edit2,
    // Edit3. The blanks at the end of the label captions belong to the texts and are compared too.
    const std::vector<Row> rows = {
        {Form2->Label1, {8, 8, 171, 13}, "請在相對應的地方輸入時間：     "},
        {Form2->Label2, {80, 35, 27, 13}, "時     "},
        {Form2->Label3, {80, 67, 30, 13}, "分      "},
        {Form2->Label4, {80, 99, 27, 13}, "秒     "},
        {Form2->Edit1, {8, 32, 57, 20}, ""},
        {Form2->Edit3, {8, 96, 57, 20}, ""},
        {Form2->Edit2, {8, 64, 57, 20}, ""},
        {Form2->Button1, {120, 40, 57, 25}, "確定"},
        {Form2->Button2, {120, 80, 57, 25}, "清除"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        EXPECT_EQ(PlaceOf(r.control), r.place);
        EXPECT_EQ(r.control->GetText(), r.caption);
        // The form's font, 11 pixels high: 8 points.
        EXPECT_EQ(driver::ShownFont(r.control).points, 8);
    }
    EXPECT_EQ(Form2->GetText(), "Form2");
    EXPECT_EQ(Form2->GetPosition(), poScreenCenter);
    // The button face is a system colour, so it is resolved when the test runs instead of being
    // written as a number.
    EXPECT_EQ(driver::ShownBackground(Form2), driver::ShownColor(clBtnFace));
    EXPECT_TRUE(driver::HasFrame(Form2));
    EXPECT_TRUE(driver::ShownTitleButtons(Form2).close);
}

// 263 x 156 is the dialog's outer size, and every showing is centred alike.
TEST_F(TimeDialog, ShowsAtItsDesignSizeCentredEachTime) {
    std::vector<driver::Rect> shown;
    // Two showings, because a form that is placed anew from its last position or size could drift
    // from one to the next.
    for (int showing = 0; showing < 2; ++showing) {
        driver::WhenModalShown([&](TCustomForm*) {
            shown.push_back(driver::FrameGeometry(Form2));
            driver::CloseBox(Form2);
        });
        driver::ChooseMenuItem(Form1->N2);
    }
    // On the 1280 x 800 screen this gives 508 and 322, rounded down.
    const driver::Rect centred{(1280 - 263) / 2, (800 - 156) / 2, 263, 156};
    EXPECT_EQ(shown, (std::vector<driver::Rect>{centred, centred}));
}

TEST_F(TimeDialog, CloseBoxClosesOnlyTheDialog) {
    driver::WhenModalShown([](TCustomForm*) { driver::CloseBox(Form2); });
    driver::ChooseMenuItem(Form1->N2);
    EXPECT_FALSE(driver::IsShown(Form2));
    EXPECT_FALSE(Application->GetTerminated());
    EXPECT_TRUE(driver::IsShown(Form1));
    driver::MouseMove(Form1, 70, 30);  // the note still answers
    EXPECT_EQ(Form1->GetWidth(), 275);
}

TEST_F(TimeDialog, EnterMovesOnWhateverModifiersAndTabGoesByDesign) {
    std::vector<TWinControl*> enterPath, tabPath;
    driver::WhenModalShown([&](TCustomForm*) {
        EXPECT_TRUE(driver::StaysOnTop(Form2));  // never behind the note it blocks
        const driver::Rect screen = driver::ScreenGeometry();
        const driver::Rect frame = driver::FrameGeometry(Form2);
        // One pixel of play for the halving: 508 + 263 / 2 is 639 in whole numbers, while half the
        // screen is 640.
        EXPECT_NEAR(frame.left + frame.width / 2, screen.width / 2, 1);
        EXPECT_NEAR(frame.top + frame.height / 2, screen.height / 2, 1);
        Form2->Edit1->SetFocus();
        // Shift and Ctrl change nothing: three Enters lead forward three times, and Shift does not
        // turn the direction round.
        for (TShiftState shift : {TShiftState{0}, TShiftState{ssShift}, TShiftState{ssCtrl}}) {
            driver::PressKey(driver::FocusedControl(), VK_RETURN, shift);
            enterPath.push_back(driver::FocusedControl());
        }
        Form2->Edit1->SetFocus();
        for (int i = 0; i < 4; ++i) {
            driver::PressKey(driver::FocusedControl(), VK_TAB);
            tabPath.push_back(driver::FocusedControl());
        }
        Form2->Close();
    });
    driver::ChooseMenuItem(Form1->N2);
    // Enter follows the fields as they stand on the screen. Tab follows the design's order, in
    // which the seconds come before the minutes.
    EXPECT_EQ(enterPath, (std::vector<TWinControl*>{Form2->Edit2, Form2->Edit3, Form2->Button1}));
    EXPECT_EQ(tabPath, (std::vector<TWinControl*>{Form2->Edit3, Form2->Edit2, Form2->Button1, Form2->Button2}));
}

// Chosen with the mouse or the keyboard, from the note's menu or the tray
// icon's, the dialog opens with the focus in the hours field. The Enter that
// chose "自訂" is pressed in the menu and released in the dialog: that
// release must not move the focus on.
enum class Way { Mouse, Keyboard };
enum class From { Note, Tray };
// One row for each pairing of menu and input device; the name is used only in the test's title and
// messages.
struct Opening {
    const char* name;
    From from;
    Way way;
};
void PrintTo(const Opening& o, std::ostream* os) { *os << o.name; }

class ChooseCustom : public Reminders, public ::testing::WithParamInterface<Opening> {};

TEST_P(ChooseCustom, TypingStartsInTheHoursField) {
    const Opening& o = GetParam();
    TWinControl* focus = nullptr;
    std::array<String, 3> fields;
    driver::WhenModalShown([&](TCustomForm*) {
        // Lets go of the Enter pressed in the menu, before the focus is read. A dialog that acts
        // on the release would already have moved on to the minutes.
        if (o.way == Way::Keyboard) driver::KeyboardUp(VK_RETURN);
        focus = driver::FocusedControl();
        // Typed to wherever the keyboard really is, which checks more than the focus reported
        // above.
        driver::KeyboardDown('1');
        driver::KeyboardUp('1');
        fields = {Form2->Edit1->GetText(), Form2->Edit2->GetText(), Form2->Edit3->GetText()};
        Form2->Close();
    });
    if (o.from == From::Note) {
        driver::MouseDown(Form1, mbRight, 10, 30);
        driver::MouseUp(Form1, mbRight, 10, 30);
    } else {
        driver::TrayMouse(Form1->TrayIcon, mbRight, /*press=*/true);
        driver::TrayMouse(Form1->TrayIcon, mbRight, /*press=*/false);
    }
    // The menu must be open before keys are sent, or they would go to the note.
    ASSERT_TRUE(driver::WaitUntil([] { return driver::MenuIsOpen(Form1->PopupMenu); }, 2000));
    if (o.way == Way::Mouse) {
        driver::ChooseMenuItem(Form1->N7);
    } else {
        // Down marks the first heading, Right enters its submenu at "十五分鐘", and four more Downs
        // pass the next three items to reach "自訂".
        for (WORD key : {VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN}) {
            driver::KeyboardDown(key);
            driver::KeyboardUp(key);
        }
        driver::KeyboardDown(VK_RETURN);  // chooses "自訂"; the release comes in the dialog
        driver::ProcessEvents();
    }
    EXPECT_EQ(focus, Form2->Edit1);
    // A single "1" in the hours and two empty fields: no key was lost, doubled or sent elsewhere.
    EXPECT_EQ(fields, (std::array<String, 3>{"1", "", ""}));
}

INSTANTIATE_TEST_SUITE_P(Ways, ChooseCustom,
                         ::testing::Values(Opening{"note_mouse", From::Note, Way::Mouse},
                                           Opening{"note_keyboard", From::Note, Way::Keyboard},
                                           Opening{"tray_mouse", From::Tray, Way::Mouse},
                                           Opening{"tray_keyboard", From::Tray, Way::Keyboard}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused OK is said in a box of the dialog's: above it, with the
// keyboard, answered with Enter; then the dialog has the keyboard back where
// it was, and the keys go on into its fields.
TEST_F(TimeDialog, RefusalIsTheDialogsOwnBoxAndGivesTheKeyboardBack) {
    // Reports have to appear as real boxes here, since the test is about their owner, their place
    // and the keyboard.
    driver::ShowReportsInBoxes(true);
    bool backOnOk = false;
    TWinControl* focusOnShiftTab = nullptr;
    String minutes;
    driver::WhenModalShown([&](TCustomForm*) {
        Form2->Edit1->SetFocus();
        // Three Enters go from the hours over minutes and seconds to the OK button, without typing
        // anything.
        for (int field = 0; field < 3; ++field) driver::PressKey(driver::FocusedControl(), VK_RETURN);  // to OK
        driver::KeyboardDown(VK_RETURN);  // OK on empty fields: refused
        driver::KeyboardUp(VK_RETURN);
        driver::WaitUntil([] { return !driver::ShownBoxes().empty(); }, 5000);
        // The focus comes back only after the box has gone, so it is waited for. The result is
        // kept and checked after the dialog has closed.
        backOnOk = driver::WaitUntil([] { return driver::FocusedControl() == Form2->Button1; }, 2000);
        // Shift+Tab goes back in the design's order, so from OK it reaches Edit2, the minutes,
        // although Edit3 stands directly above the buttons' end of the Enter path.
        driver::KeyboardDown(VK_TAB, ssShift);
        driver::KeyboardUp(VK_TAB, ssShift);
        focusOnShiftTab = driver::FocusedControl();
        driver::KeyboardDown('5');
        driver::KeyboardUp('5');
        minutes = Form2->Edit2->GetText();
        Form2->Close();
    });
    driver::ChooseMenuItem(Form1->N2);
    const auto boxes = driver::ShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("不是有效的整數"), String::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].kind, mtError);
    EXPECT_EQ(boxes[0].title, "便條");
    // The owner has to be the dialog and not the note, so that the box stands above the window it
    // blocks.
    EXPECT_EQ(boxes[0].owner, Form2);
    EXPECT_TRUE(boxes[0].aboveOwner);
    EXPECT_TRUE(boxes[0].hadKeyboard);
    EXPECT_TRUE(boxes[0].answeredWithEnter);
    EXPECT_TRUE(backOnOk) << "the keyboard is not back on OK";
    EXPECT_EQ(focusOnShiftTab, Form2->Edit2);
    EXPECT_EQ(minutes, "5");
}

TEST_F(TimeDialog, TypedFieldsThenEnterOnOkArm) {
    driver::WhenModalShown([](TCustomForm*) {
        Form2->Edit1->SetFocus();
        // Each text is followed by Enter, which moves the focus on, so the same two calls fill all
        // three fields and end on OK.
        for (const char* text : {"0", "0", "5"}) {
            driver::TypeText(driver::FocusedControl(), text);
            driver::PressKey(driver::FocusedControl(), VK_RETURN);
        }
        driver::PressKey(driver::FocusedControl(), VK_RETURN);  // on OK
        // Reached with an open dialog only if OK was refused; closing it lets the test go on to
        // its checks instead of hanging.
        if (driver::IsShown(Form2)) Form2->Close();
    });
    driver::ChooseMenuItem(Form1->N7);
    ASSERT_EQ(ReminderList->GetCount(), 1);
    EXPECT_EQ(Pending(0)->GetInterval(), 5000u);
    EXPECT_FALSE(driver::IsShown(Form2));
}

// Clear empties the fields and nothing else: the dialog stays open, the
// delay an earlier OK stored stays, the focus stays on the button pressed.
TEST_F(TimeDialog, ClearEmptiesFieldsAndChangesNothingElse) {
    // Stores 7000, the value that Clear must not touch.
    ChooseWithDialog(Form1->N2, std::array<const char*, 3>{"0", "0", "7"});
    bool stillOpen = false;
    TWinControl* focus = nullptr;
    std::array<String, 3> afterClear;
    driver::WhenModalShown([&](TCustomForm*) {
        Form2->Edit1->SetText("1");
        Form2->Edit2->SetText("2");
        Form2->Edit3->SetText("3");
        driver::Click(Form2->Button2);
        // Read at once, because the close box and later showings are no part of what Clear does.
        afterClear = {Form2->Edit1->GetText(), Form2->Edit2->GetText(), Form2->Edit3->GetText()};
        stillOpen = driver::IsShown(Form2);
        focus = driver::FocusedControl();
        driver::CloseBox(Form2);
    });
    driver::ChooseMenuItem(Form1->N2);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(afterClear, (std::array<String, 3>{"", "", ""}));
    EXPECT_EQ(focus, Form2->Button2);
    EXPECT_EQ(Form1->CustomInterval, 7000);
    // The mark that a delay has been stored must stay as well; without it a custom reminder would
    // have nothing to arm with.
    EXPECT_TRUE(Form1->HasCustomInterval);
}

TEST_F(TimeDialog, FieldsKeepTheirTextBetweenShowings) {
    ChooseWithDialog(Form1->N2, std::array<const char*, 3>{"1", "2", "3"});
    std::array<String, 3> seen;
    driver::WhenModalShown([&](TCustomForm*) {
        // Read before anything is typed: the dialog is hidden and shown again, not reset, so the
        // texts of the accepted OK are still there.
        seen = {Form2->Edit1->GetText(), Form2->Edit2->GetText(), Form2->Edit3->GetText()};
        Form2->Close();
    });
    driver::ChooseMenuItem(Form1->N2);
    EXPECT_EQ(seen, (std::array<String, 3>{"1", "2", "3"}));
}

}  // namespace
