// Recovery files on a POSIX system: created with O_EXCL (never over a file
// or a link that is there), 0600, synced with their folder; the data folder
// as the XDG base directories have it.

#include "platform/recovery.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const recovery::kSeparators = "/";

String recovery::Join(const String& folder, const String& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

String recovery::WorkingFolder() {
    char path[PATH_MAX];
    if (::getcwd(path, sizeof path)) return path;
    // Removed since the start: the kernel still says where it was.
    const ssize_t n = ::readlink("/proc/self/cwd", path, sizeof path - 1);
    if (n <= 0) return ".";
    String where(path, static_cast<std::size_t>(n));
    const String deleted = " (deleted)";
    if (where.size() > deleted.size() && where.compare(where.size() - deleted.size(), deleted.size(), deleted) == 0)
        where.resize(where.size() - deleted.size());
    return where;
}

String recovery::Comparable(const String& folder) { return folder; }

namespace {

String Home() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

bool IsFolder(const String& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes each missing folder of an absolute path, for the user alone.
bool MakeFolders(const String& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const String part = at == String::npos ? path : path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == String::npos) break;
    }
    return IsFolder(path);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

String recovery::DataFolder(bool make) {
    // An XDG_DATA_HOME that is no absolute path is to be ignored.
    String base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const String home = Home();
        if (home.empty()) return {};
        base = Join(home, ".local/share");
    }
    const String folder = Join(base, "edgenote");
    if (!make) return IsFolder(folder) ? folder : String();
    return MakeFolders(folder) ? folder : String();
}

std::vector<String> recovery::Names(const String& folder) {
    std::vector<String> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const String name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

recovery::Made recovery::CreateNew(const String& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Made::NameTaken : Made::Refused;
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());  // ours: made just now, and holding less than the text
        return Made::Refused;
    }
    // The new name survives a crash once its folder is on the disk too.
    const std::size_t slash = path.rfind('/');
    const String folder = slash == String::npos ? String(".") : slash == 0 ? String("/") : path.substr(0, slash);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Made::Yes;
}
