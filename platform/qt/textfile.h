#pragma once
// A note file's bytes <-> its lines, and the safe way to put them on disk.
// Internal to the Qt layer; the forms never see these types.

#include <QByteArray>
#include <QString>

namespace textfile {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Big5 };

struct Format {
    Encoding encoding = Encoding::Utf8;
    bool bom = false;  // only meaningful for the UTF encodings
#ifdef Q_OS_WIN
    bool crlf = true;
#else
    bool crlf = false;
#endif
    bool finalBreak = false;  // the file ended with a line break
};

struct Decoded {
    QString text;  // the lines joined by '\n', no final break; empty text = no lines
    Format format;
    bool lossy = false;  // some bytes were not valid text and show as U+FFFD
    // Set only when Encode(text, format) would not give back the file's bytes
    // (mixed or lone-CR breaks, invalid bytes, a file of breaks alone...):
    // an unchanged note is written back as these exact bytes.
    QByteArray original;
};

// A byte-order mark decides; otherwise strict UTF-8, then Big5 (Microsoft's
// table). If neither is clean, whichever shows fewer U+FFFD, marked lossy.
Decoded Decode(const QByteArray& bytes);

// Encodes the lines in `format`. If Big5 cannot hold a character of the text,
// switches `format` to UTF-8 with a byte-order mark rather than write a
// substitute.
QByteArray Encode(const QString& text, Format& format);

// Reads the whole file. Throws EFileError (platform/sysutils.h) on failure.
// Like a save, it first removes the temporaries that killed saves of this
// file left beside it (".Note.txt.XXXXXX", unlocked and idle for seconds).
QByteArray ReadFile(const QString& path);

// Atomic, durable replace; a symbolic link stays and its target is replaced.
// Throws EFileError on failure, leaving the old file's bytes and no temporary
// file. The one exception: if syncing the folder fails after the rename, the
// new bytes are in place but may not survive a crash, and that is reported.
void WriteFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace textfile
