#pragma once
// A file's bytes mapped read-only from the system's cache of it. Another
// program may cut the file short while it is mapped, and touching a page
// past its new end would raise SIGBUS: here such a page reads as zeros
// instead, and the mapping says it was cut.

#include <cstddef>
#include <memory>
#include <string_view>

namespace notefile {

class Mapped {
public:
    // The first `size` bytes of the open file `fd`, read in already; null
    // where the system will not map them.
    static std::unique_ptr<Mapped> Map(int fd, std::size_t size);
    ~Mapped();
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    std::string_view View() const { return {data_, size_}; }
    // Whether a page had to read as zeros: the file was cut short.
    bool Cut() const;

private:
    Mapped(const char* data, std::size_t size, int slot) : data_(data), size_(size), slot_(slot) {}
    const char* data_;
    std::size_t size_;
    int slot_;
};

}  // namespace notefile
