#pragma once
// The run-time basics the forms rely on: text, the exception classes, the
// untyped pointer list and the integer conversion. No window system shows
// here.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// Text is UTF-8 throughout the layer's interface.
using String = std::string;
// The Windows integer types, declared as <windows.h> declares them, so that
// both may be included together.
using WORD = unsigned short;
#ifdef _WIN32
using DWORD = unsigned long;
#else
using DWORD = std::uint32_t;
#endif
static_assert(sizeof(WORD) == 2 && sizeof(DWORD) == 4);
using Byte = std::uint8_t;

class TObject {
public:
    virtual ~TObject() = default;
    // Destroys the object. Components leave their owner first; a component
    // destroyed from inside one of its own handlers is released once that
    // handler has returned (see TComponent::Free).
    virtual void Free();
};

class Exception {
public:
    explicit Exception(String message) : message_(std::move(message)) {}
    virtual ~Exception() = default;
    const String& Message() const { return message_; }

private:
    String message_;
};

// Raised by StrToInt for a text that is not a 32-bit integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Raised when reading or writing a file fails; the message names the file
// and the system's reason in the user's terms.
class EFileError : public Exception {
public:
    // NotAFile: a folder, FIFO or device where the file should be. Damaged:
    // read, but some bytes are not text.
    enum class Reason { NotFound, AccessDenied, ReadOnly, DiskFull, Locked, Other, NotAFile, Damaged };
    EFileError(String message, Reason reason) : Exception(std::move(message)), reason_(reason) {}
    Reason GetReason() const { return reason_; }

private:
    Reason reason_;
};

// An optionally signed decimal integer with optional surrounding blanks;
// full-width digits and signs count as their ASCII forms. Anything else,
// the empty text and values outside 32 bits raise EConvertError.
int StrToInt(const String& text);

// The process's working directory, where relative file names resolve.
String GetCurrentDir();

// Whether something other than a folder is there under that name (a link
// counts by what it leads to).
bool FileExists(const String& fileName);

// A list of untyped pointers that refers to objects without owning them.
class TList : public TObject {
public:
    int Add(void* item);
    // Removes the first occurrence; returns its former index, or -1.
    int Remove(void* item);
    int GetCount() const { return static_cast<int>(items_.size()); }
    void* Get(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    int IndexOf(void* item) const;

private:
    // Reminders leave mostly from the front, in the order they were armed.
    std::deque<void*> items_;
};
