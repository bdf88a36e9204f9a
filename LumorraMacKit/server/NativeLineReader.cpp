/*
 * Splits a byte stream into lines and hands each one to a callback as valid UTF-8 without its line
 * ending. Bytes may arrive in pieces of any size, so line_ carries an unfinished line from one
 * feed to the next. Lines over the size limit are dropped silently, and reading resumes after
 * their newline.
 */
#include "LumorraMacKit/server/NativeLineReader.h"

#include "LumorraCore/text/Utf8.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace lumorra::mackit {

NativeLineReader::NativeLineReader(LineHandler onLine, std::size_t maxLineBytes)
    : onLine_(std::move(onLine)), maxLineBytes_(maxLineBytes) {}

void NativeLineReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (!skipping_) {
            // Repair never shortens a line, so one whose raw bytes are past the limit stays past it.
            if (line_.size() + part.size() > maxLineBytes_ + 1) {
                skipping_ = true;
                line_.clear();
            } else {
                line_.append(part);
            }
        }
        if (end == std::string_view::npos) return;
        endLine(true);
        bytes.remove_prefix(end + 1);
    }
}

void NativeLineReader::finish() {
    // Hands over a last line that has no newline; input ending in a newline adds no empty line.
    if (skipping_ || !line_.empty()) endLine(false);
}

void NativeLineReader::endLine(bool terminated) {
    const bool dropped = skipping_;
    skipping_ = false;
    if (dropped) return;
    if (terminated && !line_.empty() && line_.back() == '\r') line_.pop_back();
    // Most lines are well-formed: they are handed over as they are, without a repaired copy.
    std::string line = core::isValidUtf8(line_) ? std::exchange(line_, {}) : core::repairedUtf8(line_);
    line_.clear();
    // Checked again because repair can lengthen a line.
    if (line.size() <= maxLineBytes_) onLine_(std::move(line));
}

void NativeLineReader::readAll(int fd) {
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of input and read errors other than EINTR both stop the loop.
            break;
        }
    }
    finish();
}

}  // namespace lumorra::mackit
