#pragma once
// The program's entry routine: creates the note window, then the time
// dialog, runs the event loop and reports what escapes all of that.

#include "platform/forms.h"

template <class TMainForm, class TDialog>
int RunEntry(TMainForm*& mainForm, TDialog*& dialog) {
    try {
        Application->Initialize();
        Application->CreateForm(mainForm);
        Application->CreateForm(dialog);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(&e);
    } catch (...) {
        // Whatever it was carries no message the user could read.
        try {
            throw Exception("");
        } catch (const Exception& e) {
            Application->ShowException(&e);
        }
    }
    return 0;
}
