#include "platform/qt/textfile.h"

#include "platform/sysutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <system_error>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace textfile {

namespace {

using Flag = QStringConverter::Flag;

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LEBom[] = "\xFF\xFE";
constexpr char kUtf16BEBom[] = "\xFE\xFF";

// ---- Big5 -------------------------------------------------------------------

// "windows-950" is Microsoft's Big5 in ICU; "CP950" there is IBM's table.
// Qt's Windows builds have no ICU, so there the ANSI code page stands in
// (950 on a Traditional Chinese system).
// Converters are only ever constructed in place: in Qt 6.4 a moved ICU
// converter no longer reports errors.
#ifdef Q_OS_WIN
bool haveIcuBig5()
{
    return QStringDecoder("windows-950").isValid();
}
#endif

QStringDecoder legacyDecoder(QStringConverter::Flags flags)
{
#ifdef Q_OS_WIN
    if (!haveIcuBig5())
        return QStringDecoder(QStringConverter::System, flags);
#endif
    return QStringDecoder("windows-950", flags);
}

QByteArray encodeLines(QStringEncoder& encoder, QByteArrayView bom, QStringView text, const Format& format);

// `text` in Big5, laid out as `format` says, or false if Big5 cannot hold
// every character.
bool encodeLegacy(const QString& text, const Format& format, QByteArray& out)
{
#ifdef Q_OS_WIN
    if (!haveIcuBig5()) {
        // The system converter may "best fit" silently (é -> e): decode back.
        QStringEncoder probe(QStringConverter::System, Flag::Stateless);
        const QByteArray raw = probe.encode(text);
        QStringDecoder decoder(QStringConverter::System, Flag::Stateless);
        const QString back = decoder.decode(raw);
        if (probe.hasError() || decoder.hasError() || back != text)
            return false;
        QStringEncoder encoder(QStringConverter::System, Flag::Stateless);
        out = encodeLines(encoder, {}, text, format);
        return true;
    }
#endif
    // ICU writes '?' for an unmappable character and always reports it
    // (checked over all of Unicode), so no decode-back is needed.
    QStringEncoder encoder("windows-950", Flag::Stateless);
    if (!encoder.isValid())
        return false;
    out = encodeLines(encoder, {}, text, format);
    return !encoder.hasError();
}

// ---- Decoding ---------------------------------------------------------------

struct Attempt {
    QString text;
    bool clean = false;
};

Attempt decodeUtf(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    // Stateless flushes a truncated sequence at the end as an error instead of
    // keeping it silently; ConvertInitialBom keeps a second mark that follows
    // the one already taken off.
    QStringDecoder decoder(encoding, Flag::Stateless | Flag::ConvertInitialBom);
    Attempt a;
    a.text = decoder.decode(bytes);
    a.clean = !decoder.hasError();
    // Qt's UTF-16 decoder turns a dangling odd byte into U+FFFD without
    // reporting it.
    if (encoding != QStringConverter::Utf8 && bytes.size() % 2 != 0)
        a.clean = false;
    return a;
}

// Rules UTF-8 out from the first 64 KiB, so that a Big5 file does not pay for
// a whole failed decode.
bool headIsUtf8(QByteArrayView bytes)
{
    constexpr qsizetype kHead = 64 * 1024;
    if (bytes.size() <= kHead)
        return true;
    qsizetype end = kHead;
    while (end > kHead - 4 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.first(end).isValidUtf8();
}

// A file that is valid UTF-8 with non-ASCII text up to a multi-byte
// character cut off at the end was UTF-8 that got truncated, even when the
// bytes happen to form valid Big5.
bool truncatedUtf8(QByteArrayView bytes)
{
    for (qsizetype k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const uchar c = uchar(bytes[bytes.size() - k]);
        if ((c & 0xC0) == 0x80)
            continue;
        const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c < 0xC2 || c > 0xF4 || k >= need)
            return false;
        const QByteArrayView head = bytes.first(bytes.size() - k);
        if (!std::any_of(head.begin(), head.end(), [](char b) { return uchar(b) >= 0x80; }))
            return false;
        return head.isValidUtf8();
    }
    return false;
}

// Invalid input shows as U+FFFD, one per byte for a cut UTF-8 sequence; count
// each run once so a damaged character weighs the same in both encodings.
qsizetype damageOf(const QString& text)
{
    qsizetype runs = 0;
    bool inRun = false;
    for (const QChar c : text) {
        const bool bad = c.unicode() == kReplacement;
        runs += bad && !inRun;
        inRun = bad;
    }
    return runs;
}

Attempt decodeLegacy(QByteArrayView bytes)
{
    Attempt a;
    // Not Stateless: ICU then drops a lead byte cut off at the end without a
    // replacement. Feeding a final '\n' makes it show as U+FFFD instead.
    QStringDecoder decoder = legacyDecoder(Flag::Default);
    if (!decoder.isValid())
        return a;
    a.text = decoder.decode(bytes);
    a.text += decoder.decode(QByteArrayView("\n", 1));
    a.text.chop(1);
    // ICU turns a lead byte followed by 0x80-0xA0 into U+FFFD without
    // reporting an error.
    a.clean = !decoder.hasError() && !a.text.contains(QChar(kReplacement));
    return a;
}

// Turns CRLF and lone CR into '\n' in place and takes off the final break.
// Returns false when the breaks are not all of one style (Encode cannot
// reproduce them).
bool normalizeBreaks(QString& text, Format& format)
{
    bool uniform = true;
    const qsizetype firstCr = text.indexOf(u'\r');
    if (firstCr < 0) {
        if (text.contains(u'\n'))
            format.crlf = false;
    } else {
        qsizetype lf = QStringView(text).first(firstCr).count(u'\n');
        qsizetype crlf = 0;
        qsizetype loneCr = 0;
        const qsizetype n = text.size();
        QChar* d = text.data();  // the decoder's own buffer: no copy
        qsizetype w = firstCr;
        for (qsizetype r = firstCr; r < n; ++r) {
            const char16_t c = d[r].unicode();
            if (c == u'\r') {
                if (r + 1 < n && d[r + 1] == u'\n') {
                    ++crlf;
                    ++r;
                } else {
                    ++loneCr;
                }
                d[w++] = u'\n';
            } else {
                if (c == u'\n')
                    ++lf;
                d[w++] = d[r];
            }
        }
        text.truncate(w);
        uniform = loneCr == 0 && (crlf == 0 || lf == 0);
        if (crlf != lf)
            format.crlf = crlf > lf;
    }
    if (text.endsWith(u'\n')) {
        format.finalBreak = true;
        text.chop(1);
    }
    return uniform;
}

// ---- Encoding ---------------------------------------------------------------

QByteArrayView bomOf(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8: return QByteArrayView(kUtf8Bom, 3);
    case Encoding::Utf16LE: return QByteArrayView(kUtf16LEBom, 2);
    case Encoding::Utf16BE: return QByteArrayView(kUtf16BEBom, 2);
    case Encoding::Big5: break;
    }
    return {};
}

