#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lumorra::mackit {

// The terminal host's standard input: request lines, each strict JSON and at most maxLineBytes before
// its newline. A bad or long line is not skipped: it ends the input, as a refused offer, a read error
// or end of file do.
class MacTerminalHostRequestReader {
public:
    MacTerminalHostRequestReader() = delete;

    static constexpr std::size_t maxLineBytes = 65536;
    static constexpr std::size_t readChunkBytes = 4096;

    // Reads `fd` (blocking) and hands each complete line to `offer`; returns when the input ends, and
    // at once when `offer` answers false (its queue is full).
    static void read(int fd, const std::function<bool(std::string line)>& offer);
};

}  // namespace lumorra::mackit
