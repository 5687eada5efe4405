// The note file on a POSIX system: reading it whole, and replacing it
// atomically and durably through a temporary file beside it.

#include "platform/notefile.h"
#include "mapped.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notefile {

const bool kNewFileCrlf = false;

namespace {

Problem ProblemOf(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return Problem::NotFound;
    case EACCES:
    case EPERM: return Problem::AccessDenied;
    case EROFS: return Problem::ReadOnlyDisk;
    case ENOSPC: return Problem::DiskFull;
#ifdef EDQUOT
    case EDQUOT: return Problem::QuotaFull;
#endif
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EDEADLK:
    case ENOLCK: return Problem::Locked;
    case EISDIR: return Problem::IsFolder;
    case ENAMETOOLONG: return Problem::NameTooLong;
    case ELOOP: return Problem::LinkLoop;
    case EFBIG: return Problem::TooLarge;
    default: return Problem::Other;
    }
}

[[noreturn]] void RaiseErrno(Op op, const String& path, int err, const String& target = {}) {
    RaiseSystemError(op, path, ProblemOf(err), err, target);
}

// No huge pages for the big buffers (madvise MADV_HUGEPAGE): measured
// side by side on a virtual machine with transparent huge pages on request,
// they fill a fresh 11 MiB buffer in 0.5 ms against 3.4 ms, but at 55 MiB
// take 1.5 to 114 ms (median 11) against a steady 16 to 20, and the start of
// the program with a 10 MiB note waits on them: 31 to 52 ms (median 46)
// against 36 to 41 ms (median 38) with plain pages; 50 MiB 79 to 189 ms
// against 98 to 106 (bench/README.md).

int OpenRetrying(const char* name, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Follows a chain of symbolic links to the file they name; a relative link is
// taken from its own folder. Returns the path itself if it is no link (or
// does not exist yet), or empty with `err` set.
std::string ResolveLinks(const std::string& path, int& err) {
    std::string cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
        std::string buf(PATH_MAX, '\0');
        const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
        if (n < 0) {
            err = errno;
            return {};
        }
        if (static_cast<std::size_t>(n) >= buf.size()) {
            err = ENAMETOOLONG;
            return {};
        }
        buf.resize(static_cast<std::size_t>(n));
        if (buf.front() == '/') {
            cur = buf;
        } else {
            const std::size_t slash = cur.rfind('/');
            cur = slash == std::string::npos ? buf : cur.substr(0, slash + 1) + buf;
        }
    }
    err = ELOOP;
    return {};
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

mode_t CurrentUmask() {
    // Read without changing it: umask() itself is a race with other threads.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool WriteAll(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(size, std::size_t(1) << 30);
        const ssize_t n = ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int FsyncRetrying(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The temporaries' names: ".Note.txt.edgenote-save." and six characters of
// mkstemp beside the target, so the rename stays on one file system. No
// person names a file so; the clean-up touches nothing else. The target's name
// is shortened, at a character boundary, so that the whole fits NAME_MAX.
constexpr std::string_view kTempMarker = ".edgenote-save.";
constexpr std::size_t kTempRandom = 6;

std::string TempPrefix(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr std::size_t kMaxBase = NAME_MAX - 1 - kTempMarker.size() - kTempRandom;
    if (base.size() > kMaxBase) {
        std::size_t cut = kMaxBase;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + '.' + base +
           std::string(kTempMarker);
}

// A save holds a lock on its temporary until the rename, so a temporary that
// can be locked belongs to no running save. A fresh one may be a save that has
// not taken its lock yet; where locks are not to be had, only age tells.
constexpr time_t kAbandonedAfterSeconds = 10;
constexpr time_t kAbandonedUnlockedAfterSeconds = 60 * 60;

bool IsTempSuffix(const char* s) {
    // What mkstemp puts in place of "XXXXXX".
    for (std::size_t i = 0; i < kTempRandom; ++i) {
        const char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return s[kTempRandom] == '\0';
}

// Removes what killed saves of `target` left beside it: only files that carry
// the marker in their name and that no running save holds. Best effort and
// quiet: whatever cannot be judged safely stays.
void RemoveAbandonedTemps(const std::string& target) {
    const std::string prefix = TempPrefix(target);
    const std::size_t slash = prefix.rfind('/');
    const std::string dir = FolderOf(prefix);
    const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    DIR* folder = ::opendir(dir.c_str());
    if (!folder) return;
    const int dirFd = ::dirfd(folder);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, start.c_str(), start.size()) != 0 || !IsTempSuffix(name + start.size())) continue;
        struct stat st;
        // A temporary is a regular file with one name; links and anything
        // else that happens to match are not ours.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
            continue;
        const time_t age = now - st.st_mtime;  // negative for a clock ahead of ours
        if (age < kAbandonedAfterSeconds) continue;
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        bool abandoned = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
        if (abandoned && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            abandoned = errno != EWOULDBLOCK && errno != EINTR && age >= kAbandonedUnlockedAfterSeconds;
        // Still the file we judged: nothing renames onto a mkstemp name.
        struct stat again;
        if (abandoned && ::fstatat(dirFd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == st.st_dev &&
            again.st_ino == st.st_ino)
            ::unlinkat(dirFd, name, 0);
        ::close(fd);
    }
    ::closedir(folder);
}

}  // namespace

// Closes a descriptor however the reading ends (a full memory included).
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);  // read-only: nothing to lose
    }
};

