#include "LumorraMacKit/engines/AgentCLIPathSelection.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>

namespace lumorra::mackit {

namespace {

using Failure = AgentCLIPathSelection::Failure;

[[noreturn]] void fail(Failure::Case which) { throw Failure(which); }

// Seconds and nanoseconds as one signed 64-bit count; nothing on overflow.
std::optional<std::int64_t> nanoseconds(const timespec& time) {
    std::int64_t scaled = 0;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), std::int64_t{1'000'000'000}, &scaled)) {
        return std::nullopt;
    }
    if (__builtin_add_overflow(scaled, static_cast<std::int64_t>(time.tv_nsec), &total)) return std::nullopt;
    return total;
}

bool wellFormedCandidate(const std::string& candidate) {
    if (candidate.empty() || candidate.front() != '/') return false;
    if (candidate.size() > AgentCLIPathSelection::kMaximumPathBytes) return false;
    return candidate.find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos;
}

}  // namespace

AgentCLIPathSelection::Failure::Failure(Case which) : Error(std::string(text(which))), case_(which) {}

std::string_view AgentCLIPathSelection::Failure::text(Case which) noexcept {
    switch (which) {
        case Case::invalidConfig: return "cli_config_invalid";
        case Case::invalidPath: return "cli_path_invalid";
        case Case::recheckRequired: return "cli_recheck_required";
    }
    return "cli_config_invalid";
}

std::string_view AgentCLIPathSelection::Failure::caseName(Case which) noexcept {
    switch (which) {
        case Case::invalidConfig: return "invalidConfig";
        case Case::invalidPath: return "invalidPath";
        case Case::recheckRequired: return "recheckRequired";
    }
    return "invalidConfig";
}

std::filesystem::path AgentCLIPathSelection::configFile(const std::filesystem::path& home) {
    return home / ".lumorra" / "agent-cli-paths.json";
}

std::string_view AgentCLIPathSelection::environmentVariable(AgentEngine engine) noexcept {
    switch (engine) {
        case AgentEngine::claude: return "LUMORRA_CC_CLAUDE_BIN";
        case AgentEngine::codex: return "LUMORRA_CODEX_BIN";
        case AgentEngine::cursor: return "LUMORRA_CURSOR_AGENT_BIN";
        case AgentEngine::grok: return "LUMORRA_GROK_BIN";
        case AgentEngine::kimi: return "LUMORRA_KIMI_BIN";
        case AgentEngine::opencode: return "LUMORRA_OPENCODE_BIN";
        case AgentEngine::antigravity: return "LUMORRA_ANTIGRAVITY_BIN";
        case AgentEngine::qvt: return "LUMORRA_QVT_BIN";
        case AgentEngine::pi: return "LUMORRA_PI_BIN";
    }
    return "";
}

AgentCLIPathSelection::Config AgentCLIPathSelection::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json document = core::parseStrictJson(bytes);
    const core::JsonReader root(document);
    Config config;
    config.schemaVersion = root.required<std::int64_t>("schemaVersion");
    config.revision = root.required<std::string>("revision");
    // Every member must be a selection, also those under keys no engine uses.
    for (const auto& [name, member] : root.field("engines").members()) {
        Selection selection;
        selection.mode = member.required<std::string>("mode");
        selection.path = member.optional<std::string>("path");
        if (const auto validation = member.optionalField("validation")) {
            selection.validation = Validation{validation->required<std::string>("fingerprint"),
                                              validation->required<std::string>("version")};
        }
        config.engines.emplace(name, std::move(selection));
    }
    return config;
}

std::optional<AgentCLIPathSelection::Config> AgentCLIPathSelection::readConfig(const std::filesystem::path& home) {
    const std::filesystem::path file = configFile(home);
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        // Something is there that cannot be examined: not a missing file.
        fail(Failure::Case::invalidConfig);
    }
    try {
        const auto bytes = core::readRegularFile(file, kMaximumConfigBytes);
        if (!bytes) fail(Failure::Case::invalidConfig);  // gone since it was seen
        return decode(*bytes);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception&) {
        fail(Failure::Case::invalidConfig);
    }
}

std::optional<std::filesystem::path> AgentCLIPathSelection::executable(AgentEngine engine,
                                                                       const std::filesystem::path& home,
                                                                       const platform::EnvironmentLookup& environment,
                                                                       const Runnable& runnable) {
    std::optional<std::string> candidate;
    std::optional<Validation> validation;
    bool fromFile = false;
    if (const auto config = readConfig(home)) {
        if (config->schemaVersion != 1) fail(Failure::Case::invalidConfig);
        const auto found = config->engines.find(std::string(rawValue(engine)));
        if (found != config->engines.end()) {
            const Selection& selection = found->second;
            if (selection.mode == "custom") {
                if (!selection.path || selection.path->empty()) fail(Failure::Case::invalidConfig);
                candidate = selection.path;
                validation = selection.validation;
                fromFile = true;
            } else if (selection.mode != "auto") {
                fail(Failure::Case::invalidConfig);
            }
        }
    }
    if (!fromFile) candidate = environment(environmentVariable(engine));
    if (!candidate || candidate->empty()) return std::nullopt;
    if (!wellFormedCandidate(*candidate)) fail(Failure::Case::invalidPath);

    const std::filesystem::path program(*candidate);
    if (!runnable(program)) fail(Failure::Case::invalidPath);
    if (fromFile) {
        if (!validation) fail(Failure::Case::recheckRequired);
        if (fingerprint(engine, program) != validation->fingerprint) fail(Failure::Case::recheckRequired);
    }
    return program;
}

std::string AgentCLIPathSelection::fingerprint(AgentEngine engine, const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) fail(Failure::Case::invalidPath);
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(file.c_str(), nullptr), &std::free);
    if (!resolved) fail(Failure::Case::invalidPath);
    const auto modified = nanoseconds(status.st_mtim);
    const auto changed = nanoseconds(status.st_ctim);
    if (!modified || !changed) fail(Failure::Case::invalidPath);

    std::string text("v1:");
    text.append(rawValue(engine)).append(":").append(resolved.get());
    text.append(":").append(std::to_string(static_cast<std::int64_t>(status.st_size)));
    text.append(":").append(std::to_string(*modified));
    text.append(":").append(std::to_string(*changed));
    return text;
}

}  // namespace lumorra::mackit
