#include "LumorraMacKit/bridges/GrokBridgeLaunchAgent.h"

#include "BridgeJobControl.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/bridges/BridgeCredentialFileIO.h"
#include "LumorraMacKit/bridges/BridgeCredentialSecrets.h"
#include "LumorraMacKit/bridges/BridgeExecAgent.h"
#include "LumorraMacKit/bridges/BridgeLauncherDetection.h"
#include "LumorraMacKit/harness/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/ComputerIdentityProvenance.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <span>
#include <set>
#include <vector>

namespace lumorra::mackit {

namespace {

constexpr std::string_view searchPathTail = ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

// One shell word in single quotes; a quote inside becomes '\''.
std::string shellQuoted(std::string_view value) {
    std::string quoted("'");
    for (const char c : value) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (end == std::string_view::npos) return lines;
        begin = end + 1;
    }
}

// The text between `prefix` and `suffix` when the line is exactly that.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix, std::string_view suffix) {
    if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix))
        return std::nullopt;
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

bool isProxyVariable(std::string_view name) {
    const auto& names = GrokEgressProxy::variables;
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isBareValueCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_.,:/@*+%=-[]").find(c) != std::string_view::npos;
}

icu::UnicodeString unicodeOf(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

std::string GrokBridgeLaunchAgent::wrapperScript(const std::optional<std::filesystem::path>& bundledRuntime) {
    std::string node = "/usr/bin/env";
    std::string cli;
    std::string searchPath(searchPathTail);
    if (bundledRuntime) {
        const std::string root = bundledRuntime->string();
        node = root + "/bin/node";
        cli = root + "/cc-bridge/dist/cli.js";
        searchPath = root + "/bin" + searchPath;
    }
    return "#!/bin/sh\n"
           "unset GROK_AGENT\n"
           "NODE=" + shellQuoted(node) + "\n"
           "CLI=" + shellQuoted(cli) + "\n"
           "export PATH=" + shellQuoted(searchPath) + "\n"
           "exec \"$NODE\" \"$CLI\" grok-start";
}

bool GrokBridgeLaunchAgent::isAppWrapper(std::string_view script) {
    // A final line feed makes a seventh, empty line.
    const std::vector<std::string_view> lines = linesOf(script);
    if (lines.size() != 6) return false;
    constexpr std::string_view prefix = "NODE='";
    constexpr std::string_view suffix = "/bin/node'";
    const std::string_view nodeLine = lines[2];
    if (nodeLine.size() < prefix.size() + suffix.size() || !nodeLine.starts_with(prefix) || !nodeLine.ends_with(suffix))
        return false;
    const std::string_view root = nodeLine.substr(prefix.size(), nodeLine.size() - prefix.size() - suffix.size());
    if (!root.starts_with('/') || !root.ends_with(appRuntimeSuffix) || root.find('\'') != std::string_view::npos)
        return false;
    return script == wrapperScript(std::filesystem::path(root));
}

GrokBridgeLaunchAgent::EnvFileReader GrokBridgeLaunchAgent::environmentFileReader(
    const std::filesystem::path& homeDirectory) {
    const std::filesystem::path file = homeDirectory / ".lumorra" / "grok-bridge.env";
    return [file] { return BridgeCredentialFileIO::readRegularFile(file); };
}

bool GrokBridgeLaunchAgent::isAppRuntime(std::string_view path, const std::filesystem::path& homeDirectory) {
    if (!path.starts_with('/') || path.find('\'') != std::string_view::npos) return false;
    for (std::size_t begin = 1; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(begin, end - begin);
        if (component == "." || component == "..") return false;
        begin = end + 1;
    }
    if (path.ends_with(appRuntimeSuffix)) return true;
    const std::string versions =
        (homeDirectory / "Library" / "Application Support" / "Lumorra" / "AgentBridge" / "versions").string() + "/";
    if (!path.starts_with(versions)) return false;
    const std::string_view copy = path.substr(versions.size());
    return !copy.empty() && copy.find('/') == std::string_view::npos;
}

bool GrokBridgeLaunchAgent::coreIsAppTemplate(const std::vector<std::string_view>& lines,
                                              const std::filesystem::path& homeDirectory) {
    if (lines.size() != 4) return false;
    const auto nodeRoot = between(lines[0], "NODE='", "/bin/node'");
    const auto pathRoot = between(lines[2], "export PATH='", std::string("/bin") + std::string(searchPathTail) + "'");
    if (!nodeRoot || !pathRoot || lines[3] != "exec \"$NODE\" \"$CLI\" grok-start") return false;
    if (!isAppRuntime(*nodeRoot, homeDirectory) || !isAppRuntime(*pathRoot, homeDirectory)) return false;
    return lines[1] == "CLI=" + shellQuoted(std::string(*nodeRoot) + "/cc-bridge/dist/cli.js");
}

std::optional<std::pair<std::string, std::string>> GrokBridgeLaunchAgent::proxyAssignment(std::string_view line,
                                                                                         bool requireExport) {
    constexpr std::string_view exportWord = "export ";
    if (line.starts_with(exportWord)) line.remove_prefix(exportWord.size());
    else if (requireExport) return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, equals);
    if (!isProxyVariable(name)) return std::nullopt;
    std::string_view value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        value = value.substr(1, value.size() - 2);
        if (value.find('\'') != std::string_view::npos) return std::nullopt;
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        // Nothing the shell would expand or unescape inside double quotes.
        if (value.find_first_of("\"$`\\") != std::string_view::npos) return std::nullopt;
    } else if (!std::all_of(value.begin(), value.end(), isBareValueCharacter)) {
        return std::nullopt;
    }
    return std::pair(std::string(name), std::string(value));
}

