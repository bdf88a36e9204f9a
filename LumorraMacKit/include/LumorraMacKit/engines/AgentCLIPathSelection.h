#pragma once

#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/engines/AgentEngine.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The program a user chose for an engine, if any: a "custom" path in ~/.lumorra/agent-cli-paths.json
// (written by another program, only read here), else the engine's environment variable. A pinned path
// is trusted only while its fingerprint matches the one recorded when it was checked.
class AgentCLIPathSelection {
public:
    AgentCLIPathSelection() = delete;

    using Runnable = std::function<bool(const std::filesystem::path&)>;

    // code() is the case's text ("cli_config_invalid", "cli_path_invalid", "cli_recheck_required"), the
    // message a user is shown; description() is the case's name, from which reply codes are made.
    class Failure : public core::Error {
    public:
        enum class Case { invalidConfig, invalidPath, recheckRequired };

        explicit Failure(Case which);

        Case which() const noexcept { return case_; }
        static std::string_view text(Case which) noexcept;
        static std::string_view caseName(Case which) noexcept;
        std::string typeName() const override { return "Failure"; }
        std::string description() const override { return std::string(caseName(case_)); }

    private:
        Case case_;
    };

    static constexpr std::size_t kMaximumConfigBytes = 65'536;
    static constexpr std::size_t kMaximumPathBytes = 4'096;

    // <home>/.lumorra/agent-cli-paths.json.
    static std::filesystem::path configFile(const std::filesystem::path& home);
    // "LUMORRA_CC_CLAUDE_BIN", "LUMORRA_CODEX_BIN", ...
    static std::string_view environmentVariable(AgentEngine engine) noexcept;

    // The chosen program exactly as written (no tilde expansion, links kept), nothing when no choice
    // was made, or Failure. A broken file is judged before the variable, so it blocks the variable too;
    // a path from the variable is not fingerprinted.
    static std::optional<std::filesystem::path> executable(AgentEngine engine, const std::filesystem::path& home,
                                                           const platform::EnvironmentLookup& environment,
                                                           const Runnable& runnable = AgentBridgeRuntimeProbe::isRunnableFile);

    // "v1:<engine>:<resolved path>:<size>:<mtime ns>:<ctime ns>", the size and times of the file the
    // links lead to. Failure invalidPath when the file cannot be examined or resolved, or a time overflows.
    // Public so a writer of the selection file records exactly what is compared here.
    static std::string fingerprint(AgentEngine engine, const std::filesystem::path& file);

private:
    struct Validation {
        std::string fingerprint;
        std::string version;
    };
    struct Selection {
        std::string mode;
        std::optional<std::string> path;
        std::optional<Validation> validation;
    };
    struct Config {
        std::int64_t schemaVersion = 0;
        std::string revision;
        std::map<std::string, Selection> engines;
    };

    // Nothing when no file exists at the path.
    static std::optional<Config> readConfig(const std::filesystem::path& home);
    static Config decode(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::mackit
