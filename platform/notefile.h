#pragma once
// A note file's bytes and the text they stand for, and the safe way to put
// them on disk. Shared by every window system; the forms never see it.

#include "sysutils.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace notefile {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Big5 };

// The line breaks a new file gets: the system's own.
extern const bool kNewFileCrlf;

struct Format {
    Encoding encoding = Encoding::Utf8;
    bool bom = false;  // only meaningful for the UTF encodings
    bool crlf = kNewFileCrlf;
    bool finalBreak = false;  // the file ended with a line break
};

struct Decoded {
    std::u16string text;  // the lines joined by '\n', no final break; empty text = no lines
    Format format;
    bool lossy = false;  // some bytes were not valid text and show as U+FFFD
    // Set only when Encode(text, format) would not give back the file's bytes
    // (mixed or lone-CR breaks, invalid bytes, a file of breaks alone...):
    // an unchanged note is written back as these exact bytes.
    std::string original;
};

// A byte-order mark decides; otherwise UTF-16 where its zero bytes leave no
// doubt (notecodec.cpp says when), then strict UTF-8, then Big5 (Microsoft's
// code page 950). If neither is clean, whichever shows fewer U+FFFD, marked
// lossy. Each maximal run of bytes that is no character shows as one U+FFFD;
// so does each run of zero bytes (U+0000 is no text).
Decoded Decode(std::string_view bytes);

// Encodes the lines in `format`. If Big5 cannot hold a character of the text,
// switches `format` to UTF-8 with a byte-order mark rather than write a
// substitute.
std::string Encode(std::u16string_view text, Format& format);

// UTF-8 and UTF-16 for the layer's own strings. Whatever is no character
// becomes U+FFFD; a leading U+FEFF is kept as text.
std::u16string Utf16Of(std::string_view utf8);
std::string Utf8Of(std::u16string_view utf16);

// ---- What each system provides --------------------------------------------

// Optional: a system that fills a big fresh buffer faster when told before
// it is first touched (huge pages) sets this at start; the codec tells it of
// its output. Null where there is nothing to gain.
extern void (*AdviseBigBuffer)(void* data, std::size_t bytes);

// Optional: a note file read and decoded ahead, while the window system
// starts (StartReadAhead, where a system has it). Hands over what was read
// of `path`, once, if that is the file read ahead and it still is as it was
// then (the same file, size and times); false otherwise, and then the caller
// reads the file itself. Null where nothing is read ahead.
extern bool (*TakeReadAhead)(const String& path, std::string& bytes, Decoded& decoded);

// The size of a regular file in bytes; -1 when it is gone or is no regular file.
long long FileSize(const String& path);

// The largest note file read: a sticky note of 64 MiB (some 30 million
// characters) already takes the editor about ten seconds and 650 MB to hold;
// a larger file is no note, and reading it could exhaust the memory.
constexpr std::uint64_t kMaxNoteBytes = std::uint64_t(64) << 20;

// Reads the whole file, which must be a regular file of at most
// kMaxNoteBytes (judged from its size before reading; Problem::TooLarge
// otherwise). Never waits on what is no regular file (a FIFO, a device): it is
// refused as Problem::NotRegularFile. Throws EFileError on failure.
std::string ReadFile(const String& path);

// Starts reading and decoding `path` on a thread of its own, for the first
// load of it to take (TakeReadAhead). Whatever goes wrong there is dropped:
// the load then reads the file itself and reports it as usual. POSIX only.
void StartReadAhead(const String& path);
// Waits for a read-ahead that nothing took and drops it; called before the
// process ends, while what the reader uses still exists.
void StopReadAhead();

// Atomic, durable replace; a symbolic link stays and its target is replaced.
// Throws EFileError on failure, leaving the old file's bytes and no temporary
// file. The one exception: if making the rename durable fails after it was
// done, the new bytes are in place but may not survive a crash, and that is
// reported.
void WriteFileAtomically(const String& path, std::string_view bytes);

// Code page 950 as the system converts it: the character of each lead and
// trail byte pair, 0 where the pair stands for none. Lead bytes run from
// 0x81 to 0xFE, trail bytes from 0x40 to 0x7E and 0xA1 to 0xFE.
struct Cp950Pairs {
    static constexpr int kLeads = 0xFE - 0x81 + 1;
    static constexpr int kTrails = (0x7E - 0x40 + 1) + (0xFE - 0xA1 + 1);
    char16_t pair[kLeads][kTrails];
};
void FillCp950(Cp950Pairs& table);

// ---- Failure reports --------------------------------------------------------

enum class Op { Read, Save };

// What went wrong, in the terms the message table speaks.
enum class Problem {
    NotFound,        // the file (read) or its folder (save) does not exist
    AccessDenied,
    ReadOnlyFile,
    ReadOnlyDisk,
    DiskFull,
    QuotaFull,
    Locked,
    IsFolder,
    NotRegularFile,
    NameTooLong,
    LinkLoop,
    TooLarge,
    OutOfMemory,
    OtherOwner,      // save: replacing it would hand another user's file to this one
    ChangedOnDisk,   // save: another program changed the file; an untouched note does not undo that
    NotDurable,      // saved, but the system could not promise it survives a crash
    Other,           // the system's own text follows
};

// Throws the EFileError for `problem`: the verb, the file, the reason in the
// user's terms and where the file is. `systemText` completes Problem::Other;
// `target` is where a symbolic link led.
[[noreturn]] void Raise(Op op, const String& path, Problem problem, const String& systemText = {},
                        const String& target = {});

// Problem::TooLarge for a file of `size` bytes, with the size and the limit.
[[noreturn]] void RaiseTooLarge(const String& path, std::uint64_t size);

// A size for people: "3.5 MB", "100 GB" (units of 1024).
String SizeText(std::uint64_t bytes);

}  // namespace notefile
