#pragma once

#include <mutex>
#include <string_view>

namespace lumorra::mackit {

// The one lock that keeps every output line of the method protocol whole, however many threads
// write replies and events at once.
class NativeStdout {
public:
    explicit NativeStdout(int fd = 1) noexcept : fd_(fd) {}
    NativeStdout(const NativeStdout&) = delete;
    NativeStdout& operator=(const NativeStdout&) = delete;

    // Writes every byte of the line before the next line may start; a pipe may take it in several
    // parts. False when the descriptor fails (a closed pipe): the rest of the line is dropped.
    bool write(std::string_view line);

private:
    int fd_;
    std::mutex mutex_;
};

}  // namespace lumorra::mackit
