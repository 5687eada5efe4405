#pragma once
// A note file's bytes and the text they stand for, and the safe way to put
// them on disk. Shared by every window system; the forms never see it.

#include "sysutils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    bool lossy = false;      // some bytes were not valid text and show as U+FFFD
    bool zeroBytes = false;  // the file has zero bytes (which are no text)
    // Set only when Encode(text, format) would not give back the file's bytes
    // (mixed or lone-CR breaks, invalid bytes, a file of breaks alone...):
    // an unchanged note is written back as these exact bytes.
    std::string original;
    std::uint64_t textHash = 0;   // Hash(text)
    std::uint64_t bytesHash = 0;  // Hash of the file's bytes
};

// How the load reads a file's bytes: the form its detection chooses, and
// whether they then read without damage. Decode asks it of a file's bytes,
// and a save of the bytes it writes, fed to the same detection a piece at a
// time as they go out.
enum class Reading { Utf8Bom, Utf16LEBom, Utf16BEBom, Utf16LE, Utf16BE, Utf8, Big5, Damaged };
struct Detection {
    Reading reading = Reading::Utf8;
    bool clean = true;       // the chosen form reads every byte as text
    bool ascii = true;       // no byte above 0x7F
    bool zeroBytes = false;
    bool big5Candidate = false;  // Damaged: Big5 competes with UTF-8 for the fewer marks
};
// A byte-order mark decides; otherwise UTF-16 where its zero bytes leave no
// doubt (notecodec.cpp says when), then strict UTF-8, then Big5 (Microsoft's
// code page 950). If neither is clean, Damaged.
Detection Detect(std::string_view bytes);

// The same detection, fed the bytes a piece at a time, cut anywhere: Finish
// gives what Detect gives for all of them.
class Detector {
public:
    // `utf16`: gather what UTF-16 without a mark takes (Detect does where
    // the bytes have zeros, a save where it writes that form). Without it,
    // zero bytes without a UTF-16 mark leave the detection undecided: Damaged.
    explicit Detector(bool utf16) : utf16_(utf16) {}
    void Feed(std::string_view piece);
    Detection Finish() const;

private:
    struct Order {  // UTF-16 in one byte order
        bool allLatin = true;
        std::uint64_t breaks = 0;  // CRLF counts once
        bool pendingCr = false;
        bool pendingHigh = false;
        bool strictClean = true;  // what UTF-16 without a mark takes
        bool pairsClean = true;   // what its decoder finds clean: pairs whole, no U+0000
    };
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);

    bool Utf16Mark() const;
    bool ValidUtf8() const;
    std::uint64_t ValidEnd() const;
    void Utf8(const unsigned char* q, std::size_t n);
    bool TruncatedUtf8() const;
    void Big5(const unsigned char* q, std::size_t n);
    void Pair(unsigned char lead, unsigned char trail);
    void CheckPairs() const;
    bool Big5Clean() const;
    void Utf16(const unsigned char* q, std::size_t n);
    bool Quiet() const;
    void Unit(unsigned char b0, unsigned char b1);
    int Utf16Order(bool validUtf8) const;

    bool utf16_;
    std::uint64_t size_ = 0;
    unsigned char head_[3] = {};
    std::size_t headSize_ = 0;
    unsigned char tail_[3] = {};
    bool zero_ = false;
    // UTF-8
    std::uint64_t validEnd_ = kNone;  // set once a sequence failed
    std::uint64_t firstNonAscii_ = kNone;
    std::uint64_t seqStart_ = 0;
    int need_ = 0;  // continuation bytes still to come
    unsigned char lo_ = 0x80, hi_ = 0xBF;
    // Big5: pairs not yet looked up in the code page's table
    mutable bool big5Clean_ = true;
    int big5Lead_ = -1;
    mutable std::vector<std::uint16_t> pairs_;
    mutable const void* big5Table_ = nullptr;  // once looked at, every pair is looked up at once
    // UTF-16
    int carry_ = -1;
    bool zeroUnit_ = false;
    Order order_[2];
};

// The file's text as Detect reads it; if neither UTF-8 nor Big5 is clean,
// whichever shows fewer U+FFFD, marked lossy. Each maximal run of bytes that
// is no character shows as one U+FFFD; so does each run of zero bytes
// (U+0000 is no text).
Decoded Decode(std::string_view bytes);

// What a save of `text` in `format` writes, as bytes; the form it ends up in
// is put back into `format`. The same encoder and the same check as
// SaveText (below), into memory.
std::string Encode(std::u16string_view text, Format& format);

// What any note text is saved as, so that it loads back as exactly that: a
// line break for each '\n', CR LF and lone CR; U+FFFD for U+0000 and for
// half of a surrogate pair, which no file holds as text.
std::u16string SavedForm(std::u16string_view text);

