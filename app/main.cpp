#include "entry.h"

#include "note/Unit1.h"
#include "platform/winapi.h"
#include "reminders/Unit2.h"

// None of the four arguments is read.
int ProgramEntry(HINSTANCE, HINSTANCE, LPSTR, int) { return RunEntry(Form1, Form2); }
