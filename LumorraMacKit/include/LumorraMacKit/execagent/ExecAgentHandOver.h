#pragma once

#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentPreflight.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

struct ExecAgentDependencies;

// What every launch of the exec agent shares: the account and its home, the cleaned environment, the job
// check, the secrets object and the hand-over of this process to the launched program.
class ExecAgentHandOver {
public:
    ExecAgentHandOver() = delete;

    using Environment = std::map<std::string, std::string>;

    // Its presence in the inherited environment refuses every launch.
    static constexpr std::string_view redirectedHomeVariable = "CFFIXED_USER_HOME";
    // Names the descriptor the secrets are read from.
    static constexpr std::string_view secretsDescriptorVariable = "LUMORRA_SECRETS_FD";
    static constexpr std::string_view machineFingerprintVariable = "LUMORRA_MACHINE_FINGERPRINT";
    static constexpr std::size_t maximumSecretsBytes = 8'192;

    // LANG and LC_ALL when inherited, HOME, USER and LOGNAME of the account, TMPDIR when it has one.
    static Environment sanitizedEnvironment(const Environment& inherited, const ExecAgentAccount& account);
    // The launch folders; none for a redirected home, no account, a home that is not absolute or is "/",
    // or an empty user name.
    static std::optional<ExecAgentPreflight> preflight(const Environment& inherited,
                                                       const std::optional<ExecAgentAccount>& account);
    // The password database's entry of the real user (never the HOME variable); none without a home or name.
    static std::optional<ExecAgentAccount> currentAccount();
    // The absolute path of the running executable (/proc/self/exe, at most 4096 bytes); none when it
    // cannot be read.
    static std::optional<std::filesystem::path> currentExecutablePath();

    // Why a launch that only its own launchd job may make is refused here, in words that start with
    // `launch`; none when the job's process is this one.
    static std::optional<ExecAgentFailure> notStartedByJob(std::string_view launch, const std::string& label,
                                                           const ExecAgentDependencies& dependencies);
    // Sets the machine fingerprint variable to `fingerprint` when it is 64 lower-case hex digits, else
    // removes it.
    static void setMachineFingerprint(Environment& environment, const std::optional<std::string>& fingerprint);

    // The first candidate whose compact sorted form is at most maximumSecretsBytes; one that cannot be
    // written counts as too large.
    static std::optional<std::vector<std::uint8_t>> firstFittingSecrets(const std::vector<nlohmann::json>& candidates);
    // {"localToken"} with "accessToken" when given; none over 8,192 bytes.
    static std::optional<std::vector<std::uint8_t>> secretsPayload(const std::string& localToken,
                                                                   const std::optional<std::string>& accessToken);
    // HMAC-SHA256 of `label` keyed with the local token, base64url: the token never shows through.
    static std::string derivedToken(const std::string& localToken, std::string_view label);

    // Hands this process over to `executable` with the secrets on descriptor 3 and no other descriptor
    // beyond the standard ones; returns only when that failed, in words that start with the name of the
    // launch that asked ("computer-harness", "lumorra", "browser-host", "hermes-bridge", "bridge").
    static ExecAgentFailure execute(std::string_view launch, const std::string& executable,
                                    const std::vector<std::string>& arguments, const Environment& environment,
                                    std::span<const std::uint8_t> secrets);
    // `secrets` (at most maximumSecretsBytes) written whole into a pipe whose write end is then closed,
    // its read end moved to `target` and left open across execve. False on any failure.
    static bool installSecretsDescriptor(std::span<const std::uint8_t> secrets, int target);
    // Closes every descriptor below the soft open-file limit (at most 65,536; 10,240 when unknown) that is
    // not in `keep`.
    static void closeDescriptors(const std::set<int>& keep);
};

}  // namespace lumorra::mackit