// One pass: each line is encoded straight into the output, then its break.
QByteArray encodeLines(QStringEncoder& encoder, QByteArrayView bom, QStringView text, const Format& format)
{
    const QByteArrayView brk = format.crlf ? QByteArrayView("\r\n", 2) : QByteArrayView("\n", 1);
    const qsizetype breaks = (format.crlf ? text.count(u'\n') : 0) + (format.finalBreak ? 1 : 0);
    QByteArray out(bom.size() + encoder.requiredSpace(text.size()) + breaks * 2, Qt::Uninitialized);
    char* w = out.data();
    auto put = [&w](QByteArrayView b) {
        if (!b.isEmpty())
            std::memcpy(w, b.data(), size_t(b.size()));
        w += b.size();
    };
    put(bom);
    QStringView rest = text;
    if (format.crlf) {
        for (qsizetype nl; (nl = rest.indexOf(u'\n')) >= 0; rest = rest.sliced(nl + 1)) {
            w = encoder.appendToBuffer(w, rest.first(nl));
            put(brk);
        }
    }
    w = encoder.appendToBuffer(w, rest);
    if (format.finalBreak)
        put(brk);
    out.truncate(w - out.constData());
    out.squeeze();  // the estimate allows 3 bytes a character
    return out;
}

QByteArray encodeUtf16(const QString& text, const Format& format)
{
    const bool le = format.encoding == Encoding::Utf16LE;
    const QByteArrayView bom = format.bom ? bomOf(format.encoding) : QByteArrayView();
    const qsizetype inner = format.crlf ? text.count(u'\n') : 0;
    const qsizetype units = text.size() + inner + (format.finalBreak ? (format.crlf ? 2 : 1) : 0);
    QByteArray out(bom.size() + units * 2, Qt::Uninitialized);
    char* w = out.data();
    if (!bom.isEmpty()) {
        std::memcpy(w, bom.data(), size_t(bom.size()));
        w += bom.size();
    }
    auto put = [&](QStringView part) {
        if (le)
            qToLittleEndian<char16_t>(part.utf16(), part.size(), w);
        else
            qToBigEndian<char16_t>(part.utf16(), part.size(), w);
        w += part.size() * 2;
    };
    const QStringView brk = format.crlf ? QStringView(u"\r\n") : QStringView(u"\n");
    QStringView rest = text;
    if (format.crlf) {
        for (qsizetype nl; (nl = rest.indexOf(u'\n')) >= 0; rest = rest.sliced(nl + 1)) {
            put(rest.first(nl));
            put(brk);
        }
    }
    put(rest);
    if (format.finalBreak)
        put(brk);
    return out;
}

}  // namespace

