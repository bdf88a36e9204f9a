// Arbitrary bytes as the computer runtime's answer, fed whole and in small pieces, collected and as
// lines. Only LumorraAgentTransportError may escape; both feeds agree; the body stays within its bound
// and every line is UTF-8 without a line feed.
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/harness/ComputerUnixHTTPResponseDecoder.h"
#include "LumorraMacKit/harness/LumorraAgentTransportError.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using lumorra::mackit::ComputerUnixHTTPResponseDecoder;
using lumorra::mackit::LumorraAgentTransportError;

// The defaulted comparison covers each field, so two feeds agree only if failure kind, status,
// body and lines all match.
struct Result {
    std::optional<LumorraAgentTransportError::Kind> failure;
    int status = 0;
    std::vector<std::uint8_t> body;
    std::vector<std::string> lines;
    bool operator==(const Result&) const = default;
};

// Feeds the bytes in chunks of at most piece, which must be at least 1 or the loop would not
// advance.
Result decode(std::span<const std::uint8_t> bytes, std::size_t piece, bool lines) {
    Result result;
    ComputerUnixHTTPResponseDecoder decoder(lines);
    try {
        for (std::size_t at = 0; at < bytes.size() && !decoder.done(); at += piece) {
            // The last chunk may be shorter: 10 bytes with a piece of 7 are fed as 7 and then 3.
            decoder.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            while (!decoder.lines().empty()) {
                result.lines.push_back(decoder.lines().front());
                decoder.lines().pop_front();
            }
        }
        decoder.finish();
        // Drains again, so that lines still queued after finish are collected too.
        while (!decoder.lines().empty()) {
            result.lines.push_back(decoder.lines().front());
            decoder.lines().pop_front();
        }
        result.status = decoder.head().status;
        result.body = decoder.takeBody();
    } catch (const LumorraAgentTransportError& e) {
        // Drops lines gathered before the failure. Small pieces can yield lines before the bad
        // byte is fed, while a whole feed throws first, so only the failure kind is comparable.
        result = Result{};
        result.failure = e.kind();
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const bool lines : {false, true}) {
        // The lower bound of 1 keeps the piece valid for empty input.
        const Result whole = decode(bytes, std::max<std::size_t>(size, 1), lines);
        if (decode(bytes, 7, lines) != whole) std::abort();
        if (whole.body.size() > ComputerUnixHTTPResponseDecoder::bodyLimit) std::abort();
        // After a failure the list is empty and this loop checks nothing.
        for (const std::string& line : whole.lines) {
            if (line.find('\n') != std::string::npos || !lumorra::core::isValidUtf8(line)) std::abort();
        }
    }
    return 0;
}
