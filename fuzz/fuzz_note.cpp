// Any bytes as a note file, through the note-file codec: no crash; bytes
// that decode to text without being kept aside encode back to the very same
// bytes; and text that decoded cleanly comes back as the same text from its
// own encoding, so an edited note never turns into another one.

#include "platform/notefile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Hex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    return out;
}

[[noreturn]] void Fail(const char* what, std::string_view in, std::string_view out) {
    std::fprintf(stderr, "note round trip: %s\n  in : %s\n  out: %s\n", what, Hex(in).c_str(), Hex(out).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const notefile::Decoded decoded = notefile::Decode(in);
    if (decoded.lossy && decoded.original.empty()) Fail("damaged bytes were not kept aside", in, {});
    if (!decoded.original.empty() && decoded.original != in) Fail("the bytes kept aside are not the file's", in, decoded.original);
    notefile::Format format = decoded.format;
    const std::string out = notefile::Encode(decoded.text, format);
    if (decoded.original.empty() && out != in) Fail("an unchanged note encodes to other bytes", in, out);
    if (!decoded.lossy) {
        const notefile::Decoded again = notefile::Decode(out);
        if (again.text != decoded.text) Fail("the text does not survive its own encoding", in, out);
    }
    return 0;
}
