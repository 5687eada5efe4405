// The note file on Windows: reading it whole, and replacing it atomically
// through a temporary file beside it.
//
// The replace is one rename, not ReplaceFileW: Wine's ReplaceFileW moves the
// old file aside first, so a save killed in between leaves no note at all.
// What ReplaceFileW would keep of the old file (its attributes, creation time
// and the permissions given to it) is put on the temporary before the rename.

#include "platform/notefile.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notefile {

const bool kNewFileCrlf = true;

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// winerror.h of the Windows SDK has it; mingw-w64's does not.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Wide(std::string_view utf8) {
    const std::u16string text = Utf16Of(utf8);
    return std::wstring(text.begin(), text.end());
}

String Narrow(std::wstring_view wide) {
    return Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    bool Close() {
        const bool ok = !valid() || ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

Problem ProblemOf(DWORD err) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DEV_NOT_EXIST: return Problem::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return Problem::AccessDenied;
    case ERROR_FILE_READ_ONLY: return Problem::ReadOnlyFile;
    case ERROR_WRITE_PROTECT: return Problem::ReadOnlyDisk;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Problem::DiskFull;
    case kErrorDiskQuotaExceeded: return Problem::QuotaFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DRIVE_LOCKED:
    case ERROR_USER_MAPPED_FILE: return Problem::Locked;  // another program has it mapped
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return Problem::NameTooLong;
    case ERROR_CANT_RESOLVE_FILENAME: return Problem::LinkLoop;
    case ERROR_FILE_TOO_LARGE: return Problem::TooLarge;
    default: return Problem::Other;
    }
}

[[noreturn]] void RaiseError(Op op, const String& path, DWORD err, const String& target = {}) {
    RaiseSystemError(op, path, ProblemOf(err), err, target);
}

std::wstring FullPath(const std::wstring& path) {
    // Whole paths, so that the temporary's folder is known.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return path;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
}

// The file a handle is open on, after links: "\\?\C:\folder\file", or empty.
std::wstring FinalPath(HANDLE h) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);
    }
}

