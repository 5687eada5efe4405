// The process's run, once for every window system (built into the program
// alone: the tests have their own entry).

#include "platform/shared/process.h"

#include "platform/instance.h"
#include "platform/os/system.h"
#include "platform/shared/layer.h"

#include <cstdio>
#include <memory>

namespace {

// Logging out or shutting down, a terminal that closes: the session ends,
// and nobody is there to answer a box (see TApplication::EndSession).
// Ctrl-C comes from a person at the terminal: the note closes as if "X"
// were pressed, and a note that cannot be saved stays open and says why.
// (Windows has no such requests: its window system reports the session's end.)
void EndOnTerminationRequests() {
    const int handle = sys::TerminationHandle();
    if (handle < 0) return;
    layer::Watch(handle, [] {
        const sys::Ending ending = sys::TakeTermination();
        if (ending == sys::Ending::None || !Application) return;
        if (ending == sys::Ending::Session)
            Application->EndSession();
        else if (Application->GetMainForm())
            Application->GetMainForm()->Close();
    });
}

}  // namespace

int layer::RunProcess(const ProcessArgs& args) {
    // Before anything reads Note.txt: a second note in the folder says so and ends.
    String otherNote;
    const bool ownFolder = ClaimNoteFile(ProgramStartFile, otherNote);
    // A big note takes as long to read as the window system to come up.
    if (ownFolder) notefile::StartReadAhead(ProgramStartFile);
    const std::shared_ptr<void> windowSystem = StartWindowSystem(args.argc, args.argv);
    if (!ownFolder) {
        std::fprintf(stderr, "edgenote: %s\n", otherNote.c_str());
        ShowReportBox(kProgramTitle, otherNote, mtInformation);
        return 0;
    }
    EndOnTerminationRequests();
    Application = new TApplication;
    const int result = ProgramEntry(args.instance, args.previous, nullptr, args.show);
    notefile::StopReadAhead();  // a start that ended before the note was read
    delete Application;  // the forms, their components and pending timers go with it
    Application = nullptr;
    return result;
}
