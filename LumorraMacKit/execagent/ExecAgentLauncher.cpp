#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

namespace lumorra::mackit {

namespace fs = std::filesystem;

std::optional<fs::path> ExecAgentLauncher::currentExecutablePath() {
    if (::getpid() <= 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<BridgeRuntimeLaunch> ExecAgentLauncher::containedRuntime(const std::string& runtimeRoot,
                                                                       const std::string& containment,
                                                                       const std::string& entryRelative,
                                                                       const ExecAgentFiles& files) {
    const std::string node = runtimeRoot + "/bin/node";
    const std::string entry = runtimeRoot + "/" + entryRelative;
    if (!files.isExecutable(node) || !files.isFile(entry)) return std::nullopt;
    const std::string realRoot = files.resolve(runtimeRoot);
    const std::string realNode = files.resolve(node);
    const std::string realEntry = files.resolve(entry);
    if (!ExecAgentFiles::isInside(realRoot, containment) || !ExecAgentFiles::isInside(realNode, realRoot) ||
        !ExecAgentFiles::isInside(realEntry, realRoot)) {
        return std::nullopt;
    }
    return BridgeRuntimeLaunch{realNode, realEntry, std::nullopt, fs::path(realRoot)};
}

std::optional<BridgeRuntimeLaunch> ExecAgentLauncher::versionedRuntime(const fs::path& root, const std::string& entryRelative,
                                                                       const ExecAgentFiles& files) {
    const std::optional<std::string> link = files.readLink((root / "current").string());
    constexpr std::string_view prefix = "versions/";
    if (!link || !std::string_view(*link).starts_with(prefix)) return std::nullopt;
    const std::string name = link->substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    return containedRuntime((root / "versions" / name).string(), files.resolve((root / "versions").string()),
                            entryRelative, files);
}

std::optional<BridgeRuntimeLaunch> ExecAgentLauncher::bridgeRuntime(const BridgeExecAgent& agent, const fs::path& home,
                                                                    const std::optional<fs::path>& appExecutable,
                                                                    const ExecAgentFiles& files) {
    if (agent.isSupervisor()) {
        return versionedRuntime(home / "Library" / "Application Support" / "Lumorra" / "AgentBridge",
                                "desktop-bridge/dist/main.js", files);
    }
    if (!appExecutable || !appExecutable->string().starts_with("/")) return std::nullopt;
    const fs::path contents = appExecutable->parent_path().parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    std::optional<BridgeRuntimeLaunch> launch =
        containedRuntime((contents / "Resources" / "AgentBridgeRuntime").string(), files.resolve(contents.string()),
                         "cc-bridge/dist/cli.js", files);
    if (!launch) return std::nullopt;
    launch->pathPrefix = fs::path(launch->versionDirectory->string() + "/bin");
    launch->versionDirectory.reset();
    return launch;
}

bool ExecAgentLauncher::runtimeIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    if (!files.isExecutable(paths.node) || !files.isFile(paths.cli) || !files.isFile(paths.qvtBin)) return false;
    const std::string realVersion = files.resolve(paths.versionDirectory);
    const std::string realVersions = files.resolve(fs::path(paths.versionDirectory).parent_path().string());
    return ExecAgentFiles::isInside(realVersion, realVersions) &&
           ExecAgentFiles::isInside(files.resolve(paths.node), realVersion) &&
           ExecAgentFiles::isInside(files.resolve(paths.cli), realVersion);
}

std::optional<std::pair<HarnessRuntimePaths, std::string>> ExecAgentLauncher::resolveInstalledRuntime(
    const fs::path& harnessRoot, const ExecAgentFiles& files) {
    const std::optional<fs::path> version = HarnessRuntimePaths::activeVersionDirectory(
        harnessRoot, files.readLink((harnessRoot / "runtime" / "active").string()));
    if (!version) return std::nullopt;
    HarnessRuntimePaths paths(*version, harnessRoot);
    if (!runtimeIsUsable(paths, files)) return std::nullopt;
    std::string executable = files.resolve(paths.node);
    return std::pair{std::move(paths), std::move(executable)};
}

bool ExecAgentLauncher::entryIsUsable(const std::string& entry, const HarnessRuntimePaths& paths,
                                      const ExecAgentFiles& files) {
    const std::string realVersion = files.resolve(paths.versionDirectory);
    if (!files.isFile(entry) || realVersion.empty()) return false;
    return files.resolve(entry).starts_with(realVersion + "/");
}

bool ExecAgentLauncher::installedTuiIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    return entryIsUsable(paths.tui, paths, files);
}

bool ExecAgentLauncher::installedBrowserHostIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    return entryIsUsable(paths.browserHost, paths, files);
}