// UTF-8 and UTF-16 for the layer's own strings. Whatever is no character
// becomes U+FFFD; a leading U+FEFF is kept as text.
std::u16string Utf16Of(std::string_view utf8);
std::string Utf8Of(std::u16string_view utf16);

// A fast 64-bit hash that tells texts and files apart within the process
// (it never leaves it). Hasher takes the bytes in pieces of any size and
// gives what Hash gives for all of them at once.
class Hasher {
public:
    void Add(const void* data, std::size_t size);
    std::uint64_t Value() const;

private:
    void Block(const unsigned char* p);
    std::uint64_t lane_[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9ce484222325cbf2ull,
                              0x2325cbf29ce48422ull};
    unsigned char pending_[64];
    std::size_t pendingSize_ = 0;
    std::uint64_t size_ = 0;
};
std::uint64_t Hash(std::string_view bytes);
std::uint64_t Hash(std::u16string_view text);

// ---- Saving -------------------------------------------------------------------

// Where a save puts the bytes of the file it is making, piece by piece.
class Sink {
public:
    virtual void Put(std::string_view bytes) = 0;  // throws EFileError

protected:
    ~Sink() = default;
};

struct Saved {
    Format format;  // the form the file now has
    std::uint64_t size = 0;
    std::uint64_t bytesHash = 0;  // Hash of the bytes written
    std::uint64_t textHash = 0;   // Hash(text)
};

// Saves `text` over `path` in `format` where that form loads back as the
// same text (SavedForm), else in one that does: UTF-16 with its mark, or
// UTF-8 with a mark. Encodes a piece at a time into a small buffer, and
// checks the bytes written, each piece as it goes out, with the load's own
// detection before they replace the file. A text whose file would be larger than kMaxNoteBytes is
// refused (Problem::TooLarge). Throws EFileError, leaving the file as it was.
Saved SaveText(const String& path, std::u16string_view text, Format format);

// ---- What each operating system provides (platform/os/NAME/) -------------------

// A note file's bytes as a load reads them: mapped from the system's cache
// of the file where the system can, else read into memory.
class FileBytes {
public:
    // What a system's mapping tells: whether the file is still as it was
    // mapped. A mapping shows the file as it is now, so a change while it is
    // read can mix old and new bytes, and what another program cut off the
    // end reads as zero bytes.
    struct Source {
        virtual ~Source() = default;
        virtual bool Changed() const = 0;
    };

    FileBytes() = default;
    explicit FileBytes(std::string bytes) : owned_(std::move(bytes)), view_(owned_) {}
    FileBytes(std::string_view view, std::unique_ptr<Source> source) : view_(view), source_(std::move(source)) {}
    FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }
    FileBytes& operator=(FileBytes&& other) noexcept {
        const bool owned = !other.source_;
        owned_ = std::move(other.owned_);
        source_ = std::move(other.source_);
        view_ = owned ? std::string_view(owned_) : other.view_;
        other.owned_.clear();
        other.view_ = {};
        return *this;
    }

    std::string_view View() const { return view_; }
    // Whether what View() showed may not have been the file's bytes; asked
    // after the last look at them.
    bool Changed() const { return source_ && source_->Changed(); }

private:
    std::string owned_;
    std::string_view view_;
    std::unique_ptr<Source> source_;
};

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
// The same, mapped where the system can and the file is big enough to gain
// by it (`map`); ReadFile's bytes otherwise.
FileBytes ReadNote(const String& path, bool map = true);

// Atomic, durable replace; a symbolic link stays and its target is replaced.
// Throws EFileError on failure, leaving the old file's bytes and no temporary
// file. The one exception: if making the rename durable fails after it was
// done, the new bytes are in place but may not survive a crash, and that is
// reported.
void WriteFileAtomically(const String& path, std::string_view bytes);
// The same with bytes made as they are written: `write` puts the whole file
// into the sink and returns true, or returns false to start it over from
// nothing (in another form).
void WriteFileAtomically(const String& path, const std::function<bool(Sink&)>& write);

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
// Raise for a system call that failed with the system's error `code`, which
// `problem` names in the user's terms; a code with no such name
// (Problem::Other) is given by its number.
[[noreturn]] void RaiseSystemError(Op op, const String& path, Problem problem, long long code,
                                   const String& target = {});

// Problem::TooLarge for a file of `size` bytes, with the size and the limit.
[[noreturn]] void RaiseTooLarge(const String& path, std::uint64_t size);
// Problem::TooLarge for a note that would be saved as `size` bytes: by how
// much it is over the limit, and that the text stays in the note.
[[noreturn]] void RaiseTooLargeToSave(const String& path, std::uint64_t size);

// A size for people: "3.5 MB", "100 GB" (units of 1024).
String SizeText(std::uint64_t bytes);

}  // namespace notefile