// The way a user writes a path: without the "\\?\" that lifts MAX_PATH.
std::wstring Shown(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::size_t NameStart(const std::wstring& path) {
    const std::size_t sep = path.find_last_of(L"\\/");
    return sep == std::wstring::npos ? 0 : sep + 1;
}

// ---- Temporaries ------------------------------------------------------------------

// "~Note.txt.edgenote-save-k3x9q0.tmp" beside the target, so that the replace
// stays on one volume. The program's name and the marker make it a name no
// person chooses; a long name is shortened, whole UTF-16 characters, so the
// temporary still fits a 255-unit name.
constexpr std::wstring_view kMarker = L".edgenote-save-";
constexpr std::wstring_view kSuffix = L".tmp";
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kMaxName = 255;

std::wstring TempPrefix(const std::wstring& target) {
    const std::size_t start = NameStart(target);
    std::wstring base = target.substr(start);
    const std::size_t room = kMaxName - 1 - kMarker.size() - kRandomLength - kSuffix.size();
    if (base.size() > room) {
        std::size_t cut = room;
        if (cut > 0 && base[cut] >= 0xDC00 && base[cut] <= 0xDFFF) --cut;  // not half a pair
        base.resize(cut);
    }
    return target.substr(0, start) + L"~" + base + std::wstring(kMarker);
}

bool IsRandomChar(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z'); }

// Exactly what WriteAndRename names: the prefix, six of [0-9a-z], ".tmp".
bool IsTempName(std::wstring_view name, std::wstring_view prefix) {
    if (name.size() != prefix.size() + kRandomLength + kSuffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    for (std::size_t i = 0; i < kRandomLength; ++i)
        if (!IsRandomChar(name[prefix.size() + i])) return false;
    return true;
}

std::wstring RandomPart() {
    static std::atomic<unsigned long long> counter{0};
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    unsigned long long x = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
                           static_cast<unsigned long long>(now.QuadPart) ^ (++counter * 0x9E3779B97F4A7C15ull);
    // splitmix64: unique names come from CREATE_NEW; this only avoids retries.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    std::wstring out;
    for (std::size_t i = 0; i < kRandomLength; ++i, x /= 36) out += L"0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
    return out;
}

// A running save holds its temporary open, shared with nobody; where share
// modes are not enforced (some network shares) age tells: a save renames its
// temporary a moment after its last write.
constexpr unsigned long long kAbandonedAfter = 10ull * 10'000'000;  // 100 ns units

unsigned long long Ticks(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool SetDeleteOnClose(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = on;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

// Removes what killed saves of `target` left beside it: only names
// WriteAndRename gives, only plain files with one name, only when idle (no
// process holds them open, which an exclusive open proves) and not written
// for a while. Best effort and quiet: whatever cannot be judged safely stays.
void RemoveAbandonedTemps(const std::wstring& target) {
    const std::wstring prefix = TempPrefix(target);
    const std::size_t start = NameStart(prefix);
    const std::wstring folder = prefix.substr(0, start);
    const std::wstring_view namePrefix = std::wstring_view(prefix).substr(start);
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime;
    ::GetSystemTimeAsFileTime(&nowTime);
    const unsigned long long now = Ticks(nowTime);
    do {
        // Never a folder, a link or a read-only file: a save makes none.
        constexpr DWORD kNotOurs = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
        if (!IsTempName(found.cFileName, namePrefix) || (found.dwFileAttributes & kNotOurs)) continue;
        const unsigned long long written = Ticks(found.ftLastWriteTime);
        if (written > now || now - written < kAbandonedAfter) continue;
        // Exclusive: fails while a save (or anyone) has it open.
        Handle h(::CreateFileW((folder + found.cFileName).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h.valid()) continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
            (info.dwFileAttributes & kNotOurs) || info.nNumberOfLinks != 1)
            continue;
        // Deletes the very file judged, through its handle.
        SetDeleteOnClose(h.get(), true);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// ---- The file to replace ----------------------------------------------------------

struct Target {
    std::wstring path;  // full path of the file to replace: where a link leads
    String shown;       // that place for the message, when a link led there
    bool exists = false;
    DWORD attributes = 0;
    FILETIME created{};
};

// Follows links the way opening the file does, so that a link stays and the
// file it names is replaced.
Target Resolve(const String& path) {
    Target t;
    t.path = FullPath(Wide(path));
    Handle h(::CreateFileW(t.path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_NOT_FOUND) RaiseError(Op::Save, path, err);
        // Something is there that cannot be opened: a link whose target is
        // missing. Replacing it would lose the link.
        if (::GetFileAttributesW(t.path.c_str()) != INVALID_FILE_ATTRIBUTES)
            Raise(Op::Save, path, Problem::NotRegularFile);
        return t;
    }
    const std::wstring final = FinalPath(h.get());
    if (!final.empty() && !SamePath(Shown(final), t.path)) {
        t.path = final;
        t.shown = Narrow(Shown(final));
    }
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) Raise(Op::Save, path, Problem::NotRegularFile, {}, t.shown);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) RaiseError(Op::Save, path, ::GetLastError(), t.shown);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Raise(Op::Save, path, Problem::IsFolder, {}, t.shown);
    t.exists = true;
    t.attributes = info.dwFileAttributes;
    t.created = info.ftCreationTime;
    return t;
}

// The attributes a user gives a file, which the saved note keeps; archive
// marks it changed for backups.
DWORD KeptAttributes(const Target& t) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return (t.exists ? t.attributes & kKept : 0) | FILE_ATTRIBUTE_ARCHIVE;
}

// Permissions given to the note itself; those it inherits from its folder
// the temporary inherits too. Best effort, as for a file system without
// permissions.
void KeepPermissions(const Target& t, HANDLE temp) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(t.path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    const bool isProtected = control & SE_DACL_PROTECTED;
    bool own = isProtected || !dacl;
    for (DWORD i = 0; dacl && !own && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        own = ::GetAce(dacl, i, &ace) && !(static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE);
    }
    if (own)
        ::SetSecurityInfo(temp, SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION |
                              (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
                          nullptr, nullptr, dacl, nullptr);
    ::LocalFree(sd);
}

bool WriteAll(HANDLE h, const char* p, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t(1) << 30));
        DWORD written = 0;
        if (!::WriteFile(h, p, chunk, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        p += written;
        size -= written;
    }
    return true;
}

// Renames the open temporary to `target`. POSIX semantics where the system
// has them (Windows 10 1809 and later, on NTFS) also replace a note another
// program holds open, as long as it lets it be deleted; elsewhere the classic
// rename. Both by the handle, so nothing can take the temporary in between.
DWORD RenameOnto(HANDLE h, const std::wstring& target, bool replace) {
    // FileRenameInfoEx and its flags by number: older SDK settings lack them.
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
    const DWORD nameBytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, target.data(), nameBytes);
    // The flags share the first field with ReplaceIfExists.
    const DWORD flags = kPosixSemantics | (replace ? kReplaceIfExists : 0);
    std::memcpy(buffer.data(), &flags, sizeof flags);
    if (::SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()))) return 0;
    const DWORD err = ::GetLastError();
    if (err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION) return err;
    const DWORD classic = replace ? 1 : 0;
    std::memcpy(buffer.data(), &classic, sizeof classic);
    return ::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) ? 0
                                                                                                   : ::GetLastError();
}

