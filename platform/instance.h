#pragma once
// One note per note file: two notes on the same Note.txt would save over
// each other's text, also where they reach it through a symbolic link.

#include "sysutils.h"

// Claims `noteFile` (the file the name leads to, through symbolic links; a
// name that leads to nothing yet, the folder it would be created in) for
// this process, for the rest of its life, and creates no file to do so.
// Returns false, with the message for the user in whyNot, when another
// running note holds it; a file that cannot be claimed for any other reason
// counts as free, so the note still starts. Only names are read: the note
// file is never opened for it.
bool ClaimNoteFile(const String& noteFile, String& whyNot);

// What the user reads when the note in `folder` is open already (shared);
// when this start reached it through a link, `name` is the name it started
// with and `file` the file it leads to.
String AnotherNoteOpenIn(const String& folder, const String& name = {}, const String& file = {});
