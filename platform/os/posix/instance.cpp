// The note file is claimed with flock() on the folder that holds it: no lock
// file beside the note, and the kernel lets go when the process ends however
// it ends, so a crashed note never blocks the next start. The file itself
// cannot carry the lock: every save replaces it with a new one.

#include "platform/instance.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them

String FolderPart(const String& path) {
    const std::size_t slash = path.rfind('/');
    return slash == String::npos ? String(".") : slash == 0 ? String("/") : path.substr(0, slash);
}

String NamePart(const String& path) {
    const std::size_t slash = path.rfind('/');
    return slash == String::npos ? path : path.substr(slash + 1);
}

// Where `name` leads through symbolic links, a link to nothing yet included
// (a save creates the file it leads to); the folder's path with its own links
// resolved. Only names are read: the file itself is never opened.
bool Resolve(const String& name, String& folder, String& file) {
    String path = name;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = '\0';
        path = target[0] == '/' ? String(target) : FolderPart(path) + "/" + target;
    }
    char real[PATH_MAX];
    if (!::realpath(FolderPart(path).c_str(), real)) return false;
    folder = real;
    file = (folder == "/" ? folder : folder + "/") + NamePart(path);
    return true;
}

}  // namespace

bool ClaimNoteFile(const String& noteFile, String& whyNot) {
    // Held open, and locked, until the process ends.
    static int claim = -1;
    if (claim >= 0) return true;
    char cwd[PATH_MAX];
    const String here = ::getcwd(cwd, sizeof cwd) ? String(cwd) : String(".");
    String folder, file;
    if (!Resolve(noteFile, folder, file)) {
        // Where it leads cannot be told (a folder on the way is missing or
        // unreadable): the working folder stands for it.
        folder = here;
        file = here + "/" + noteFile;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // a folder we may not read: no way to tell, let the note start
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        claim = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return true;  // no locks on this file system
    whyNot = folder == here ? AnotherNoteOpenIn(here) : AnotherNoteOpenIn(folder, here + "/" + noteFile, file);
    return false;
}
