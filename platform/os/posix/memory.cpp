// glibc keeps freed memory in its heaps, each thread's in an arena of its
// own, and gives back by itself only a free top of a heap.

#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
