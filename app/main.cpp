#include "entry.h"

#include "note/Unit1.h"
#include "platform/winapi.h"
#include "reminders/Unit2.h"

// The four arguments are those of a graphical program's entry; none is read.
int ProgramEntry(HINSTANCE, HINSTANCE, LPSTR, int) { return RunEntry(Form1, Form2); }

int main(int argc, char** argv) {
    return StartProgram(argc, argv, [] { return ProgramEntry(nullptr, nullptr, nullptr, 0); });
}
