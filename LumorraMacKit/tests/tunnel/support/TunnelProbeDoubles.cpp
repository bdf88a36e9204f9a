/*
 * Answers the tunnel probes' file, process and HTTP calls from maps that a test fills beforehand.
 * Lookup is by exact key, so a path, command line or URL must match to the character. The process
 * and HTTP fakes note each call before they look up its answer, so failed calls are on record too.
 */
#include "TunnelProbeDoubles.h"

#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"

#include <algorithm>
#include <stdexcept>

namespace lumorra::mackit::testing {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

void FakeFileSystem::file(const std::string& path, std::string_view text, std::uint16_t permissions,
                          std::uint32_t owner) {
    // Replaces an earlier entry for the path as a whole, so a readFails set on it goes back to
    // false.
    entries[path] = Entry{{true, false, static_cast<std::int64_t>(text.size()), permissions, owner}, bytesOf(text)};
}

std::optional<TunnelFileInfo> FakeFileSystem::info(const std::string& path) const {
    const auto found = entries.find(path);
    if (found == entries.end()) return std::nullopt;
    return found->second.info;
}

std::vector<std::uint8_t> FakeFileSystem::readRegularFile(const std::string& path, std::int64_t maximumBytes) const {
    const auto found = entries.find(path);
    if (found == entries.end()) throw TunnelProbeFileError(TunnelProbeFileErrorKind::missing);
    const Entry& entry = found->second;
    // Comes before the type and size checks, so an entry marked readFails reports unreadable even
    // when it is also a link or too large.
    if (entry.readFails) throw TunnelProbeFileError(TunnelProbeFileErrorKind::unreadable);
    if (!entry.info.isRegularFile || entry.info.isSymbolicLink)
        throw TunnelProbeFileError(TunnelProbeFileErrorKind::notRegularFile);
    // A file of exactly maximumBytes still reads. The limit is held against the stored bytes, so
    // changing only info.size has no effect here.
    if (static_cast<std::int64_t>(entry.bytes.size()) > maximumBytes)
        throw TunnelProbeFileError(TunnelProbeFileErrorKind::tooLarge);
    return entry.bytes;
}

std::optional<std::string> FakeFileSystem::resolvedRegularFilePath(const std::string& path) const {
    const auto found = entries.find(path);
    if (found == entries.end() || !found->second.info.isRegularFile) return std::nullopt;
    return path;
}

void FakeRunner::answer(const std::string& command, std::string out, std::int32_t status, std::string err) {
    answers[command] = TunnelProcessOutput{status, std::move(out), std::move(err)};
}

std::size_t FakeRunner::count(std::string_view prefix) const {
    // Compares characters, not words: the prefix "/bin/ls" also counts a run of "/bin/lsof".
    return static_cast<std::size_t>(
        std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

// The body starts only once the result is awaited, so an unawaited call records nothing and a
// missing answer throws at the co_await.
core::asio::awaitable<TunnelProcessOutput> FakeRunner::run(std::string path, std::vector<std::string> arguments,
                                                           double timeoutSeconds) const {
    // Joined with single spaces and no quoting, so "p" with arguments "a" and "b" shares its key
    // with "p" and the one argument "a b".
    std::string command = path;
    for (const std::string& argument : arguments) command += " " + argument;
    commands.push_back(command);
    limits.push_back(timeoutSeconds);
    const auto found = answers.find(command);
    if (found == answers.end()) throw std::runtime_error("no such program: " + command);
    co_return found->second;
}

void FakeHTTP::answer(const std::string& url, int status, std::string_view body) {
    answers[url] = TunnelHTTPResponse{status, bytesOf(body)};
}

bool FakeHTTP::asked(const std::string& url) const {
    return std::any_of(requests.begin(), requests.end(), [&](const Request& r) { return r.url == url; });
}

core::asio::awaitable<TunnelHTTPResponse> FakeHTTP::get(std::string url, std::optional<std::string> bearerToken,
                                                        double timeoutSeconds) const {
    requests.push_back({url, bearerToken, timeoutSeconds});
    const auto found = answers.find(url);
    if (found == answers.end()) throw TunnelHTTPError(TunnelHTTPErrorKind::unreachable);
    if (const auto* kind = std::get_if<TunnelHTTPErrorKind>(&found->second)) throw TunnelHTTPError(*kind);
    co_return std::get<TunnelHTTPResponse>(found->second);
}

}  // namespace lumorra::mackit::testing
