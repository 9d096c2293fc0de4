/*
 * Turns termination signals into something a loop can poll. The constructor blocks those that are
 * not ignored and opens a signal descriptor on the same set, take() reads that descriptor, and the
 * destructor closes it before restoring the mask.
 */
#include "drive/RecoveryReader/TerminationSignals.h"

#include <cerrno>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cvii::recovery_reader {

TerminationSignals::TerminationSignals()
{
    sigemptyset(&set_);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current{};
        if (::sigaction(signal, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN) { // NOLINT(cppcoreguidelines-pro-type-union-access)
            continue;
        }
        sigaddset(&set_, signal);
    }
    // previous_ receives the caller's mask, which both the failure path below and the destructor
    // restore.
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &set_, &previous_) == 0;
    if (blocked_) {
        fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!fd_.valid()) {
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
            blocked_ = false;
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    fd_.reset();
    if (blocked_) {
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
}

int TerminationSignals::take()
{
    if (taken_ == 0 && fd_.valid()) {
        signalfd_siginfo info{};
        ssize_t got = -1;
        do {
            got = ::read(fd_.get(), &info, sizeof info);
        } while (got < 0 && errno == EINTR);
        // With nothing pending the non-blocking read fails with EAGAIN, so taken_ stays 0 and the
        // next call reads again.
        if (got == static_cast<ssize_t>(sizeof info)) {
            taken_ = static_cast<int>(info.ssi_signo);
        }
    }
    return taken_;
}

} // namespace cvii::recovery_reader
