#pragma once
// Memory the process has freed, handed back to the system.

// After a burst of work that came and went (a flood of calls from another
// program, say), the heap keeps the pages it freed for later use: gives
// them back. Takes a moment for a big heap; call it where nothing waits.
void ReturnFreedMemory();
