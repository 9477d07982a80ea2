/*
 * Carries a process signal out of its asynchronous handler into the Qt event loop: the handler
 * writes one byte to a socket pair, and a notifier on the read end wakes readSignal, which drains
 * the bytes and emits them. The descriptors and previous handlers are globals because a C handler
 * receives no object pointer. Setup stores the write end before installing the handlers; teardown
 * restores the handlers before closing it.
 */
#include "engine/interruption.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace halvex {

namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

// The write end the handler uses (-1: no object installed). Written only outside the handler, before
// the handlers are set and after they are restored.
std::atomic<int> gWriteFd{-1};
int gReadFd = -1;
std::array<struct sigaction, kSignals.size()> gPrevious{};

extern "C" void onSignal(int number) {
    // write may change errno, and the interrupted code may be about to test it.
    const int saved = errno;
    const int fd = gWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full socket means signals are already waiting to be read: dropping one loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

Interruption::Interruption(QObject* parent) : QObject(parent) {
    if (gWriteFd.load() >= 0) return;
    int fds[2];
    // Non-blocking on both ends: the handler cannot hang on a full socket, and readSignal's loop
    // ends once no byte is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
    gReadFd = fds[0];
    gWriteFd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
    notifier_ = new QSocketNotifier(gReadFd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Interruption::readSignal);
    installed_ = true;
}

Interruption::~Interruption() {
    if (!installed_) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    // Deleted while its descriptor is still open, so the notifier does not watch a closed or
    // reused number.
    delete notifier_;
    const int writeFd = gWriteFd.exchange(-1);
    ::close(writeFd);
    ::close(gReadFd);
    gReadFd = -1;
}

std::string Interruption::signalName(int number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(number);
    }
}

void Interruption::readSignal() {
    unsigned char byte = 0;
    while (::read(gReadFd, &byte, 1) == 1) {
        if (!signal_) signal_ = byte;
        Q_EMIT interrupted(byte);
    }
}

}  // namespace halvex
