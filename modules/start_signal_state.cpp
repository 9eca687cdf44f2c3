// The signal state a run sets for itself at its start.
#include "modules/start_signal_state.h"

#include <signal.h>

#include <initializer_list>

#include "modules/run_pause.h"
#include "modules/termination_deadline.h"

namespace kelvomar {
namespace module {
namespace start_signal_state {

void set() noexcept
{
    sigset_t relied_on;
    sigemptyset(&relied_on);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGSEGV, SIGPIPE}) {
        sigaddset(&relied_on, signal);
    }
    sigaddset(&relied_on, run_pause::hold_signal());
    sigaddset(&relied_on, termination_deadline::deadline_signal());
    ::pthread_sigmask(SIG_UNBLOCK, &relied_on, nullptr);

    // No SA_NOCLDWAIT either: every ended child waits to be collected.
    struct sigaction child {};
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    child.sa_flags = 0;
    ::sigaction(SIGCHLD, &child, nullptr);
}

}  // namespace start_signal_state
}  // namespace module
}  // namespace kelvomar
