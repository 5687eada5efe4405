// Nothing to hand back by hand on Windows: the process heap decommits large
// free blocks itself.

#include "platform/memory.h"

void ReturnFreedMemory() {}
