/*
 * Opens a pseudo-terminal pair and keeps both ends until destruction. The master is non-blocking,
 * so drain() returns what is waiting instead of blocking for more.
 */
#include "LumorraPlatform/testing/system/PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace lumorra::testing {

PseudoTerminal::PseudoTerminal() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = name;
    struct ::stat status {};
    ::fstat(slave, &status);
    // st_rdev identifies the terminal itself; st_dev would identify the file system holding its
    // node.
    device = status.st_rdev;
}

PseudoTerminal::~PseudoTerminal() {
    ::close(slave);
    ::close(master);
}

std::string PseudoTerminal::drain() const {
    std::string bytes;
    char buffer[4096];
    // Nothing waiting makes read fail, which ends the loop.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace lumorra::testing
