#pragma once

#include "LumorraMacKit/bridges/CursorAgentCLIInstalling.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/NetworkOptions.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Finds or installs the Cursor agent program. The publisher's install script is downloaded over HTTPS,
// checked, and run with bash under a private home inside Application Support, so the user's own home
// and shell profiles stay untouched.
class CursorAgentCLIInstaller final : public CursorAgentCLIInstalling {
public:
    // Where the install script comes from and what it must name.
    struct Publisher {
        std::string host;             // the response must end here, or at "www." + host
        std::string installURL;       // https://<host>/install
        std::string downloadBaseURL;  // https, ending in "/": text the script must contain

        // The deployment's publisher. Placeholders until set to the publisher's real addresses.
        static Publisher official();
    };

    static constexpr std::string_view kPublisherHost = "cursor.lumorra.example";
    static constexpr std::string_view kInstallURL = "https://cursor.lumorra.example/install";
    static constexpr std::string_view kDownloadBaseURL = "https://downloads.cursor.lumorra.example/";

    static constexpr std::size_t kMaximumScriptBytes = 524'288;
    static constexpr std::size_t kInitialBufferBytes = 65'536;
    static constexpr int kMaximumRedirects = 5;
    static constexpr std::string_view kShebang = "#!/usr/bin/env bash";
    static constexpr std::string_view kProgramName = "cursor-agent";
    static constexpr core::Duration kInstallTimeLimit = std::chrono::seconds(180);

    // Every member may be left empty; each empty one takes its default.
    struct Options {
        std::filesystem::path homeDirectory;                // the user's home
        std::filesystem::path applicationSupportDirectory;  // <home>/Library/Application Support
        std::optional<Publisher> publisher;                 // Publisher::official()
        // The download's trust: the origin trust over the system's anchors when none.
        std::optional<core::NetworkOptions> network;
        platform::EnvironmentLookup environment;  // the process environment, for the program choice
        core::Clock* clock = nullptr;             // defaultClock(): the install's time limit
    };

    // With every default.
    CursorAgentCLIInstaller();
    explicit CursorAgentCLIInstaller(Options options);

    const std::filesystem::path& homeDirectory() const noexcept { return homeDirectory_; }
    // <Application Support>/Lumorra/CursorAgent/home: the install script's home.
    const std::filesystem::path& privateHome() const noexcept { return privateHome_; }

    // The chosen program, else a usable copy under either home, else one the publisher's script installs
    // now. Fails with the selection's Failure, CursorAgentCLIInstallError, a URLError, a file error or
    // the cancellation.
    core::asio::awaitable<std::filesystem::path> ensureInstalled() override;

    // <home>/.local/bin/cursor-agent, then the same under the private home: the first that, links
    // followed, is a regular file of this user that is executable.
    std::optional<std::filesystem::path> existingExecutable() const;

private:
    core::asio::awaitable<std::vector<std::uint8_t>> downloadInstaller() const;
    std::optional<std::filesystem::path> chosenProgram() const;

    std::filesystem::path homeDirectory_;
    std::filesystem::path privateHome_;
    Publisher publisher_;
    std::optional<core::NetworkOptions> network_;
    platform::EnvironmentLookup environment_;
    core::Clock* clock_;
};

}  // namespace lumorra::mackit
