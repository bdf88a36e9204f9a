#pragma once

#include <sys/types.h>

#include <string>

namespace lumorra::testing {

// A fresh pseudo-terminal pair, both ends open for the test's life; throws when none can be had.
struct PseudoTerminal {
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // What was written to the device and not read yet, without waiting.
    std::string drain() const;

    int master = -1;  // non-blocking
    int slave = -1;
    std::string path;  // "/dev/pts/<n>"
    dev_t device = 0;
};

}  // namespace lumorra::testing
