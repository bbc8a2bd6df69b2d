/*
 * The handler does nothing but store the signal's number, which the run polls through StopSignal;
 * a later signal replaces an earlier one.
 */
#include "kstimp/import_signals.h"

#include <signal.h>

#include <initializer_list>

namespace kstimp {

namespace {

volatile sig_atomic_t stopSignal = 0;

void NoteSignal(int signal) { stopSignal = signal; }

}   // namespace

void InstallSignalHandlers() {
    struct sigaction noted {};
    // Without SA_RESTART in sa_flags, a blocked system call can fail with EINTR.
    noted.sa_handler = NoteSignal;
    sigemptyset(&noted.sa_mask);
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
        ::sigaction(signal, &noted, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

int StopSignal() { return stopSignal; }

void NoteStop(int signal) { stopSignal = signal; }

}   // namespace kstimp
