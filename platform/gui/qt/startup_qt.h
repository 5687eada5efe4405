#pragma once
// Set-up shared by the program's start and the test driver's.

namespace qtlayer {
void PrepareApplication();
// Saves the note when the process ends because its display went away.
void CloseWhenDisplayLost();
}  // namespace qtlayer
