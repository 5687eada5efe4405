// The working folder is claimed with flock() on the folder itself: no lock
// file beside the note, and the kernel lets go when the process ends however
// it ends, so a crashed note never blocks the next start.

#include "platform/instance.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool ClaimFolder(String& whyNot) {
    // Held open, and locked, until the process ends.
    static int folder = -1;
    if (folder >= 0) return true;
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // a folder we may not read: no way to tell, let the note start
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        folder = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return true;  // no locks on this file system

    char path[PATH_MAX];
    const String where = ::getcwd(path, sizeof path) ? String(path) : String("這個資料夾");
    whyNot = AnotherNoteOpenIn(where);
    return false;
}
