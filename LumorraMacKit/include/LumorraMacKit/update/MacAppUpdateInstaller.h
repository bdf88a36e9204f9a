#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::mackit {

// The installer's errors; `code()` is the case name, `message()` the English text.
class MacAppUpdateInstallError : public core::Error {
public:
    enum class Case {
        missingDownload,
        invalidArchive,
        missingAppBundle,
        untrustedSignature,
        installFailed,
        copyFailed,
        deltaRejected,
        confirmationRequired,
        quitBlocked,
    };

    explicit MacAppUpdateInstallError(Case c);

    Case errorCase() const noexcept { return case_; }
    std::string_view message() const noexcept;
    std::string typeName() const override { return "MacAppUpdateInstallError"; }

    static std::string_view caseName(Case c) noexcept;
    static std::string_view message(Case c) noexcept;

private:
    Case case_;
};

// A failure as the user sees it, with the catalogue key its message came from.
struct MacAppUpdateFailure {
    std::string message;
    std::optional<protocol::MacL10nGenerated::Key> key;
    bool operator==(const MacAppUpdateFailure&) const = default;
};

// The observable state of an update.
struct MacAppUpdateStage {
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Checking { bool operator==(const Checking&) const = default; };
    struct UpToDate { bool operator==(const UpToDate&) const = default; };
    struct Downloading {
        std::int64_t received = 0;
        std::optional<std::int64_t> total;  // absent when the size is unknown
        bool operator==(const Downloading&) const = default;
    };
    struct Verifying { bool operator==(const Verifying&) const = default; };
    struct Ready { bool operator==(const Ready&) const = default; };
    struct CheckingActivity { bool operator==(const CheckingActivity&) const = default; };
    struct Installing { bool operator==(const Installing&) const = default; };
    struct Relaunching { bool operator==(const Relaunching&) const = default; };
    struct Succeeded {
        std::string text;
        bool operator==(const Succeeded&) const = default;
    };
    struct CheckFailed {
        MacAppUpdateFailure failure;
        bool operator==(const CheckFailed&) const = default;
    };
    struct Failed {
        MacAppUpdateFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };

    std::variant<Idle, Checking, UpToDate, Downloading, Verifying, Ready, CheckingActivity, Installing, Relaunching,
                 Succeeded, CheckFailed, Failed, Cancelled>
        value;
    bool operator==(const MacAppUpdateStage&) const = default;
};

class MacAppUpdateInstaller {
public:
    // Read caps: a manifest or plist past them is refused rather than read.
    static constexpr std::size_t maximumManifestBytes = 16u << 20;

    // Whether `<app>/Contents/Resources/AgentBridgeRuntime` is complete: its manifest maps each
    // required file to a 64-character value, each file is present, and the controller script's
    // SHA-256 (lower-case hex) is its value. Follows no final link when reading; never fails.
    static bool hasBundledRuntime(const std::filesystem::path& app);
};

}  // namespace lumorra::mackit
