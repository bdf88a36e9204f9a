#include "LumorraMacKit/execagent/ExecAgentHandOver.h"

#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

#include "LumorraCore/crypto/Hmac.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Base64.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <regex>

namespace lumorra::mackit {

namespace fs = std::filesystem;

ExecAgentHandOver::Environment ExecAgentHandOver::sanitizedEnvironment(const Environment& inherited,
                                                                      const ExecAgentAccount& account) {
    Environment sanitized;
    for (const char* name : {"LANG", "LC_ALL"}) {
        if (const auto found = inherited.find(name); found != inherited.end()) sanitized[name] = found->second;
    }
    sanitized["HOME"] = account.home;
    sanitized["USER"] = account.user;
    sanitized["LOGNAME"] = account.user;
    if (account.temporaryDirectory && !account.temporaryDirectory->empty()) sanitized["TMPDIR"] = *account.temporaryDirectory;
    return sanitized;
}

std::optional<ExecAgentPreflight> ExecAgentHandOver::preflight(const Environment& inherited,
                                                               const std::optional<ExecAgentAccount>& account) {
    if (inherited.contains(std::string(redirectedHomeVariable)) || !account) return std::nullopt;
    if (!account->home.starts_with('/') || account->home.size() < 2 || account->user.empty()) return std::nullopt;
    const fs::path home(account->home);
    const fs::path root = home / ".lumorra" / "computer-harness";
    return ExecAgentPreflight{home, root, root / "local-auth-token"};
}

std::optional<ExecAgentAccount> ExecAgentHandOver::currentAccount() {
    std::vector<char> buffer(16'384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || !*found->pw_dir || !found->pw_name || !*found->pw_name) return std::nullopt;
    ExecAgentAccount account{found->pw_dir, found->pw_name, std::nullopt, std::nullopt};
    if (found->pw_shell && *found->pw_shell) account.shell = found->pw_shell;
    return account;
}

std::optional<fs::path> ExecAgentHandOver::currentExecutablePath() {
    if (::getpid() <= 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<ExecAgentFailure> ExecAgentHandOver::notStartedByJob(std::string_view launch, const std::string& label,
                                                                   const ExecAgentDependencies& dependencies) {
    const LaunchdJobPid job = dependencies.launchdJobPid(label);
    if (std::holds_alternative<LaunchdJobPid::Unavailable>(job.state))
        return ExecAgentFailure{std::string(launch) + ": launchd state unavailable", 75};
    const auto* pid = std::get_if<LaunchdJobPid::Pid>(&job.state);
    if (pid == nullptr || pid->value != dependencies.processIdentifier())
        return ExecAgentFailure{std::string(launch) + ": not started by its launchd job", 0};
    return std::nullopt;
}

void ExecAgentHandOver::setMachineFingerprint(Environment& environment, const std::optional<std::string>& fingerprint) {
    static const std::regex pattern("^[a-f0-9]{64}$");
    const std::string variable(machineFingerprintVariable);
    if (fingerprint && std::regex_match(*fingerprint, pattern))
        environment[variable] = *fingerprint;
    else
        environment.erase(variable);
}

std::optional<std::vector<std::uint8_t>> ExecAgentHandOver::firstFittingSecrets(const std::vector<nlohmann::json>& candidates) {
    for (const nlohmann::json& candidate : candidates) {
        std::string text;
        try {
            text = core::writeCanonicalJson(candidate);
        } catch (const std::exception&) {
            continue;
        }
        if (text.size() <= maximumSecretsBytes) return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ExecAgentHandOver::secretsPayload(const std::string& localToken,
                                                                           const std::optional<std::string>& accessToken) {
    nlohmann::json object{{"localToken", localToken}};
    if (accessToken) object["accessToken"] = *accessToken;
    return firstFittingSecrets({object});
}

std::string ExecAgentHandOver::derivedToken(const std::string& localToken, std::string_view label) {
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(localToken.data()), localToken.size());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    const std::vector<std::uint8_t> code = core::hmacSha256(key, data);
    return core::base64UrlEncode(code);
}

ExecAgentFailure ExecAgentHandOver::execute(std::string_view launch, const std::string& executable,
                                            const std::vector<std::string>& arguments, const Environment& environment,
                                            std::span<const std::uint8_t> secrets) {
    // Worded before anything is copied, so that running out of memory can still be told.
    const std::string outOfMemory = std::string(launch) + ": out of memory";
    std::vector<std::string> entries;
    std::vector<char*> argv;
    std::vector<char*> envp;
    try {
        entries.reserve(environment.size());
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        argv.reserve(arguments.size() + 1);
        envp.reserve(entries.size() + 1);
    } catch (const std::bad_alloc&) {
        return {outOfMemory, 78};
    }
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (!installSecretsDescriptor(secrets, 3)) return {std::string(launch) + ": could not hand over secrets", 75};
    closeDescriptors({0, 1, 2, 3});
    ::execve(executable.c_str(), argv.data(), envp.data());
    const int failed = errno;
    return {std::string(launch) + ": exec failed (errno " + std::to_string(failed) + ")", 71};
}

bool ExecAgentHandOver::installSecretsDescriptor(std::span<const std::uint8_t> secrets, int target) {
    if (secrets.size() > maximumSecretsBytes || target < 0) return false;
    int ends[2];
    if (::pipe(ends) != 0) return false;
    // The payload fits the pipe's buffer, so it is all there before any reader exists.
    for (std::size_t written = 0; written < secrets.size();) {
        const ssize_t n = ::write(ends[1], secrets.data() + written, secrets.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
    if (ends[0] != target) {
        const int moved = ::dup2(ends[0], target);
        ::close(ends[0]);
        if (moved != target) return false;
    }
    return ::fcntl(target, F_SETFD, 0) == 0;
}

void ExecAgentHandOver::closeDescriptors(const std::set<int>& keep) {
    constexpr rlim_t cap = 65'536;
    rlimit limits{};
    const rlim_t limit = ::getrlimit(RLIMIT_NOFILE, &limits) == 0 ? std::min(limits.rlim_cur, cap) : 10'240;
    const int end = static_cast<int>(limit);
    // Runs between the kept numbers close in one call each where the kernel has close_range.
    int from = 0;
    for (auto kept = keep.begin();; ++kept) {
        const int to = kept == keep.end() ? end : std::min(*kept, end);
        if (from < to) {
#ifdef SYS_close_range
            if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to - 1), 0U) != 0)
#endif
            {
                for (int fd = from; fd < to; ++fd) ::close(fd);
            }
        }
        if (kept == keep.end() || *kept >= end) return;
        from = std::max(from, *kept + 1);
    }
}

}  // namespace lumorra::mackit