ExecAgentRequest ExecAgentLauncher::request(const std::vector<std::string>& arguments) {
    using Kind = ExecAgentRequest::Kind;
    const auto flag = std::find(arguments.begin(), arguments.end(), "--exec-agent");
    if (flag == arguments.end()) return {};
    const std::vector<std::string> words(flag + 1, arguments.end());
    const ExecAgentRequest unsupported{Kind::unsupported, {}, {}, std::nullopt};
    if (words.empty()) return unsupported;
    const std::string& mode = words.front();
    if (mode == "computer-harness") return words.size() == 1 ? ExecAgentRequest{Kind::computerHarness, {}, {}, std::nullopt} : unsupported;
    if (mode == "hermes-bridge") return words.size() == 1 ? ExecAgentRequest{Kind::hermesBridge, {}, {}, std::nullopt} : unsupported;
    if (mode == "lumorra-tui") {
        std::vector<std::string> rest(words.begin() + 1, words.end());
        if (!tuiArgumentsAreAllowed(rest)) return unsupported;
        return {Kind::tui, std::move(rest), {}, std::nullopt};
    }
    if (mode == "browser-host") {
        const auto& origins = browserExtensionOrigins();
        if (words.size() != 2 || std::find(origins.begin(), origins.end(), words[1]) == origins.end()) return unsupported;
        return {Kind::browserHost, {}, words[1], std::nullopt};
    }
    if (words.size() != 1) return unsupported;
    for (const BridgeExecAgent& agent : BridgeExecAgent::all()) {
        if (agent.name == mode) return {Kind::bridge, {}, {}, agent};
    }
    return unsupported;
}

bool ExecAgentLauncher::tuiArgumentsAreAllowed(const std::vector<std::string>& arguments) {
    if (arguments.size() > maximumTuiArguments) return false;
    int permissions = 0;
    for (const std::string& argument : arguments) {
        if (argument.size() > maximumTuiArgumentBytes) return false;
        // UTF-8 continuation and lead bytes are all above U+007F, so a byte test finds every control scalar.
        for (const char c : argument) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) return false;
        }
        if (argument == "--socket" || argument.starts_with("--socket=")) return false;
        if (argument == "--permission" || argument.starts_with("--permission=")) ++permissions;
    }
    return permissions <= 1;
}

const std::vector<std::string>& ExecAgentLauncher::browserExtensionOrigins() {
    static const std::vector<std::string> origins{"chrome-extension://" + std::string(browserExtensionIdentifier) + "/"};
    return origins;
}

bool ExecAgentLauncher::installSecretsDescriptor(std::span<const std::uint8_t> secrets, int target) {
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

void ExecAgentLauncher::closeDescriptors(const std::set<int>& keep) {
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

ExecAgentLauncher::Environment ExecAgentLauncher::sanitizedEnvironment(const Environment& inherited,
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

std::optional<ExecAgentPreflight> ExecAgentLauncher::preflight(const Environment& inherited,
                                                               const std::optional<ExecAgentAccount>& account) {
    if (inherited.contains(std::string(redirectedHomeVariable)) || !account) return std::nullopt;
    if (!account->home.starts_with('/') || account->home.size() < 2 || account->user.empty()) return std::nullopt;
    const std::filesystem::path home(account->home);
    const std::filesystem::path root = home / ".lumorra" / "computer-harness";
    return ExecAgentPreflight{home, root, root / "local-auth-token"};
}

std::optional<ExecAgentAccount> ExecAgentLauncher::currentAccount() {
    std::vector<char> buffer(16'384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || !*found->pw_dir || !found->pw_name || !*found->pw_name) return std::nullopt;
    ExecAgentAccount account{found->pw_dir, found->pw_name, std::nullopt, std::nullopt};
    if (found->pw_shell && *found->pw_shell) account.shell = found->pw_shell;
    return account;
}

ExecAgentFailure ExecAgentLauncher::execute(std::string_view launch, const std::string& executable,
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

}  // namespace lumorra::mackit
