// No read-ahead of the note file on Windows: the note reads it as it loads it.

#include "platform/os/system.h"

void notefile::StartReadAhead(const String&) {}
bool notefile::TakeReadAhead(const String&, FileBytes&, Decoded&) { return false; }
bool notefile::ReadAheadPending() { return false; }
void notefile::StopReadAhead() {}