// Writes the temporary in full and renames it to the target; returns 0, or
// the error with no temporary left. `durable` tells whether the rename was
// flushed to the disk. While it is written it is marked for
// deletion, so a save killed then leaves nothing: the system deletes it as
// the killed process's handles close. Only a kill in the moment between the
// unmarking and the rename leaves it, whole.
// A failed write inside the sink, carried out of the writer to the caller.
struct WriteFailed {
    DWORD err;
};

struct HandleSink final : Sink {
    HANDLE h;
    explicit HandleSink(HANDLE handle) : h(handle) {}
    void Put(std::string_view bytes) override {
        if (!WriteAll(h, bytes.data(), bytes.size())) throw WriteFailed{::GetLastError()};
    }
};

DWORD WriteAndRename(const Target& t, const std::function<bool(Sink&)>& write, bool& durable) {
    const std::wstring prefix = TempPrefix(t.path);
    HANDLE made = INVALID_HANDLE_VALUE;
    for (int tries = 0; made == INVALID_HANDLE_VALUE; ++tries) {
        // Appended, not added up: GCC 12 warns falsely (-Wrestrict) on the sum.
        std::wstring temp = prefix;
        temp += RandomPart();
        temp += kSuffix;
        // CREATE_NEW: never a file someone else made. Shared with nobody, so
        // that RemoveAbandonedTemps cannot open it while this save runs.
        made = ::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || tries >= 100) return err;
        }
    }
    Handle h(made);
    bool marked = SetDeleteOnClose(h.get(), true);
    // Deleted through the handle: the name may no longer be ours to use.
    auto fail = [&](DWORD err) {
        if (!marked) SetDeleteOnClose(h.get(), true);
        h.Close();
        return err;
    };
    if (!marked) return fail(::GetLastError());
    // The bytes as they are made, each piece written as it comes; a writer
    // that starts over finds the temporary empty again. An exception leaves
    // the handle to close, which deletes the temporary.
    try {
        HandleSink sink(h.get());
        for (int round = 0; !write(sink); ++round) {
            // The writer's forms run out long before this.
            if (round == 3) Raise(Op::Save, Narrow(Shown(t.path)), Problem::Other, "便條的內容存成檔案後讀不回原樣。");
            LARGE_INTEGER start{};
            if (!::SetFilePointerEx(h.get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get()))
                return fail(::GetLastError());
        }
    } catch (const WriteFailed& failed) {
        return fail(failed.err);
    }
    if (!::FlushFileBuffers(h.get())) return fail(::GetLastError());
    if (t.exists) {
        FILE_BASIC_INFO basic{};  // a zero time is left as it is
        basic.CreationTime.LowPart = t.created.dwLowDateTime;
        basic.CreationTime.HighPart = static_cast<LONG>(t.created.dwHighDateTime);
        basic.FileAttributes = KeptAttributes(t);
        if (!::SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic)) return fail(::GetLastError());
        KeepPermissions(t, h.get());
    }
    // A file marked for deletion cannot be renamed.
    if (!SetDeleteOnClose(h.get(), false)) return fail(::GetLastError());
    marked = false;
    if (const DWORD err = RenameOnto(h.get(), t.path, t.exists)) return fail(err);
    // The rename is the note now: it must not be deleted, whatever follows.
    // On NTFS a flush also commits the rename from the journal.
    durable = ::FlushFileBuffers(h.get());
    h.Close();
    return 0;
}

}  // namespace

