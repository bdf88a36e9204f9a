#pragma once

#include "LumorraMacKit/tunnel/TunnelHTTPError.h"
#include "LumorraMacKit/tunnel/TunnelHTTPProbing.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelProcessRunning.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// In-memory forms of the tunnel probes' three seams.
namespace lumorra::mackit::testing {

constexpr std::uint32_t kUid = 501;

std::vector<std::uint8_t> bytesOf(std::string_view text);

// Files by path; a link is an entry whose info says so (it never resolves).
class FakeFileSystem final : public TunnelProbeFileSystem {
public:
    static constexpr const char* kHome = "/home/u";

    struct Entry {
        TunnelFileInfo info;
        std::vector<std::uint8_t> bytes;
        bool readFails = false;
    };
    std::map<std::string, Entry> entries;

    void file(const std::string& path, std::string_view text, std::uint16_t permissions = 0600,
              std::uint32_t owner = kUid);

    std::string homeDirectoryPath() const override { return kHome; }
    std::uint32_t currentUserID() const override { return kUid; }
    std::optional<TunnelFileInfo> info(const std::string& path) const override;
    std::vector<std::uint8_t> readRegularFile(const std::string& path, std::int64_t maximumBytes) const override;
    std::optional<std::string> resolvedRegularFilePath(const std::string& path) const override;
};

// Answers by the whole command line, "path arg arg"; a line without an answer fails to start.
class FakeRunner final : public TunnelProcessRunning {
public:
    std::map<std::string, TunnelProcessOutput> answers;
    mutable std::vector<std::string> commands;
    mutable std::vector<double> limits;

    void answer(const std::string& command, std::string out, std::int32_t status = 0, std::string err = {});
    // Runs whose command line starts with `prefix`.
    std::size_t count(std::string_view prefix) const;

    core::asio::awaitable<TunnelProcessOutput> run(std::string path, std::vector<std::string> arguments,
                                                   double timeoutSeconds) const override;
};

// Answers by URL; a URL without an answer is unreachable. Records each request with its bearer token.
class FakeHTTP final : public TunnelHTTPProbing {
public:
    struct Request {
        std::string url;
        std::optional<std::string> bearerToken;
        double timeoutSeconds = 0;
    };
    std::map<std::string, std::variant<TunnelHTTPResponse, TunnelHTTPErrorKind>> answers;
    mutable std::vector<Request> requests;

    void answer(const std::string& url, int status, std::string_view body = {});
    void fail(const std::string& url, TunnelHTTPErrorKind kind) { answers[url] = kind; }
    bool asked(const std::string& url) const;

    core::asio::awaitable<TunnelHTTPResponse> get(std::string url, std::optional<std::string> bearerToken,
                                                  double timeoutSeconds) const override;
};

}  // namespace lumorra::mackit::testing