std::optional<std::map<std::string, std::string>> GrokBridgeLaunchAgent::envFileAssignments(const EnvFileReader& read) {
    std::optional<std::vector<std::uint8_t>> data;
    try {
        data = read();
    } catch (...) {
        return std::nullopt;
    }
    std::map<std::string, std::string> assignments;
    if (!data) return assignments;
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    if (!core::isValidUtf8(text)) return std::nullopt;
    for (const std::string_view raw : linesOf(text)) {
        const std::size_t begin = raw.find_first_not_of(" \t");
        if (begin == std::string_view::npos) continue;
        const std::string_view line = raw.substr(begin, raw.find_last_not_of(" \t") - begin + 1);
        if (line.starts_with('#')) continue;
        auto assignment = proxyAssignment(line, false);
        if (!assignment) return std::nullopt;
        assignments[assignment->first] = std::move(assignment->second);
    }
    return assignments;
}

GrokWrapperOwnership GrokBridgeLaunchAgent::ownership(std::string_view script, const std::filesystem::path& homeDirectory,
                                                      const std::optional<std::string>& legacyToken,
                                                      const EnvFileReader& envFile) {
    if (isAppWrapper(script)) return GrokWrapperOwnership::appWrapper(std::nullopt);
    std::vector<std::string_view> lines = linesOf(script);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() < 6 || lines[0] != "#!/bin/sh" || lines[1] != "unset GROK_AGENT")
        return GrokWrapperOwnership::notAppWrapper();
    const std::size_t coreStart = lines.size() - 4;
    if (!coreIsAppTemplate({lines.begin() + static_cast<std::ptrdiff_t>(coreStart), lines.end()}, homeDirectory))
        return GrokWrapperOwnership::notAppWrapper();

    const std::string quotedEnvLine =
        "GROK_ENV=" + shellQuoted((homeDirectory / ".lumorra" / "grok-bridge.env").string());
    constexpr std::string_view blockRest[] = {"if [ -f \"$GROK_ENV\" ]; then", "  set -a", "  . \"$GROK_ENV\"",
                                              "  set +a", "fi"};
    std::map<std::string, std::string> values;
    bool blockTaken = false;
    for (std::size_t i = 2; i < coreStart; ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.starts_with('#')) continue;
        const bool envLine = line == "GROK_ENV=\"$HOME/.lumorra/grok-bridge.env\"" || line == quotedEnvLine;
        if (envLine && !blockTaken && i + 5 < coreStart &&
            std::equal(std::begin(blockRest), std::end(blockRest), lines.begin() + static_cast<std::ptrdiff_t>(i + 1))) {
            const auto fromFile = envFileAssignments(envFile);
            if (!fromFile) return GrokWrapperOwnership::notAppWrapper();
            for (const auto& [name, value] : *fromFile) values[name] = value;
            blockTaken = true;
            i += 5;
            continue;
        }
        auto assignment = proxyAssignment(line, true);
        if (!assignment) return GrokWrapperOwnership::notAppWrapper();
        values[assignment->first] = std::move(assignment->second);
    }

    std::vector<std::string> urls;
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        if (const auto found = values.find(name); found != values.end() && !found->second.empty())
            urls.push_back(found->second);
    }
    if (urls.empty()) return GrokWrapperOwnership::appWrapper(std::nullopt);
    if (std::any_of(urls.begin(), urls.end(), [&](const std::string& url) { return url != urls.front(); }))
        return GrokWrapperOwnership::notAppWrapper();
    std::set<std::string> bypasses;
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const auto found = values.find(name); found != values.end() && !found->second.empty())
            bypasses.insert(found->second);
    }
    if (bypasses.size() > 1 || !GrokEgressProxy::endpoint(urls.front())) return GrokWrapperOwnership::notAppWrapper();
    const std::optional<std::string> bypass = bypasses.empty() ? std::nullopt : std::optional(*bypasses.begin());
    const std::optional<std::string> list = GrokEgressProxy::strictNoProxy(bypass, legacyToken);
    if (!list) return GrokWrapperOwnership::notAppWrapper();
    return GrokWrapperOwnership::appWrapper(GrokEgressProxySetting{urls.front(), *list});
}

