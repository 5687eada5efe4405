// The end of one run of the program inside a test or benchmark process.
#pragma once

#include "note/Unit1.h"
#include "platform/testing.h"
#include "reminders/Unit2.h"

// Ends the program's run as the end of its process would: the forms and
// their timers go, and the program's globals are as at start, so the next
// run in the same process starts as a fresh program does. The folder stays.
inline void EndProgramRun() {
    driver::Reset();
    delete ReminderList;
    ReminderList = nullptr;
    Form1 = nullptr;
    Form2 = nullptr;
    Alerting = 0;
    MouseHeld = 0;
}