Decoded Decode(const QByteArray& bytes)
{
    Decoded d;
    const QByteArrayView all(bytes);
    bool clean = false;
    bool exact = true;  // the decoder alone loses nothing

    if (all.startsWith(QByteArrayView(kUtf8Bom, 3))) {
        d.format.encoding = Encoding::Utf8;
        d.format.bom = true;
        Attempt a = decodeUtf(QStringConverter::Utf8, all.sliced(3));
        d.text = std::move(a.text);
        clean = a.clean;
    } else if (all.startsWith(QByteArrayView(kUtf16LEBom, 2)) || all.startsWith(QByteArrayView(kUtf16BEBom, 2))) {
        const bool le = all.startsWith(QByteArrayView(kUtf16LEBom, 2));
        d.format.encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        d.format.bom = true;
        Attempt a = decodeUtf(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, all.sliced(2));
        d.text = std::move(a.text);
        clean = a.clean;
    } else {
        Attempt utf8;
        if (headIsUtf8(all))
            utf8 = decodeUtf(QStringConverter::Utf8, all);
        Attempt big5;
        if (!utf8.clean && !truncatedUtf8(all))
            big5 = decodeLegacy(all);
        if (utf8.clean) {
            d.text = std::move(utf8.text);
            clean = true;
        } else if (big5.clean) {
            d.format.encoding = Encoding::Big5;
            d.text = std::move(big5.text);
            clean = true;
            // Valid Big5 that re-encodes differently (one of the duplicate
            // codes) is still text, not damage: keep the bytes, don't warn.
            QByteArray again;
            Format asIs;
            asIs.crlf = false;
            asIs.finalBreak = false;
            exact = encodeLegacy(d.text, asIs, again) && again == bytes;
        } else {
            if (utf8.text.isNull())
                utf8 = decodeUtf(QStringConverter::Utf8, all);
            if (!big5.text.isNull() && damageOf(big5.text) < damageOf(utf8.text)) {
                d.format.encoding = Encoding::Big5;
                d.text = std::move(big5.text);
            } else {
                d.text = std::move(utf8.text);
            }
        }
    }

    const bool uniform = normalizeBreaks(d.text, d.format);
    d.lossy = !clean;
    // A single break alone ("\n", "\r\n") is one empty line, which Encode
    // cannot tell from no lines.
    const bool breaksOnly = d.text.isEmpty() && d.format.finalBreak;
    if (!clean || !exact || !uniform || breaksOnly)
        d.original = bytes;
    return d;
}

QByteArray Encode(const QString& text, Format& format)
{
    if (format.encoding == Encoding::Big5) {
        QByteArray out;
        if (text.isEmpty() || encodeLegacy(text, format, out))
            return out;
        format.encoding = Encoding::Utf8;
        format.bom = true;
    }
    const QByteArrayView bom = format.bom ? bomOf(format.encoding) : QByteArrayView();
    if (text.isEmpty())
        return bom.toByteArray();
    if (format.encoding == Encoding::Utf8) {
        QStringEncoder encoder(QStringConverter::Utf8, Flag::Stateless);
        return encodeLines(encoder, bom, text, format);
    }
    return encodeUtf16(text, format);
}

