#pragma once
// One note per working folder: two notes on the same Note.txt would save
// over each other's text.

#include "sysutils.h"

// Claims the working folder for this process, for the rest of its life, and
// creates no file to do so. Returns false, with the message for the user in
// whyNot, when another running note holds it; a folder that cannot be
// claimed for any other reason counts as free, so the note still starts.
bool ClaimFolder(String& whyNot);

// What the user reads when the note in `folder` is open already (shared).
String AnotherNoteOpenIn(const String& folder);
