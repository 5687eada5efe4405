// The reminders' clock on Windows: the interrupt time, which counts the time
// the machine sleeps (Windows 10 and later; GetTickCount64 counts it too, in
// milliseconds, on older systems). No alarm of the system's: the window
// system's timer wakes the reminders, and its resume message after sleep.

#include "platform/os/system.h"

#include <windows.h>

namespace {

// 100-ns units.
using InterruptTimeFn = void(WINAPI*)(PULONGLONG);

InterruptTimeFn InterruptTime() {
    static const InterruptTimeFn fn = [] {
        HMODULE kernel = GetModuleHandleW(L"kernelbase.dll");
        if (!kernel) kernel = LoadLibraryW(L"kernelbase.dll");
        return kernel ? reinterpret_cast<InterruptTimeFn>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "QueryInterruptTime")))
                      : nullptr;
    }();
    return fn;
}

}  // namespace

long long sys::ClockNow() {
    if (InterruptTimeFn fn = InterruptTime()) {
        ULONGLONG t = 0;
        fn(&t);
        return static_cast<long long>(t) * 100LL;
    }
    return static_cast<long long>(GetTickCount64()) * 1000000LL;
}

int sys::AlarmHandle() { return -1; }
void sys::ArmAlarm(long long) {}
void sys::AcknowledgeAlarm() {}
