#pragma once
// What an operating system gives the layer. Each folder platform/os/NAME/
// defines all of it for its system, and nothing else defines any of it; the
// build takes the folder of the system it builds for (posix/ or windows/).
// A window system that needs one of these services calls it here: no
// window-system folder calls the system itself.
//
// The services with a header of their own, defined there as well:
//   the note file     notefile.h: ReadFile, ReadNote, FileSize,
//                     WriteFileAtomically, kNewFileCrlf; sysutils.h:
//                     GetCurrentDir, FileExists
//   one note a file   instance.h: ClaimNoteFile
//   recovery files    recovery.h: the recovery namespace's primitives
//   freed memory      memory.h: ReturnFreedMemory
//   the process       entry.cpp: the system's entry point, which runs
//                     layer::RunProcess (platform/shared/process.h)
// and, below, the clock, termination requests, the read-ahead of the note
// file and code page 950.

#include "platform/notefile.h"

namespace sys {

// ---- The clock ----------------------------------------------------------------

// Nanoseconds on a clock that keeps counting while the machine sleeps, from
// some moment before the process started.
long long ClockNow();

// An alarm on that clock that an event loop can watch: a handle that becomes
// ready once the armed deadline has come, also when it came while the
// machine slept (then right at resume). -1 where the system has none; the
// window system's own timer stands in (Clock in platform/gui/seam.h).
int AlarmHandle();
// Arms the alarm for `deadline` on ClockNow's clock (a deadline already past:
// at once); -1 disarms it.
void ArmAlarm(long long deadline);
// Clears the handle's readiness once it has been seen.
void AcknowledgeAlarm();

// ---- The process asked to end ------------------------------------------------------

enum class Ending {
    None,
    Session,    // logging out, shutting down, the terminal gone: nobody answers a box
    Interrupt,  // a person at the terminal (Ctrl-C): as the close box
};
// A handle that becomes ready when the process is asked to end; -1 where
// such requests come another way (on Windows the window system reports the
// session's end). Set up at the first call.
int TerminationHandle();
// What the last request was, once the handle was ready.
Ending TakeTermination();

}  // namespace sys

namespace notefile {

// ---- The note file read ahead -------------------------------------------------------

// Starts reading and decoding `path` on a thread of its own, for the first
// load of it to take. Whatever goes wrong there is dropped: the load then
// reads the file itself and reports it as usual. A system may do nothing.
void StartReadAhead(const String& path);
// Hands over what was read of `path`, once, if that is the file read ahead
// and it still is as it was then (the same file, size and times); false
// otherwise, and then the caller reads the file itself.
bool TakeReadAhead(const String& path, FileBytes& bytes, Decoded& decoded);
// Whether a read-ahead is there for TakeReadAhead.
bool ReadAheadPending();
// Waits for a read-ahead that nothing took and drops it; called before the
// process ends, while what the reader uses still exists.
void StopReadAhead();

// ---- Code page 950 ------------------------------------------------------------------------

// Code page 950 as the system converts it: the character of each lead and
// trail byte pair, 0 where the pair stands for none. Lead bytes run from
// 0x81 to 0xFE, trail bytes from 0x40 to 0x7E and 0xA1 to 0xFE.
struct Cp950Pairs {
    static constexpr int kLeads = 0xFE - 0x81 + 1;
    static constexpr int kTrails = (0x7E - 0x40 + 1) + (0xFE - 0xA1 + 1);
    char16_t pair[kLeads][kTrails];
};
void FillCp950(Cp950Pairs& table);

}  // namespace notefile
