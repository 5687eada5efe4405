// Components' lifetimes: what a handler may free while it runs, and menu
// items that go while their menu lives on. Run under `make sanitize` these
// show any use of freed memory.

#include "fixture.h"

#include <ostream>

namespace {

using Lifetime = NoteFixture;

// What a timer's handler frees, and how.
struct Freeing {
    const char* name;
    int generation;  // 0: the timer itself, 1: its owner, 2: its owner's owner
    bool byDelete;   // delete instead of Free()
};

std::ostream& operator<<(std::ostream& os, const Freeing& f) { return os << f.name; }

class TimerHandlerFrees : public Lifetime, public ::testing::WithParamInterface<Freeing> {};

TEST_P(TimerHandlerFrees, TheTimerOutlivesItsHandlerAndNeverFiresAgain) {
    const Freeing& f = GetParam();
    driver::UseManualClock();
    auto* grandparent = new TComponent(nullptr);
    auto* parent = new TComponent(grandparent);
    auto* timer = new TTimer(parent);
    timer->SetInterval(10);
    TComponent* victim = f.generation == 0 ? static_cast<TComponent*>(timer) : f.generation == 1 ? parent : grandparent;
    int runs = 0;
    DWORD seenAfter = 0;
    timer->SetOnTimer([&](TObject* sender) {
        ++runs;
        if (f.byDelete)
            delete victim;
        else
            victim->Free();
        // The timer is still there for the rest of its handler.
        seenAfter = static_cast<TTimer*>(sender)->GetInterval();
    });
    driver::AdvanceClock(10);
    ASSERT_TRUE(driver::WaitUntil([&] { return runs == 1; }));
    EXPECT_EQ(seenAfter, 10u);
    EXPECT_EQ(driver::ArmedTimerCount(), 0);
    driver::AdvanceClock(1000);
    driver::ProcessEvents();
    EXPECT_EQ(runs, 1);
    if (f.generation < 2) delete grandparent;
}

INSTANTIATE_TEST_SUITE_P(Table, TimerHandlerFrees,
                         ::testing::Values(Freeing{"itself", 0, false}, Freeing{"its_owner", 1, false},
                                           Freeing{"its_owner_by_delete", 1, true},
                                           Freeing{"its_owners_owner", 2, false},
                                           Freeing{"its_owners_owner_by_delete", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifetime, FreedMenuItemLeavesItsMenu) {
    StartWithNote();
    Form1->N5->Free();
    Form1->N5 = nullptr;
    ASSERT_EQ(Form1->N11->GetCount(), 4);
    driver::ChooseMenuItem(Form1->N6);  // the menu is built again from what is left
    ASSERT_EQ(ReminderList->GetCount(), 1);
    EXPECT_EQ(static_cast<TTimer*>(ReminderList->Get(0))->GetInterval(), 7200000u);
}

TEST_F(Lifetime, ItemFreedWhileItsMenuIsOpenRunsNothing) {
    StartWithNote();
    Form1->PopupMenu->Popup(1100, 100);
    ASSERT_TRUE(driver::MenuIsOpen(Form1->PopupMenu));
    Form1->N5->Free();  // as a timer's handler might, while the user looks at the menu
    Form1->N5 = nullptr;
    // Another item under the same caption, which the open menu never showed.
    auto* other = new TMenuItem(Form1);
    other->SetCaption("一小時");
    bool ran = false;
    other->OnClick = [&](TObject*) { ran = true; };
    Form1->N11->Add(other);
    driver::ChooseMenuItem(other);  // clicks "一小時" in the menu as it is open
    EXPECT_FALSE(ran);
    EXPECT_EQ(ReminderList->GetCount(), 0);
}

}  // namespace