std::string ReadFile(const String& path) {
    const std::wstring wide = Wide(path);
    Handle h(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr));
    if (!h.valid()) {
        const DWORD err = ::GetLastError();
        // Opening a folder as a file is refused as access denied.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            Raise(Op::Read, path, Problem::IsFolder);
        RaiseError(Op::Read, path, err);
    }
    // A device or a pipe would block a read or never end.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) Raise(Op::Read, path, Problem::NotRegularFile);
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(h.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        Raise(Op::Read, path, Problem::IsFolder);

    // Leftovers lie beside the file itself, where a link leads.
    const std::wstring final = FinalPath(h.get());
    RemoveAbandonedTemps(final.empty() ? FullPath(wide) : final);

    std::string out;
    LARGE_INTEGER size{};
    // The size is a hint: the file may grow or shrink while we read.
    ::GetFileSizeEx(h.get(), &size);
    // Judged from the size before anything is read: a note that large could
    // not be held, and the file is left as it is.
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > kMaxNoteBytes)
        RaiseTooLarge(path, static_cast<std::uint64_t>(size.QuadPart));
    out.resize(size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1 : 64 * 1024);
    std::size_t used = 0;
    for (;;) {
        // One that grows while it is read is judged again.
        if (used > kMaxNoteBytes) RaiseTooLarge(path, used);
        if (used == out.size()) out.resize(out.size() * 2);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - used, std::size_t(1) << 30));
        DWORD n = 0;
        if (!::ReadFile(h.get(), out.data() + used, chunk, &n, nullptr)) RaiseError(Op::Read, path, ::GetLastError());
        if (n == 0) break;
        used += n;
    }
    out.resize(used);
    // No shrink_to_fit: it would copy the whole file into a second buffer
    // for the byte the size hint added, and the buffer lives only while the
    // note is decoded.
    return out;
}

FileBytes ReadNote(const String& path, bool) { return FileBytes(ReadFile(path)); }

void WriteFileAtomically(const String& path, std::string_view bytes) {
    WriteFileAtomically(path, [&](Sink& sink) {
        sink.Put(bytes);
        return true;
    });
}

void WriteFileAtomically(const String& path, const std::function<bool(Sink&)>& write) {
    // A second round only when the file appeared while we wrote.
    for (int round = 0;; ++round) {
        const Target t = Resolve(path);
        if (t.exists) {
            // By the attribute: as an administrator (or under Wine as root)
            // nothing else would stop the replace.
            if (t.attributes & FILE_ATTRIBUTE_READONLY) Raise(Op::Save, path, Problem::ReadOnlyFile, {}, t.shown);
            // A program that holds the note open without letting it be
            // deleted blocks the replace: say so before writing anything.
            Handle probe(::CreateFileW(t.path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!probe.valid()) RaiseError(Op::Save, path, ::GetLastError(), t.shown);
        }
        // Also frees the room they took, which a full disk may need.
        RemoveAbandonedTemps(t.path);

        bool durable = false;
        const DWORD err = WriteAndRename(t, write, durable);
        if (err == 0 && !durable) Raise(Op::Save, path, Problem::NotDurable, {}, t.shown);
        if (err == 0) return;
        // A new note is never renamed over a file that appeared meanwhile:
        // that one is judged like any existing note first.
        const bool raced = !t.exists && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS);
        if (raced && round == 0) continue;
        // The probe above let the note be deleted, so a refused classic
        // rename means another program has it open.
        if (err == ERROR_ACCESS_DENIED && t.exists) Raise(Op::Save, path, Problem::Locked, {}, t.shown);
        RaiseError(Op::Save, path, err, t.shown);
    }
}

}  // namespace notefile