namespace {

// What tells a file apart from a later version of it without reading it.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
};

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

bool Same(const Identity& a, const Identity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
}

// Opens the note for reading, once it is known to be a regular file of at
// most kMaxNoteBytes; `st` is what was opened.
int OpenNote(const String& path, struct stat& st) {
    int linkErr = 0;
    const std::string target = ResolveLinks(path, linkErr);
    if (!target.empty()) RemoveAbandonedTemps(target);
    // What the name stands for, judged before opening it: a FIFO would wait
    // for a writer for good, and opening a device can do things of its own.
    if (::stat(path.c_str(), &st) != 0) RaiseErrno(Op::Read, path, errno);
    auto judge = [&](const struct stat& s) {
        if (S_ISDIR(s.st_mode)) RaiseErrno(Op::Read, path, EISDIR);
        if (!S_ISREG(s.st_mode)) Raise(Op::Read, path, Problem::NotRegularFile);
        if (static_cast<std::uint64_t>(s.st_size) > kMaxNoteBytes) RaiseTooLarge(path, s.st_size);
    };
    judge(st);
    // Non-blocking, so that whatever was put there since cannot make the
    // open wait either; then the same questions of what was opened.
    Descriptor file{OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) RaiseErrno(Op::Read, path, errno);
    if (::fstat(file.fd, &st) != 0) RaiseErrno(Op::Read, path, errno);
    judge(st);
    const int fd = file.fd;
    file.fd = -1;
    return fd;
}

std::string ReadOpened(const String& path, int fd, const struct stat& st) {
    std::string out;
    // The size is a hint: the file may grow or shrink while we read, and
    // what grows past the limit is too large as well.
    constexpr std::size_t kMax = static_cast<std::size_t>(kMaxNoteBytes);
    const std::size_t expected =
        std::min<std::size_t>(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024, kMax + 1);
    out.reserve(expected);
    out.resize(expected);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used > kMax) RaiseTooLarge(path, used);
            out.resize(std::min(out.size() * 2, kMax + 1));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno(Op::Read, path, errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    // No shrink_to_fit: it would copy the whole file into a second buffer
    // for the byte the size hint added, and the buffer lives only while the
    // note is decoded.
    return out;
}

// Below this a read costs no more than a mapping.
constexpr std::size_t kMapFrom = 256 * 1024;

// A mapped note: whether another program changed or cut the file since it
// was mapped, by the mapping and by the file's identity.
struct MappedNote final : FileBytes::Source {
    std::unique_ptr<Mapped> map;
    int fd;
    Identity identity;

    MappedNote(std::unique_ptr<Mapped> m, int f, const Identity& id) : map(std::move(m)), fd(f), identity(id) {}
    ~MappedNote() override {
        map.reset();
        ::close(fd);
    }
    bool Changed() const override {
        struct stat now;
        return map->Cut() || ::fstat(fd, &now) != 0 || !Same(IdentityOf(now), identity);
    }
};

}  // namespace

std::string ReadFile(const String& path) {
    struct stat st;
    const Descriptor file{OpenNote(path, st)};
    return ReadOpened(path, file.fd, st);
}

// A big note is decoded straight from the system's cache of the file: no
// buffer of fresh memory for it, and no copy into one.
FileBytes ReadNote(const String& path, bool map) {
    struct stat st;
    Descriptor file{OpenNote(path, st)};
    if (map && static_cast<std::size_t>(st.st_size) >= kMapFrom) {
        if (std::unique_ptr<Mapped> mapped = Mapped::Map(file.fd, static_cast<std::size_t>(st.st_size))) {
            const std::string_view view = mapped->View();
            auto source = std::make_unique<MappedNote>(std::move(mapped), file.fd, IdentityOf(st));
            file.fd = -1;
            return FileBytes(view, std::move(source));
        }
    }
    return FileBytes(ReadOpened(path, file.fd, st));
}

void WriteFileAtomically(const String& path, std::string_view bytes) {
    WriteFileAtomically(path, [&](Sink& sink) {
        sink.Put(bytes);
        return true;
    });
}

namespace {

// The temporary a save writes: removed however the save fails, until the
// rename made it the note.
struct Temp {
    std::string name;
    int fd = -1;
    int lockFd = -1;
    bool renamed = false;
    ~Temp() {
        if (fd >= 0) ::close(fd);
        if (!renamed) ::unlink(name.c_str());
        if (lockFd >= 0) ::close(lockFd);
    }
};

}  // namespace

