#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace lumorra::testing {

// What the pipe holds now, without waiting.
inline std::string availableInPipe(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) return text;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace lumorra::testing
