// The process asked to end on a POSIX system: logging out or shutting down
// sends SIGTERM, a terminal that closes SIGHUP, Ctrl-C SIGINT. The handler
// only writes the signal's number into a socket pair, which the event loop
// watches; what it means is decided there (platform/shared/process.cpp).

#include "platform/os/system.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);  // a full pipe already has a wake-up in it
    errno = saved;
}

}  // namespace

int sys::TerminationHandle() {
    static const bool installed = [] {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return false;
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &action, nullptr);
        return true;
    }();
    return installed ? signalPipe[0] : -1;
}

sys::Ending sys::TakeTermination() {
    char byte = 0;
    if (signalPipe[0] < 0 || ::read(signalPipe[0], &byte, 1) != 1) return Ending::None;
    return byte == SIGINT ? Ending::Interrupt : Ending::Session;
}
