// The reminders' clock on Linux: CLOCK_BOOTTIME, which keeps counting while
// the machine sleeps, and a timerfd on it for the earliest deadline. A
// reminder due during sleep fires right at resume, and an idle program is
// woken only when something falls due.

#include "platform/os/system.h"

#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace {

clockid_t TimerClock() {
    static const clockid_t clock = [] {
        timespec ts{};
        return clock_gettime(CLOCK_BOOTTIME, &ts) == 0 ? CLOCK_BOOTTIME : CLOCK_MONOTONIC;
    }();
    return clock;
}

}  // namespace

long long sys::ClockNow() {
    timespec ts{};
    clock_gettime(TimerClock(), &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int sys::AlarmHandle() {
    static const int fd = timerfd_create(TimerClock(), TFD_NONBLOCK | TFD_CLOEXEC);
    return fd;
}

void sys::ArmAlarm(long long deadline) {
    const int fd = AlarmHandle();
    if (fd < 0) return;
    itimerspec when{};  // all zero: disarmed
    if (deadline >= 0) {
        // Absolute, on the same clock: a deadline already past fires at once.
        const long long at = std::max(1LL, deadline);
        when.it_value.tv_sec = static_cast<time_t>(at / 1000000000LL);
        when.it_value.tv_nsec = static_cast<long>(at % 1000000000LL);
    }
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void sys::AcknowledgeAlarm() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] auto n = ::read(AlarmHandle(), &expirations, sizeof expirations);
}
