// Any bytes as a note file, and any text as a note, through the note-file
// codec: no crash; bytes that decode to text without being kept aside encode
// back to the very same bytes; and whatever a save writes, in whatever form
// it started, loads back as the text's saved form (SavedForm), without damage.

#include "platform/notefile.h"

#include <algorithm>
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

std::string Hex(std::u16string_view text) {
    std::string out;
    char buf[8];
    for (char16_t c : text) {
        std::snprintf(buf, sizeof buf, "%04x ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

[[noreturn]] void Fail(const char* what, std::string_view in, std::string_view out) {
    std::fprintf(stderr, "note round trip: %s\n  in : %s\n  out: %s\n", what, Hex(in).c_str(), Hex(out).c_str());
    std::abort();
}

// Every form a note can start a save in.
notefile::Format FormOf(unsigned pick) {
    notefile::Format f;
    const notefile::Encoding encodings[] = {notefile::Encoding::Utf8, notefile::Encoding::Utf16LE,
                                            notefile::Encoding::Utf16BE, notefile::Encoding::Big5};
    f.encoding = encodings[pick & 3];
    f.bom = pick & 4;
    f.crlf = pick & 8;
    f.finalBreak = pick & 16;
    return f;
}

// What is saved of `text` from `start` loads back as its saved form, and in
// the form the save says it wrote.
void SavesAndLoadsBack(std::u16string_view text, const notefile::Format& start, std::string_view in) {
    notefile::Format format = start;
    const std::string out = notefile::Encode(text, format);
    const notefile::Decoded back = notefile::Decode(out);
    if (back.lossy) Fail("what a save wrote loads with damage", in, out);
    if (back.text != notefile::SavedForm(text)) {
        std::fprintf(stderr, "  text: %s\n  back: %s\n", Hex(text).c_str(), Hex(back.text).c_str());
        Fail("the text does not survive its own encoding", in, out);
    }
    const bool ascii = std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool sameEncoding = back.format.encoding == format.encoding ||
                              (ascii && format.encoding == notefile::Encoding::Big5) || out.empty();
    if (!sameEncoding) Fail("the file is read in another encoding than it was written in", in, out);
    const notefile::Detection found = notefile::Detect(out);
    if (!found.clean) Fail("the detection finds damage in what a save wrote", in, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    // The bytes as a file.
    const notefile::Decoded decoded = notefile::Decode(in);
    if (decoded.lossy && decoded.original.empty()) Fail("damaged bytes were not kept aside", in, {});
    if (!decoded.original.empty() && decoded.original != in) Fail("the bytes kept aside are not the file's", in, decoded.original);
    const notefile::Detection whole = notefile::Detect(in);
    if (whole.clean == decoded.lossy) Fail("the detection and the decoder disagree on damage", in, {});
    if (whole.clean) {
        using R = notefile::Reading;
        const notefile::Encoding e = decoded.format.encoding;
        const bool same = whole.reading == R::Utf8     ? e == notefile::Encoding::Utf8 && !decoded.format.bom
                          : whole.reading == R::Utf8Bom ? e == notefile::Encoding::Utf8 && decoded.format.bom
                          : whole.reading == R::Big5    ? e == notefile::Encoding::Big5
                          : whole.reading == R::Utf16LE || whole.reading == R::Utf16LEBom
                              ? e == notefile::Encoding::Utf16LE && decoded.format.bom == (whole.reading == R::Utf16LEBom)
                              : e == notefile::Encoding::Utf16BE && decoded.format.bom == (whole.reading == R::Utf16BEBom);
        if (!same) Fail("the decoder reads the bytes in another form than the detection chose", in, {});
    }
    // The detection fed in pieces cut anywhere (as a save feeds it) gives
    // what it gives for the bytes at once.
    notefile::Detector pieces(whole.zeroBytes);
    std::uint32_t cut = static_cast<std::uint32_t>(size) * 2654435761u + (size ? data[0] : 0);
    for (std::size_t at = 0; at < size;) {
        cut = cut * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(1 + (cut >> 16) % 9, size - at);
        pieces.Feed(in.substr(at, length));
        at += length;
    }
    const notefile::Detection fed = pieces.Finish();
    if (fed.reading != whole.reading || fed.clean != whole.clean || fed.ascii != whole.ascii ||
        fed.zeroBytes != whole.zeroBytes || fed.big5Candidate != whole.big5Candidate)
        Fail("the detection fed in pieces decides otherwise", in, {});
    notefile::Format format = decoded.format;
    const std::string out = notefile::Encode(decoded.text, format);
    if (decoded.original.empty() && out != in) Fail("an unchanged note encodes to other bytes", in, out);
    // Edited, the note is saved from its own form.
    SavesAndLoadsBack(decoded.text, decoded.format, in);
    // The same bytes as a text of any UTF-16 units (lone surrogates, U+0000,
    // CR, U+FEFF...), pasted into a note of the form the first byte picks.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    SavesAndLoadsBack(text, FormOf(size ? data[0] : 0), in);
    return 0;
}
