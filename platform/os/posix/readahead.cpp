// The note file read while the window system starts: reading and decoding a
// big note takes as long as connecting to the display and loading the fonts,
// and neither needs the other. The first load of the file takes the result
// if the file is still the one that was read.

#include "platform/os/system.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

// What tells a file apart from its later versions, short of reading it
// again: the same inode, size, modification and change time. Only for a
// file whose times had settled when it was read (see Settled); a write the
// times still miss would not go unseen for long either: a save compares the
// bytes on disk with what was read (FileChangedSince).
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{}, changed{};

    bool operator==(const Identity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// File times are coarse (a clock tick on most file systems, two seconds on
// FAT), so a file changed just before it was read may change again with the
// same times. It must have been left alone for longer than that.
constexpr long long kSettledNs = 2'000'000'000LL + 100'000'000LL;

long long Ns(const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

bool Settled(const Identity& id, const timespec& readStarted) {
    return Ns(readStarted) - std::max(Ns(id.modified), Ns(id.changed)) > kSettledNs;
}

bool IdentityOf(const String& path, Identity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return true;
}

struct ReadAhead {
    String path;
    std::thread reader;
    // Written by the reader only, read after joining it.
    bool read = false;
    Identity identity;
    notefile::FileBytes bytes;
    notefile::Decoded decoded;

    void Run() {
        try {
            Identity before, after;
            timespec started{};
            ::clock_gettime(CLOCK_REALTIME, &started);
            if (!IdentityOf(path, before) || !Settled(before, started)) return;
            bytes = notefile::ReadNote(path);
            decoded = notefile::Decode(bytes.View());
            // Written to while it was read: the load reads it again.
            if (bytes.Changed() || !IdentityOf(path, after) || !(after == before)) return;
            identity = after;
            read = true;
        } catch (...) {
            // The load reads it again and says what is wrong.
        }
    }

    ~ReadAhead() {
        if (reader.joinable()) reader.join();
    }
};

std::unique_ptr<ReadAhead> pending;

}  // namespace

bool notefile::TakeReadAhead(const String& path, FileBytes& bytes, Decoded& decoded) {
    if (!pending) return false;
    const std::unique_ptr<ReadAhead> ahead = std::move(pending);  // once, whatever comes of it
    if (ahead->reader.joinable()) ahead->reader.join();
    Identity now;
    if (!ahead->read || ahead->path != path || !IdentityOf(path, now) || !(now == ahead->identity)) return false;
    bytes = std::move(ahead->bytes);
    decoded = std::move(ahead->decoded);
    return true;
}

bool notefile::ReadAheadPending() { return pending != nullptr; }

void notefile::StopReadAhead() { pending.reset(); }

void notefile::StartReadAhead(const String& path) {
    if (pending) return;
    auto ahead = std::make_unique<ReadAhead>();
    ahead->path = path;
    try {
        ahead->reader = std::thread(&ReadAhead::Run, ahead.get());
    } catch (const std::system_error&) {
        return;  // no thread to spare: the load reads the file as usual
    }
    pending = std::move(ahead);
}
