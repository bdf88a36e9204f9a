#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The head of an answer of the computer runtime.
struct ComputerUnixHTTPResponse {
    std::string url;
    int status = 0;
    std::string version = "HTTP/1.1";
    std::map<std::string, std::string> headers;  // names lower-cased; a repeated name keeps its last value

    std::optional<std::string> header(std::string_view name) const;
    bool operator==(const ComputerUnixHTTPResponse&) const = default;
};

// Frames one HTTP/1.1 answer fed as it arrives: the head, then the body collected whole or split into
// lines. Malformed or oversized answers throw LumorraAgentTransportError streamFailed.
class ComputerUnixHTTPResponseDecoder {
public:
    static constexpr std::size_t headerLimit = 64'000;
    static constexpr std::size_t bodyLimit = 67'108'864;
    static constexpr std::size_t chunkLineLimit = 8'192;
    static constexpr std::size_t trailerLimit = 64'000;
    static constexpr std::size_t unsplitLineLimit = 8'388'608;

    // `lines`: the body becomes text lines (split at LF, one CR before it dropped) instead of bytes.
    explicit ComputerUnixHTTPResponseDecoder(bool lines);
    ~ComputerUnixHTTPResponseDecoder();
    ComputerUnixHTTPResponseDecoder(const ComputerUnixHTTPResponseDecoder&) = delete;
    ComputerUnixHTTPResponseDecoder& operator=(const ComputerUnixHTTPResponseDecoder&) = delete;

    void feed(std::span<const std::uint8_t> bytes);
    // The peer closed: unreachable before the whole head, streamFailed for a body cut short.
    void finish();

    bool headDone() const noexcept;
    bool done() const noexcept;
    // Valid once headDone(); `url` is left to the caller.
    const ComputerUnixHTTPResponse& head() const noexcept;
    std::vector<std::uint8_t> takeBody();
    // Complete lines not yet taken, oldest first.
    std::deque<std::string>& lines() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumorra::mackit
