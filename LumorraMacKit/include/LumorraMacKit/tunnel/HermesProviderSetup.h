#pragma once

#include "LumorraMacKit/tunnel/SystemTunnelProcessRunner.h"

#include "LumorraPlatform/app/ArchiveSignatureVerifier.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Makes the local model server usable for the gateway's Hermes bridge: finds or installs the Ollama app,
// runs system commands, asks the server's local API whether it answers and has it pull a model, and
// tells whether a model name is acceptable. Keeps no state between calls.
//
// Failures are AgentBridgeInstallFailure (programNotFound, programFailed(-1), invalidInstallerResponse,
// downloadFailed), the process waiter's CursorAgentCLIInstallError, TunnelProcessError, the launch
// error, file-system errors, URLError and the cancellation error.
class HermesProviderSetup {
public:
    using Command = std::function<core::asio::awaitable<void>(std::string path, std::vector<std::string> arguments,
                                                              int seconds)>;
    using BoundedRun = std::function<core::asio::awaitable<TunnelProcessOutput>(
        std::string path, std::vector<std::string> arguments, int seconds, std::size_t maximumOutputBytes)>;

    // Where it looks, what it runs and where it talks; currentProcess() gives the production values.
    struct Surroundings {
        std::filesystem::path home;
        std::filesystem::path temporaryRoot;
        std::filesystem::path systemApplications = "/Applications";
        std::string curl = "/usr/bin/curl";
        std::string unzip = "/usr/bin/unzip";
        std::string codesign = "/usr/bin/codesign";
        std::string spctl = "/usr/sbin/spctl";
        std::string vendorArchiveURL = std::string(kVendorArchiveURL);
        std::string apiBase = std::string(kLocalAPIBase);
        core::Clock* clock = nullptr;  // null: defaultClock()
        // Where the archive is unpacked (blocking disk work); none: the caller's own executor.
        std::optional<core::asio::any_io_executor> blocking;
        std::shared_ptr<platform::ArchiveSignatureVerifier> verifier;  // null: the system's
        Command command;                                            // empty: HermesProviderSetup::command
        BoundedRun boundedRun;                                      // empty: SystemTunnelProcessRunner
    };
    // The user's home, the system temporary folder and the system's signature checks.
    static Surroundings currentProcess();

    explicit HermesProviderSetup(Surroundings surroundings = currentProcess());

    // The installed app bundle: the first look-up place that exists decides (its server program must be
    // executable, else programNotFound); with none, the vendor's archive is downloaded, listed, unpacked
    // and checked in a temporary folder, and moved to the home's "Applications" only once every check
    // passed. The temporary folder never survives the call.
    core::asio::awaitable<std::filesystem::path> ensureApplication() const;

    // Runs `path` with `arguments` on null streams within `seconds` (through the process waiter); any
    // exit status but 0 fails with programFailed(-1).
    core::asio::awaitable<void> command(std::string path, std::vector<std::string> arguments, int seconds) const;

    // Whether the server answers its model list: false when nothing listens; invalidInstallerResponse for
    // an answer that is not status 200 with a JSON object under 1 MiB whose "models" is an array.
    core::asio::awaitable<bool> ollamaIsRunning() const;

    // Has the server pull `name`; returns once its stream reported "success". downloadFailed for a refusal,
    // an "error" line, an over-long or non-object line, or a stream that ends without success.
    core::asio::awaitable<void> pullModel(std::string name) const;

    // 1 to 128 characters of "^[A-Za-z0-9][A-Za-z0-9._:/-]*$" (the whole name).
    static bool validModel(std::string_view name);

    // The look-up places, in order.
    std::vector<std::filesystem::path> lookupPlaces() const;

    static constexpr std::string_view kVendorArchiveURL = "https://ollama.com/download/Ollama-darwin.zip";
    static constexpr std::string_view kLocalAPIBase = "http://127.0.0.1:11434";
    static constexpr std::size_t kMaximumListingBytes = 262'144;
    static constexpr std::size_t kMaximumTagsBytes = 1'048'576;  // a body of this size is refused
    static constexpr std::size_t kMaximumPullLineBytes = 65'536;  // a line of this size is refused

private:
    core::asio::awaitable<std::filesystem::path> install() const;
    core::asio::awaitable<void> runCommand(std::string path, std::vector<std::string> arguments, int seconds) const;
    core::asio::awaitable<void> listArchive(const std::filesystem::path& archive) const;
    core::asio::awaitable<void> verifyBundle(const std::filesystem::path& app) const;
    core::Clock& clock() const;

    Surroundings surroundings_;
};

}  // namespace lumorra::mackit
