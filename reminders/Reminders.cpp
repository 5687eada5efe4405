// The note's reminder commands: each arms one independent, one-shot timer
// owned by the note window; its expiry throws the note into the alert.

#include "Unit2.h"
#include "note/Unit1.h"

namespace {
constexpr DWORD FifteenMinutes = 15 * 60 * 1000;
constexpr DWORD ThirtyMinutes = 30 * 60 * 1000;
constexpr DWORD OneHour = 60 * 60 * 1000;
constexpr DWORD TwoHours = 2 * 60 * 60 * 1000;
}  // namespace

void TForm1::ArmReminder(DWORD interval) {
    TTimer* timer = new TTimer(Form1);
    timer->SetInterval(interval);
    timer->SetOnTimer(Timer->GetOnTimer());
    ReminderList->Add(timer);
}

void TForm1::ArmCustomReminder() {
    // Already open for an earlier command, which arms once it closes: this
    // one only brings the dialog forward, and arms nothing with a delay the
    // user has not given yet.
    if (Form2->IsModal()) {
        Form2->ShowModal();
        return;
    }
    Form2->ShowModal();
    // Cancelled before any delay was ever given: there is nothing to remind of.
    if (!HasCustomInterval) return;
    ArmReminder(static_cast<DWORD>(CustomInterval));
}

void TForm1::N3Click(TObject*) { ArmReminder(FifteenMinutes); }
void TForm1::N4Click(TObject*) { ArmReminder(ThirtyMinutes); }
void TForm1::N5Click(TObject*) { ArmReminder(OneHour); }
void TForm1::N6Click(TObject*) { ArmReminder(TwoHours); }
void TForm1::N7Click(TObject*) { ArmCustomReminder(); }
void TForm1::N8Click(TObject*) { ArmReminder(FifteenMinutes); }
void TForm1::N9Click(TObject*) { ArmReminder(ThirtyMinutes); }
void TForm1::N10Click(TObject*) { ArmReminder(OneHour); }
void TForm1::N12Click(TObject*) { ArmReminder(TwoHours); }
void TForm1::N13Click(TObject*) { ArmCustomReminder(); }
void TForm1::N2Click(TObject*) { Form2->ShowModal(); }

void TForm1::TimerTimer(TObject* Sender) {
    EnterAlert();
    ReminderList->Remove(static_cast<TTimer*>(Sender));
    Sender->Free();
}
