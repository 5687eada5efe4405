#pragma once
// What was typed, kept when the note file cannot take it as the session
// ends (logout, shutdown): nobody is there to be told, so the text goes to a
// recovery file of the note's own, and the next start says where it is.

#include "forms.h"

#include <string_view>
#include <vector>

// Writes the lines to a new recovery file: beside `noteFile` if its folder
// takes a new file, else in the user's data folder (edgenote/ in
// $XDG_DATA_HOME, by default ~/.local/share; in %LOCALAPPDATA% on Windows),
// with the note's folder in its name. Never over anything that is there.
// UTF-8 with a byte-order mark and the system's line breaks, as a new note
// file. Returns the file's full path; raises EFileError when neither place
// takes it.
String SaveRecoveryFile(const TStrings& lines, const String& noteFile);

// The recovery files of `noteFile` that are there: beside it, then those in
// the data folder that belong to its folder. Full paths, oldest first in
// each place. Reads names only, and makes nothing.
std::vector<String> FindRecoveryFiles(const String& noteFile);

// ---- What each system provides ---------------------------------------------

namespace recovery {

// What separates the folders of a path.
extern const char* const kSeparators;
// `name` in `folder` (a folder of "" is the working folder).
String Join(const String& folder, const String& name);
// The working folder's full path, links resolved; where it was, if it has
// been removed since.
String WorkingFolder();
// A folder's path as the system compares names (Windows ignores case).
String Comparable(const String& folder);
// edgenote's folder in the user's data folder; made (for the user alone)
// when `make` is set. Empty where there is none, or it cannot be made.
String DataFolder(bool make);
// The names in a folder; none where it cannot be read.
std::vector<String> Names(const String& folder);

enum class Made { Yes, NameTaken, Refused };
// Creates the file `path` holding `bytes` (on POSIX for the user alone; on
// Windows as its folder gives), and makes sure it is on the disk. Never opens anything already there by that
// name (NameTaken), a link included. Refused: the folder takes no such file
// (full, read-only, gone, ...); nothing is left of the attempt.
Made CreateNew(const String& path, std::string_view bytes);

}  // namespace recovery
