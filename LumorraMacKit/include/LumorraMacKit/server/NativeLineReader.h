#pragma once

#include "LumorraMacKit/server/NativeWire.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Cuts the method server's input into lines: a line feed, or a carriage return followed by one, ends
// a line (a lone carriage return is text); ill-formed UTF-8 becomes U+FFFD; a line longer than the
// limit after that is dropped; a last line without a terminator still counts. A line already too
// long is skipped as it streams by, never held whole.
class NativeLineReader {
public:
    using LineHandler = std::function<void(std::string line)>;

    explicit NativeLineReader(LineHandler onLine, std::size_t maxLineBytes = NativeWire::maxLineBytes);

    void feed(std::string_view bytes);
    // The end of input: hands over the last line if it had no terminator.
    void finish();

    // Reads the descriptor (blocking) until its end or a read error, then finishes.
    void readAll(int fd);

private:
    void endLine(bool terminated);

    LineHandler onLine_;
    std::size_t maxLineBytes_;
    // The current line's bytes so far; one more than the limit fits, a carriage return that may
    // belong to the terminator.
    std::string line_;
    bool skipping_ = false;
};

}  // namespace lumorra::mackit