std::optional<std::string> GrokBridgeLaunchAgent::tokenOwner(const std::optional<std::string>& token) {
    return ComputerIdentityProvenance::tokenClaim(token, "uid");
}

bool GrokBridgeLaunchAgent::sameAccount(std::string_view a, std::string_view b) {
    const std::string_view first = core::trimmedWhiteSpaceByCodePoint(a);
    if (first.empty()) return false;
    return unicodeOf(first).caseCompare(unicodeOf(core::trimmedWhiteSpaceByCodePoint(b)), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace lumorra::mackit

namespace lumorra::mackit {

namespace {

std::mutex transientSkipLock;
bool transientSkipLogged = false;

using Job = BridgeJobControl;

BridgeJobControl jobOf(const GrokBridgeLaunchAgent::Record& record) {
    return {std::string(GrokBridgeLaunchAgent::label), record.homeDirectory, record.uid, record.launchctl,
            record.launchctlPrint};
}

// Through a fresh temporary sibling renamed over the target; a link planted at the temporary's name is
// never followed.
void writeAtomically(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    Job::removeQuietly(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw std::filesystem::filesystem_error("cannot create", temporary, std::error_code(errno, std::generic_category()));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            Job::removeQuietly(temporary);
            throw std::filesystem::filesystem_error("cannot write", temporary, std::error_code(error, std::generic_category()));
        }
        written += static_cast<std::size_t>(n);
    }
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        const int error = synced != 0 ? synced : closed;
        Job::removeQuietly(temporary);
        throw std::filesystem::filesystem_error("cannot write", temporary, std::error_code(error, std::generic_category()));
    }
    std::filesystem::rename(temporary, path);
}

}  // namespace

GrokBridgeLaunchAgent::GrokBridgeLaunchAgent(Record record) : record_(std::move(record)) {
    if (!record_.log) record_.log = platform::SyslogSystemLog::shared();
}

std::string GrokBridgeLaunchAgent::target() const { return jobOf(record_).target(); }

std::filesystem::path GrokBridgeLaunchAgent::plistPath() const { return jobOf(record_).plistPath(); }

std::filesystem::path GrokBridgeLaunchAgent::parkedPlistPath() const { return jobOf(record_).parkedPlistPath(); }

std::filesystem::path GrokBridgeLaunchAgent::wrapperPath() const {
    return record_.homeDirectory / ".lumorra" / "bin" / "grok-bridge";
}

std::filesystem::path GrokBridgeLaunchAgent::signedOutMarkerPath() const {
    return record_.homeDirectory / ".lumorra" / "grok-signed-out";
}

std::filesystem::path GrokBridgeLaunchAgent::configPath() const {
    return record_.homeDirectory / BridgeCredentialEngine::grok().configRelativePath;
}

std::filesystem::path GrokBridgeLaunchAgent::standardOutPath() const {
    return record_.homeDirectory / ".lumorra" / "grok-bridge.log";
}

std::filesystem::path GrokBridgeLaunchAgent::standardErrorPath() const {
    return record_.homeDirectory / ".lumorra" / "grok-bridge.err.log";
}

std::string GrokBridgeLaunchAgent::plistBody(const std::vector<std::string>& arguments,
                                             std::string_view standardOutPath, std::string_view standardErrorPath) {
    std::string programArguments;
    for (const std::string& argument : arguments) programArguments += "<string>" + core::xmlEscaped(argument) + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "  <key>Label</key><string>" + std::string(label) + "</string>\n"
           "  <key>ProgramArguments</key><array>" + programArguments + "</array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
           "  <key>ThrottleInterval</key><integer>10</integer>\n"
           "  <key>StandardOutPath</key><string>" + core::xmlEscaped(standardOutPath) + "</string>\n"
           "  <key>StandardErrorPath</key><string>" + core::xmlEscaped(standardErrorPath) + "</string>\n"
           "</dict>\n"
           "</plist>";
}

void GrokBridgeLaunchAgent::resetTransientSkipLogged() {
    const std::scoped_lock hold(transientSkipLock);
    transientSkipLogged = false;
}

void GrokBridgeLaunchAgent::bootout() const { jobOf(record_).bootoutIgnoringFailure(); }

std::int32_t GrokBridgeLaunchAgent::bootstrap() const { return jobOf(record_).bootstrap(); }

std::optional<std::string> GrokBridgeLaunchAgent::printedJob() const { return jobOf(record_).printedJob(); }

void GrokBridgeLaunchAgent::writeWrapper(const std::string& script) const {
    const std::filesystem::path path = wrapperPath();
    std::filesystem::create_directories(path.parent_path());
    writeAtomically(path, script);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

void GrokBridgeLaunchAgent::writePlist(const std::vector<std::string>& arguments) const {
    const std::filesystem::path path = plistPath();
    std::filesystem::create_directories(path.parent_path());
    writeAtomically(path, plistBody(arguments, standardOutPath().string(), standardErrorPath().string()));
}

void GrokBridgeLaunchAgent::install() {
    Job::removeQuietly(signedOutMarkerPath());
    Job::removeQuietly(parkedPlistPath());
    if (record_.execAgentExecutable) {
        relaunchInExecAgentForm(false, std::nullopt);
        return;
    }
    writeWrapper(wrapperScript(record_.bundledRuntime));
    writePlist({"/bin/sh", wrapperPath().string()});
    bootout();
    try {
        bootstrap();
    } catch (...) {
        // The job file is in place; launchd loads it at the next login.
    }
}

void GrokBridgeLaunchAgent::relaunchInExecAgentForm(bool importFromFile,
                                                    const std::optional<GrokEgressProxySetting>& egress) {
    if (!Job::isInstallable(record_.execAgentExecutable)) throw Failure(Failure::Case::executableNotInstallable);
    const std::string executable = *record_.execAgentExecutable;
    const BridgeCredentialEngine grok = BridgeCredentialEngine::grok();
    record_.credentials->prepareRelaunch(grok, importFromFile);
    if (egress) GrokEgressProxy::persist(*egress, configPath());
    writePlist({executable, "--exec-agent", std::string(execAgentName)});
    if (record_.ensureE2EStorageKey) record_.ensureE2EStorageKey();
    bootout();
    BridgeLauncherDetection::invalidate(std::string(label));
    const std::int32_t status = bootstrap();
    if (status != 0) throw Failure::bootstrapFailed(status);
    if (!BridgeLauncherDetection::runsExecAgent(BridgeExecAgent::grok(), printedJob())) return;
    BridgeLauncherDetection::invalidate(std::string(label));
    record_.credentials->stripFileTokens(grok);
    if (Job::isPresent(wrapperPath())) std::filesystem::remove(wrapperPath());
}

void GrokBridgeLaunchAgent::disconnect() {
    bootout();
    record_.credentials->restore(std::nullopt, BridgeCredentialEngine::grok());
    record_.credentials->stripFileTokens(BridgeCredentialEngine::grok());
    BridgeLauncherDetection::invalidate(std::string(label));
}

bool GrokBridgeLaunchAgent::suspend(const std::string& accountIdentifier) {
    if (!Job::isPresent(plistPath())) return false;
    const std::optional<std::string> owner = ownerAccount();
    if (!owner || !sameAccount(*owner, accountIdentifier)) return false;
    const std::string marker = accountIdentifier + "\n";
    BridgeCredentialFileIO::writePrivate(
        std::span(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()), signedOutMarkerPath(), false);
    bootout();
    BridgeLauncherDetection::invalidate(std::string(label));
    Job::removeQuietly(parkedPlistPath());
    std::filesystem::rename(plistPath(), parkedPlistPath());
    return true;
}

bool GrokBridgeLaunchAgent::resume(const std::string& accountIdentifier) {
    if (!Job::markerNames(signedOutMarkerPath(), accountIdentifier)) return false;
    if (Job::isPresent(parkedPlistPath()) && !Job::isPresent(plistPath())) std::filesystem::rename(parkedPlistPath(), plistPath());
    if (!Job::isPresent(plistPath())) throw Failure(Failure::Case::plistMissing);
    const std::int32_t status = bootstrap();
    if (status != 0) throw Failure::bootstrapFailed(status);
    Job::removeQuietly(signedOutMarkerPath());
    return true;
}

void GrokBridgeLaunchAgent::restart() {
    if (!Job::isPresent(plistPath())) throw Failure(Failure::Case::plistMissing);
    if (record_.execAgentExecutable) {
        const GrokWrapperOwnership ownership = wrapperOwnership(false);
        if (ownership.kind == GrokWrapperOwnership::Kind::appWrapper) relaunchInExecAgentForm(true, ownership.egress);
        else relaunchInExecAgentForm(false, std::nullopt);
        return;
    }
    bootout();
    const std::int32_t status = bootstrap();
    if (status != 0) throw Failure::bootstrapFailed(status);
}

bool GrokBridgeLaunchAgent::relaunchIfLegacy(bool appConnected) {
    if (!record_.execAgentExecutable) return false;
    const std::string executable = *record_.execAgentExecutable;
    const GrokWrapperOwnership ownership = wrapperOwnership(true);
    const bool appWrapper = ownership.kind == GrokWrapperOwnership::Kind::appWrapper;
    if (!appWrapper && !loadedExecAgentNamesAnotherApp(executable)) return false;
    if (!Job::isInstallable(record_.execAgentExecutable)) {
        bool alreadyLogged = false;
        {
            const std::scoped_lock hold(transientSkipLock);
            alreadyLogged = transientSkipLogged;
            transientSkipLogged = true;
        }
        if (!alreadyLogged) record_.log->log(platform::SystemLog::Level::info, "agent-bridge", transientSkipMessage);
        return false;
    }
    if (!appConnected) {
        try {
            const std::scoped_lock hold(*record_.credentials);
            if (!record_.credentials->readLocked(BridgeCredentialEngine::grok())) return false;
        } catch (...) {
            return false;
        }
    }
    relaunchInExecAgentForm(appWrapper, appWrapper ? ownership.egress : std::nullopt);
    return true;
}

bool GrokBridgeLaunchAgent::loadedExecAgentNamesAnotherApp(const std::string& executable) const {
    const std::optional<std::string> printed = printedJob();
    if (!printed) return false;
    const std::optional<std::vector<std::string>> arguments = LaunchdProgramArguments::loaded(*printed);
    return arguments && arguments->size() == 3 && (*arguments)[1] == "--exec-agent" &&
           (*arguments)[2] == execAgentName && (*arguments)[0] != executable;
}

GrokWrapperOwnership GrokBridgeLaunchAgent::wrapperOwnership(bool loadedOnly) const {
    std::optional<std::vector<std::string>> arguments;
    if (const std::optional<std::string> printed = printedJob()) {
        arguments = LaunchdProgramArguments::loaded(*printed);
    } else if (loadedOnly) {
        return GrokWrapperOwnership::notAppWrapper();
    } else {
        std::optional<std::vector<std::uint8_t>> data;
        try {
            data = BridgeCredentialFileIO::readRegularFile(plistPath());
        } catch (...) {
        }
        arguments = LaunchdProgramArguments::plist(data);
    }
    if (!arguments || *arguments != std::vector<std::string>{"/bin/sh", wrapperPath().string()})
        return GrokWrapperOwnership::notAppWrapper();
    std::optional<std::vector<std::uint8_t>> script;
    try {
        script = BridgeCredentialFileIO::readRegularFile(wrapperPath());
    } catch (...) {
        return GrokWrapperOwnership::notAppWrapper();
    }
    if (!script) return GrokWrapperOwnership::notAppWrapper();
    const std::string_view text(reinterpret_cast<const char*>(script->data()), script->size());
    if (!core::isValidUtf8(text)) return GrokWrapperOwnership::notAppWrapper();
    std::optional<std::string> legacyToken;
    try {
        if (const auto credential = record_.credentials->legacyFileCredential(BridgeCredentialEngine::grok()))
            legacyToken = credential->token;
    } catch (...) {
    }
    return ownership(text, record_.homeDirectory, legacyToken, environmentFileReader(record_.homeDirectory));
}

std::optional<GrokBridgeLaunchAgentOperations::AppWrapper> GrokBridgeLaunchAgent::appWrapperOwnership(
    bool loadedOnly) noexcept {
    try {
        if (wrapperOwnership(loadedOnly).kind != GrokWrapperOwnership::Kind::appWrapper) return std::nullopt;
        return AppWrapper{ownerAccount()};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> GrokBridgeLaunchAgent::ownerAccount() const {
    try {
        const auto data = BridgeCredentialFileIO::readRegularFile(configPath());
        if (data) {
            const nlohmann::json object = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
            if (object.is_object()) {
                const auto found = object.find("accountIdentifier");
                if (found != object.end() && found->is_string() && !found->get<std::string>().empty())
                    return found->get<std::string>();
            }
        }
    } catch (...) {
    }
    try {
        const std::scoped_lock hold(*record_.credentials);
        const auto credential = record_.credentials->readLocked(BridgeCredentialEngine::grok());
        if (!credential) return std::nullopt;
        return tokenOwner(credential->token);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumorra::mackit