void WriteFileAtomically(const String& path, const std::function<bool(Sink&)>& write) {
    int err = 0;
    const std::string target = ResolveLinks(path, err);
    if (target.empty()) RaiseErrno(Op::Save, path, err ? err : ENOENT);
    const std::string shownTarget = target == path ? std::string() : target;
    const std::string dir = FolderOf(target);

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) RaiseErrno(Op::Save, path, errno, shownTarget);
    if (exists && S_ISDIR(st.st_mode)) RaiseErrno(Op::Save, path, EISDIR, shownTarget);
    if (exists && !S_ISREG(st.st_mode)) Raise(Op::Save, path, Problem::NotRegularFile, {}, shownTarget);
    if (exists) {
        // A file that may not be written is not replaced either, though the
        // folder would allow the rename; read-only for all is so for root too.
        const bool mine = st.st_uid == ::geteuid();
        if ((st.st_mode & 0222) == 0) Raise(Op::Save, path, Problem::ReadOnlyFile, {}, shownTarget);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            const int e = errno;
            if (e == EACCES || e == EPERM)
                Raise(Op::Save, path, mine ? Problem::ReadOnlyFile : Problem::AccessDenied, {}, shownTarget);
            if (e == EROFS) RaiseErrno(Op::Save, path, e, shownTarget);
        }
        // The new file would be this user's: only root can give it back.
        if (!mine && ::geteuid() != 0) Raise(Op::Save, path, Problem::OtherOwner, {}, shownTarget);
    }

    // Also frees the room they took, which a full disk may need.
    RemoveAbandonedTemps(target);
    Temp temp;
    temp.name = TempPrefix(target) + "XXXXXX";
    temp.fd = ::mkostemp(temp.name.data(), O_CLOEXEC);
    if (temp.fd < 0) {
        temp.renamed = true;  // nothing was made
        RaiseErrno(Op::Save, path, errno, shownTarget);
    }
    const int fd = temp.fd;
    // Marks the temporary as in use until the rename (RemoveAbandonedTemps).
    // The lock lives on a second descriptor, so that closing the first one
    // still reports its errors before the rename. Without locks only age
    // protects it.
    temp.lockFd = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    auto fail = [&](int e) { RaiseErrno(Op::Save, path, e, shownTarget); };

    if (exists && ::geteuid() == 0) {
        // Root editing a user's note must not hand it to root. Best effort:
        // some file systems have no owners.
        [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    // After fchown, which clears set-id bits. Failure (file systems without
    // modes) only leaves mkstemp's private 0600.
    [[maybe_unused]] const int chmodRc = ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));

    // The bytes as they are made, each piece written as it comes; a writer
    // that starts over finds the temporary empty again.
    struct FdSink final : Sink {
        int fd;
        std::function<void(int)> fail;
        void Put(std::string_view bytes) override {
            if (!WriteAll(fd, bytes.data(), bytes.size())) fail(errno);
        }
    } sink;
    sink.fd = fd;
    sink.fail = fail;
    for (int round = 0; !write(sink); ++round) {
        // The writer's forms run out long before this.
        if (round == 3) Raise(Op::Save, path, Problem::Other, "便條的內容存成檔案後讀不回原樣。", shownTarget);
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) fail(errno);
    }
    if (FsyncRetrying(fd) != 0) fail(errno);
    // After fsync a close error is rare, but NFS reports a full disk only here.
    // On Linux EINTR from close still closes the descriptor.
    temp.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
    if (::rename(temp.name.c_str(), target.c_str()) != 0) fail(errno);
    temp.renamed = true;

    // The rename is durable only once the folder is synced.
    const int dirFd = OpenRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        const int rc = FsyncRetrying(dirFd);
        const int e = errno;
        ::close(dirFd);
        // Some file systems cannot sync a folder; that is no failure to report.
        if (rc != 0 && e != EINVAL && e != ENOTSUP && e != EROFS)
            Raise(Op::Save, path, Problem::NotDurable, {}, shownTarget);
    }
}

}  // namespace notefile

long long notefile::FileSize(const String& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

bool FileExists(const String& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

String GetCurrentDir() {
    // The working directory's bytes, which on these systems are the name's UTF-8.
    std::string dir(256, '\0');
    while (!::getcwd(dir.data(), dir.size())) {
        if (errno == ERANGE) {
            dir.resize(dir.size() * 2);
            continue;
        }
        // A folder removed while the program runs in it has no path any more;
        // Linux still tells the one it had, marked " (deleted)".
        if (errno != ENOENT) return {};
        std::string was(PATH_MAX, '\0');
        const ssize_t n = ::readlink("/proc/self/cwd", was.data(), was.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= was.size() || was[0] != '/') return {};
        was.resize(static_cast<std::size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (was.size() > kDeleted.size() && was.compare(was.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            was.resize(was.size() - kDeleted.size());
        return was;
    }
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}
