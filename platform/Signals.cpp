#include "platform/Signals.h"

#include <signal.h>

#include <mutex>

namespace {

// Ignores `signal` unless the program chose an action for it already.
void IgnoreIfDefault(int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(signal, &ignore, nullptr);
}

}  // namespace

void KeepFileSignalsHarmless() {
    // Ignored dispositions survive exec; RunProcess gives its children the defaults back.
    static std::once_flag once;
    std::call_once(once, [] {
        IgnoreIfDefault(SIGIO);
        IgnoreIfDefault(SIGPIPE);
        IgnoreIfDefault(SIGXFSZ);
    });
}
