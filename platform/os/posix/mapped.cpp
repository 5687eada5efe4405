// Mapped note files, and the SIGBUS handler that keeps a file cut short
// meanwhile from ending the program.

#include "mapped.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace notefile {

namespace {

// The mappings open at a time: the note's own load, a read-ahead's, a check
// for another program's change. A mapping that finds no slot is not made
// (the file is read instead).
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> begin{0}, end{0};  // whole pages
    std::atomic<bool> cut{false};
};
constexpr int kSlots = 8;
Slot slots[kSlots];
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

struct sigaction previous {};
std::uintptr_t pageSize = 4096;

void OnBus(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& s : slots) {
        const std::uintptr_t begin = s.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = s.end.load(std::memory_order_acquire);
        if (!begin || at < begin || at >= end) continue;
        // Zero pages in place of what was cut off, to the mapping's end: the
        // access that faulted goes on, and the owner learns of it before it
        // uses what it read. The system call itself, as a handler may make it.
        const std::uintptr_t page = at & ~(pageSize - 1);
        const long made = ::syscall(SYS_mmap, page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (made == -1) break;
        s.cut.store(true, std::memory_order_release);
        return;
    }
    // Not a mapping of ours: what would have happened without this handler.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) return previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        return previous.sa_handler(sig);
    }
    // The fault repeats and ends the process as it would have.
    ::sigaction(SIGBUS, &previous, nullptr);
}

bool InstallHandler() {
    pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = &OnBus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous) == 0;
}

}  // namespace

std::unique_ptr<Mapped> Mapped::Map(int fd, std::size_t size) {
    static const bool handled = InstallHandler();
    if (!handled || size == 0) return nullptr;
    int slot = 0;
    for (bool free = false; slot < kSlots; ++slot, free = false)
        if (slots[slot].used.compare_exchange_strong(free, true)) break;
    if (slot == kSlots) return nullptr;
    // Read in at once: faulting the pages in one by one costs more.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) {
        slots[slot].used.store(false);
        return nullptr;
    }
    Slot& s = slots[slot];
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    s.cut.store(false);
    s.end.store(begin + ((size + pageSize - 1) & ~(pageSize - 1)), std::memory_order_release);
    s.begin.store(begin, std::memory_order_release);
    return std::unique_ptr<Mapped>(new Mapped(static_cast<const char*>(data), size, slot));
}

Mapped::~Mapped() {
    Slot& s = slots[slot_];
    s.begin.store(0, std::memory_order_release);
    s.end.store(0, std::memory_order_release);
    ::munmap(const_cast<char*>(data_), size_);
    s.cut.store(false);
    s.used.store(false, std::memory_order_release);
}

bool Mapped::Cut() const { return slots[slot_].cut.load(std::memory_order_acquire); }

}  // namespace notefile