// ---- Files ------------------------------------------------------------------

namespace {

enum class Op { Read, Save };

using Reason = EFileError::Reason;

// Says where a relative path points, so the user can find the file.
QString whereSuffix(const QString& path, const QString& target = {})
{
    QString s;
    if (!target.isEmpty() && target != path)
        s += QStringLiteral("（連結指向「%1」）").arg(target);
    else if (QFileInfo(path).isRelative())
        s += QStringLiteral("（資料夾：%1）").arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    return s;
}

[[noreturn]] void raise(Op op, const QString& path, Reason reason, const QString& why, const QString& target = {})
{
    const QString verb = op == Op::Read ? QStringLiteral("無法讀取") : QStringLiteral("無法儲存");
    const QString msg = verb + QStringLiteral("「%1」：").arg(path) + why + whereSuffix(path, target);
    throw EFileError(msg.toStdString(), reason);
}

}  // namespace

#ifndef Q_OS_WIN

namespace {

Reason reasonOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return Reason::NotFound;
    case EACCES:
    case EPERM: return Reason::AccessDenied;
    case EROFS: return Reason::ReadOnly;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return Reason::DiskFull;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EDEADLK:
    case ENOLCK: return Reason::Locked;
    default: return Reason::Other;
    }
}

QString textOf(Op op, int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return op == Op::Read ? QStringLiteral("找不到這個檔案。") : QStringLiteral("找不到檔案所在的資料夾。");
    case EACCES:
    case EPERM:
        return op == Op::Read ? QStringLiteral("沒有權限讀取這個檔案。")
                              : QStringLiteral("沒有權限寫入這個檔案或它所在的資料夾。");
    case EROFS: return QStringLiteral("檔案所在的磁碟或資料夾是唯讀的。");
    case ENOSPC: return QStringLiteral("磁碟空間不足。");
#ifdef EDQUOT
    case EDQUOT: return QStringLiteral("磁碟空間不足（已達使用配額）。");
#endif
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EDEADLK:
    case ENOLCK: return QStringLiteral("檔案已被鎖定或正被其他程式使用。");
    case EISDIR: return QStringLiteral("這是一個資料夾，不是檔案。");
    case ENAMETOOLONG: return QStringLiteral("檔名或路徑太長。");
    case ELOOP: return QStringLiteral("符號連結的層數太多或連成迴圈。");
    case EFBIG: return QStringLiteral("檔案太大。");
    default:
        // std::error_code's text is thread-safe, unlike strerror().
        return QStringLiteral("%1（錯誤碼 %2）。")
            .arg(QString::fromStdString(std::error_code(err, std::generic_category()).message()))
            .arg(err);
    }
}

[[noreturn]] void raiseErrno(Op op, const QString& path, int err, const QByteArray& target = {})
{
    raise(op, path, reasonOf(err), textOf(op, err), target.isEmpty() ? QString() : QFile::decodeName(target));
}

