#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The one lock that keeps every output line of the method protocol whole, however many threads
// write replies and events at once. Lines may also be held back and go out several in one write, in
// the order they were given.
class NativeStdout {
public:
    // Held lines go out once they reach this many bytes, without waiting for a flush.
    static constexpr std::size_t holdLimit = 32 * 1024;

    explicit NativeStdout(int fd = 1) noexcept : fd_(fd) {}
    NativeStdout(const NativeStdout&) = delete;
    NativeStdout& operator=(const NativeStdout&) = delete;

    // Writes the held lines and then this one before the next line may start; a pipe may take them
    // in several parts. False when the descriptor fails (a closed pipe): the rest is dropped.
    bool write(std::string_view line);
    // Keeps the line for the next write or flush (writes at once past holdLimit).
    bool hold(std::string_view line);
    // Writes the held lines.
    bool flush();

private:
    bool writeHeldLocked();
    bool writeLocked(std::string_view bytes);

    int fd_;
    std::mutex mutex_;
    std::string held_;
};

}  // namespace lumorra::mackit