int openRetrying(const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Follows a chain of symbolic links to the file they name; a relative link is
// taken from its own folder. Returns the path itself if it is no link (or
// does not exist yet).
QByteArray resolveLinks(const QByteArray& path, int& err)
{
    QByteArray cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(cur.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return cur;
        QByteArray buf(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(cur.constData(), buf.data(), size_t(buf.size()));
        if (n < 0) {
            err = errno;
            return {};
        }
        if (n >= buf.size()) {
            err = ENAMETOOLONG;
            return {};
        }
        buf.truncate(n);
        if (buf.startsWith('/')) {
            cur = buf;
        } else {
            const qsizetype slash = cur.lastIndexOf('/');
            cur = slash < 0 ? buf : cur.left(slash + 1) + buf;
        }
    }
    err = ELOOP;
    return {};
}

mode_t currentUmask()
{
#ifdef Q_OS_LINUX
    // Read without changing it: umask() itself is a race with other threads.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return mode_t(mask);
    }
#endif
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool writeAll(int fd, const char* p, qsizetype size)
{
    while (size > 0) {
        const size_t chunk = size_t(qMin<qsizetype>(size, qsizetype(1) << 30));
        const ssize_t n = ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

int fsyncRetrying(int fd)
{
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// ".Note.txt." beside the target, so the rename stays on one file system; the
// name is shortened, at a character boundary, so that six more fit NAME_MAX.
QByteArray tempPrefix(const QByteArray& target)
{
    const qsizetype slash = target.lastIndexOf('/');
    QByteArray base = target.mid(slash + 1);
    constexpr qsizetype kMaxBase = NAME_MAX - 8;
    if (base.size() > kMaxBase) {
        qsizetype cut = kMaxBase;
        while (cut > 0 && (uchar(base.at(cut)) & 0xC0) == 0x80)
            --cut;
        base.truncate(cut);
    }
    return (slash < 0 ? QByteArray() : target.left(slash + 1)) + '.' + base + '.';
}

// A save holds a lock on its temporary until the rename, so a temporary that
// can be locked belongs to no running save. A fresh one may be a save that has
// not taken its lock yet; where locks are not to be had, only age tells.
constexpr time_t kAbandonedAfterSeconds = 10;
constexpr time_t kAbandonedUnlockedAfterSeconds = 60 * 60;

bool isTempSuffix(const char* s)
{
    // What mkstemp puts in place of "XXXXXX".
    for (int i = 0; i < 6; ++i) {
        const char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return s[6] == '\0';
}

// Removes what killed saves of `target` left beside it. Best effort and
// quiet: whatever cannot be judged safely stays.
void removeAbandonedTemps(const QByteArray& target)
{
    const QByteArray prefix = tempPrefix(target);
    const qsizetype slash = prefix.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : prefix.left(slash);
    const QByteArray start = prefix.mid(slash + 1);
    DIR* folder = ::opendir(dir.constData());
    if (!folder)
        return;
    const int dirFd = ::dirfd(folder);
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, start.constData(), size_t(start.size())) != 0 || !isTempSuffix(name + start.size()))
            continue;
        struct stat st;
        // A temporary is a regular file with one name; links and anything
        // else that happens to match are not ours.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
            continue;
        const time_t age = now - st.st_mtime;  // negative for a clock ahead of ours
        if (age < kAbandonedAfterSeconds)
            continue;
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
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

QByteArray ReadFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    int linkErr = 0;
    const QByteArray target = resolveLinks(name, linkErr);
    if (!target.isEmpty())
        removeAbandonedTemps(target);
    const int fd = openRetrying(name.constData(), O_RDONLY);
    if (fd < 0)
        raiseErrno(Op::Read, path, errno);
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        raiseErrno(Op::Read, path, EISDIR);
    }
    QByteArray out;
    // The size is a hint: the file may grow or shrink while we read.
    qsizetype capacity = st.st_size > 0 ? qsizetype(st.st_size) + 1 : 64 * 1024;
    out.resize(capacity);
    qsizetype used = 0;
    for (;;) {
        if (used == out.size())
            out.resize(out.size() * 2);
        const ssize_t n = ::read(fd, out.data() + used, size_t(out.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            raiseErrno(Op::Read, path, err);
        }
        if (n == 0)
            break;
        used += n;
    }
    ::close(fd);  // read-only: nothing to lose
    out.truncate(used);
    out.squeeze();
    return out;
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes)
{
    int err = 0;
    const QByteArray target = resolveLinks(QFile::encodeName(path), err);
    if (target.isEmpty())
        raiseErrno(Op::Save, path, err ? err : ENOENT);
    const QByteArray shownTarget = target == QFile::encodeName(path) ? QByteArray() : target;

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);

    struct stat st;
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        raiseErrno(Op::Save, path, errno, shownTarget);
    if (exists && S_ISDIR(st.st_mode))
        raiseErrno(Op::Save, path, EISDIR, shownTarget);
    if (exists && !S_ISREG(st.st_mode))
        raise(Op::Save, path, Reason::Other, QStringLiteral("這不是一般檔案，無法安全地取代。"),
              QFile::decodeName(shownTarget));

    // Also frees the room they took, which a full disk may need.
    removeAbandonedTemps(target);
    QByteArray temp = tempPrefix(target) + "XXXXXX";
#ifdef __GLIBC__
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
#else
    const int fd = ::mkstemp(temp.data());
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    if (fd < 0)
        raiseErrno(Op::Save, path, errno, shownTarget);
    // Marks the temporary as in use until the rename (removeAbandonedTemps).
    // The lock lives on a second descriptor, so that closing the first one
    // still reports its errors before the rename. Without locks only age
    // protects it.
    const int lockFd = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;

    auto failWith = [&](int e, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temp.constData());
        if (lockFd >= 0)
            ::close(lockFd);
        raiseErrno(Op::Save, path, e, shownTarget);
    };

    if (exists && ::geteuid() == 0) {
        // Root editing a user's note must not hand it to root. Best effort:
        // some file systems have no owners.
        [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    // After fchown, which clears set-id bits. Failure (file systems without
    // modes) only leaves mkstemp's private 0600.
    [[maybe_unused]] const int chmodRc =
        ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~currentUmask()));

    if (!writeAll(fd, bytes.constData(), bytes.size()))
        failWith(errno, true);
    if (fsyncRetrying(fd) != 0)
        failWith(errno, true);
    // After fsync a close error is rare, but NFS reports a full disk only here.
    // On Linux EINTR from close still closes the descriptor.
    if (::close(fd) != 0 && errno != EINTR)
        failWith(errno, false);
    if (::rename(temp.constData(), target.constData()) != 0)
        failWith(errno, false);
    if (lockFd >= 0)
        ::close(lockFd);

    // The rename is durable only once the folder is synced.
    const int dirFd = openRetrying(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        const int rc = fsyncRetrying(dirFd);
        const int e = errno;
        ::close(dirFd);
        // Some file systems cannot sync a folder; that is no failure to report.
        if (rc != 0 && e != EINVAL && e != ENOTSUP && e != EROFS)
            raise(Op::Save, path, reasonOf(e),
                  textOf(Op::Save, e) + QStringLiteral("新內容已寫入，但可能尚未完整存到磁碟。"),
                  QFile::decodeName(shownTarget));
    }
}

#else  // Q_OS_WIN

namespace {

Reason reasonOf(QFileDevice::FileError error)
{
    switch (error) {
    case QFileDevice::PermissionsError: return Reason::AccessDenied;
    case QFileDevice::ResourceError: return Reason::DiskFull;
    default: return Reason::Other;
    }
}

// Qt reports little more than "open failed"; the file's state tells the rest.
// A file locked by another program ends up under Other, with Qt's text.
[[noreturn]] void raiseQt(Op op, const QString& path, const QFileDevice& file)
{
    const QFileInfo info(path);
    Reason reason = reasonOf(file.error());
    QString why;
    if (op == Op::Read && !info.exists()) {
        reason = Reason::NotFound;
        why = QStringLiteral("找不到這個檔案。");
    } else if (op == Op::Save && !info.absoluteDir().exists()) {
        reason = Reason::NotFound;
        why = QStringLiteral("找不到檔案所在的資料夾。");
    } else if (op == Op::Save && info.exists() && !info.isWritable()) {
        reason = Reason::ReadOnly;
        why = QStringLiteral("這個檔案是唯讀的。");
    } else if (reason == Reason::AccessDenied || (op == Op::Read && !info.isReadable())) {
        reason = Reason::AccessDenied;
        why = op == Op::Read ? QStringLiteral("沒有權限讀取這個檔案。")
                             : QStringLiteral("沒有權限寫入這個檔案或它所在的資料夾。");
    } else if (reason == Reason::DiskFull) {
        why = QStringLiteral("磁碟空間不足。");
    } else {
        why = file.errorString() + QStringLiteral("。");
    }
    raise(op, path, reason, why);
}

}  // namespace

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        raiseQt(Op::Read, path, file);
    QByteArray out = file.readAll();
    if (file.error() != QFileDevice::NoError)
        raiseQt(Op::Read, path, file);
    return out;
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        raiseQt(Op::Save, path, file);
    // Qt 6.4's commit() reports success on a full disk unless the buffer has
    // been flushed and checked first. An uncommitted QSaveFile removes its
    // temporary file when destroyed.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError)
        raiseQt(Op::Save, path, file);
    if (!file.commit())
        raiseQt(Op::Save, path, file);
}

#endif  // Q_OS_WIN

}  // namespace textfile
