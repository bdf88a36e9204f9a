/*
 * Builds one snapshot of the local gateway and its plugin from the file system, ps, lsof, loopback
 * HTTP requests and the varnicle command line. The steps feed each other: the process list and the
 * config decide the ports, the ports decide which listeners are looked up, and the gateway
 * listener's owner decides whether the token is sent. A command or request that fails becomes
 * missing or unknown evidence instead of ending the probe, while cancellation is rethrown from the
 * process runs. The parsers at the end are plain functions over text, separate from the coroutines
 * that obtain it.
 */
#include "LumorraMacKit/tunnel/VarnicleLocalProbe.h"

#include "LumorraMacKit/tunnel/TunnelHTTPError.h"
#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"
#include "LumorraMacKit/tunnel/VarnicleConfigParser.h"
#include "LumorraMacKit/tunnel/VarnicleBridgeCompatibilityPolicy.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"

#include <algorithm>
#include <charconv>

namespace lumorra::mackit {
namespace {

// The non-empty runs between separators.
std::vector<std::string_view> fields(std::string_view text, char separator) {
    // The views point into the caller's text, which must outlive them. A separator at position 0
    // is dropped without a push, so "a  b" split at a space gives "a" and "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t at = text.find(separator);
        if (at != 0) out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

std::vector<std::string_view> lines(std::string_view text) { return fields(text, '\n'); }

// Words between spaces (U+0020 only: a tab stays inside a word).
std::vector<std::string> spaceWords(std::string_view line) {
    // Copied into strings, so the words no longer depend on the line they came from.
    const std::vector<std::string_view> words = fields(line, ' ');
    return {words.begin(), words.end()};
}

// Trailing slashes are ignored, so "/opt/node/" gives "node". A path made of slashes only gives
// "/", and a bare name is returned whole.
std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isNode(std::string_view word) {
    const std::string_view name = lastPathComponent(word);
    return name == "node" || name == "nodejs";
}

// The whole text must be the number: from_chars stops at the first foreign character, so "412x" is
// refused by the stop check, and a value too large for Integer by the error check.
template <class Integer>
std::optional<Integer> decimal(std::string_view text) {
    Integer value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Tests one line of "uid command" output. The line must belong to the given user, carry the
// install command, end with one of the markers, and be started by a recognised varnicle program or
// by node running one.
bool installLineQualifies(std::string_view line, std::uint32_t userID, const std::vector<std::string>& markers) {
    // ps pads the uid column, so leading white space is passed over before the uid is cut out.
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start])) ++start;
    std::size_t uidEnd = start;
    while (uidEnd < line.size() && !isSpace(line[uidEnd])) ++uidEnd;
    if (uidEnd == start || uidEnd + 1 >= line.size()) return false;  // no command after the uid
    const std::string_view command = line.substr(uidEnd + 1);
    // A plain decimal uid (from_chars takes no sign for unsigned).
    if (decimal<std::uint32_t>(line.substr(start, uidEnd - start)) != userID) return false;

    // The leading space keeps "plugins" a separate word, and the final slash demands an absolute
    // package path. That slash is consumed here, so a marker, which starts with its own slash,
    // needs at least one folder before it.
    constexpr std::string_view kInstall = " plugins install npm-pack:/";
    const std::size_t at = command.find(kInstall);
    if (at == std::string_view::npos) return false;
    const std::string_view rest = command.substr(at + kInstall.size());
    if (std::none_of(markers.begin(), markers.end(), [&](const std::string& m) { return rest.ends_with(m); })) {
        return false;
    }
    // Only the text before " plugins install" names the program. "/usr/local/bin/node
    // /opt/varnicle/dist/index.js" gives two words and passes the node test below.
    const auto words = core::splitAtWhiteSpace(command.substr(0, at));
    if (words.empty()) return false;
    const std::string_view program = lastPathComponent(words.front());
    if (words.size() == 1) return program == "varnicle" || program == "varnicle.mjs";
    // Exactly two words: node with an option before the script does not qualify.
    return (program == "node" || program == "nodejs") && words.size() == 2 &&
           (words[1].ends_with("/varnicle") || words[1].ends_with("/varnicle.mjs") ||
            words[1].ends_with("/varnicle/dist/index.js"));
}

// The fields of one listing entry that decide the plugin's state; an unset one was absent or null.
struct Plugin {
    std::optional<bool> enabled;
    std::optional<std::string> status;
    std::optional<std::string> error;
};

// An optional field: absent or null is none; another type fails the listing.
template <class Value>
bool optionalField(const nlohmann::json& entry, const char* key, std::optional<Value>& into) {
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null()) return true;
    // Resolved at compile time, so the string test is built only for the string fields and the
    // boolean test only for the flag.
    if constexpr (std::is_same_v<Value, bool>) {
        if (!found->is_boolean()) return false;
    } else {
        if (!found->is_string()) return false;
    }
    into = found->get<Value>();
    return true;
}

// A size limit that is inclusive: a config of exactly 65,536 bytes is still read.
constexpr std::int64_t kConfigMaximumBytes = 65'536;
constexpr std::int64_t kCLIHeadBytes = 256;
constexpr int kDefaultGatewayPort = 18789;
constexpr int kDefaultPluginPort = 18790;
// Applies to each process run and each request separately, so a probe whose steps all hang takes
// several times as long.
constexpr double kLimitSeconds = 5;
constexpr const char* kPortVariable = "VARNICLE_GATEWAY_PORT";
constexpr const char* kPs = "/bin/ps";

std::string localURL(int port, const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

// A /health answer: 200 with {"ok": true} is ok, any other answer is refused with its status.
TunnelProbeOutcome judgeHealth(const TunnelHTTPResponse& response) {
    if (response.statusCode != 200) return TunnelProbe::Refused{response.statusCode};
    try {
        const auto object = core::parseStrictJsonObject(response.body);
        if (object) {
            // The value must be the boolean true; {"ok": 1} and {"ok": "true"} are both refused.
            const auto ok = object->find("ok");
            if (ok != object->end() && ok->is_boolean() && ok->get<bool>()) return TunnelProbe::Ok{};
        }
    } catch (...) {
        // Not the expected body: refused, as below.
    }
    // Status 200 inside a refusal means that something answered, but not with the expected health
    // body.
    return TunnelProbe::Refused{200};
}

// The token is kept beside the state, not inside it, so the state can be copied into the evidence
// without the token.
struct ConfigRead {
    VarnicleConfigState state = VarnicleConfig::Missing{};
    std::optional<std::string> gatewayToken;
};

ConfigRead readConfig(const TunnelProbeFileSystem& fileSystem, const std::string& path) {
    // The metadata is judged before any content is read. Mode 0600 passes, while 0644 leaves 0044
    // after the mask and makes the config unreadable, which is reported differently from a missing
    // file.
    const std::optional<TunnelFileInfo> info = fileSystem.info(path);
    if (!info) return {VarnicleConfig::Missing{}, std::nullopt};
    // Only a plain file of ours that nobody else can read or write is trusted with the gateway token.
    if (!info->isRegularFile || info->isSymbolicLink || info->size > kConfigMaximumBytes ||
        info->ownerID != fileSystem.currentUserID() || (info->permissions & 0077) != 0)
        return {VarnicleConfig::Unreadable{}, std::nullopt};
    // An exception from the read or the parser ends as unreadable, the same state as a parse that
    // yields nothing.
    try {
        const std::vector<std::uint8_t> bytes = fileSystem.readRegularFile(path, kConfigMaximumBytes);
        std::optional<VarnicleParsedConfig> parsed = VarnicleConfigParser::parse(bytes);
        if (!parsed) return {VarnicleConfig::Unreadable{}, std::nullopt};
        return {VarnicleConfig::Valid{parsed->summary}, std::move(parsed->gatewayToken)};
    } catch (...) {
        return {VarnicleConfig::Unreadable{}, std::nullopt};
    }
}

}  // namespace

VarnicleLocalProbe::VarnicleLocalProbe(std::shared_ptr<const TunnelProbeFileSystem> fileSystem,
                                       std::shared_ptr<const TunnelProcessRunning> processRunner,
                                       std::shared_ptr<const TunnelHTTPProbing> httpProbe,
                                       std::map<std::string, std::string> environment,
                                       std::vector<std::string> executableSearchPaths,
                                       std::function<std::optional<std::string>()> selectedExecutable,
                                       std::function<core::WallPoint()> now, std::string lsofProgram)
    : fileSystem_(std::move(fileSystem)),
      processRunner_(std::move(processRunner)),
      httpProbe_(std::move(httpProbe)),
      environment_(std::move(environment)),
      executableSearchPaths_(std::move(executableSearchPaths)),
      selectedExecutable_(std::move(selectedExecutable)),
      now_(std::move(now)),
      lsofProgram_(std::move(lsofProgram)) {}

// The order is the priority, since the probe stops at the first path that resolves. The home
// folder is joined as plain text and is expected without a trailing slash.
std::vector<std::string> VarnicleLocalProbe::defaultExecutableSearchPaths(const std::string& home) {
    return {"/usr/local/bin/varnicle", "/opt/homebrew/bin/varnicle", home + "/.npm-global/bin/varnicle",
            home + "/.local/bin/varnicle", home + "/.varnicle/bin/varnicle"};
}

// The order of the steps matters: ports need the process and the config, listeners need the ports,
// and the token needs the gateway listener. Evidence not reached keeps its default value.
core::asio::awaitable<VarnicleLocalEvidence> VarnicleLocalProbe::probe() const {
    VarnicleLocalEvidence evidence;
    evidence.checkedAt = now_ ? now_() : core::systemClock().wall();

    std::vector<std::string> candidates;
    // Calling an empty std::function throws, so it is tested first. A selected executable goes
    // ahead of the search paths, but when it does not resolve the search simply continues with
    // them.
    if (selectedExecutable_) {
        if (std::optional<std::string> selected = selectedExecutable_()) candidates.push_back(std::move(*selected));
    }
    candidates.insert(candidates.end(), executableSearchPaths_.begin(), executableSearchPaths_.end());
    for (const std::string& candidate : candidates) {
        if (std::optional<std::string> resolved = fileSystem_->resolvedRegularFilePath(candidate)) {
            // The resolved path is kept, not the candidate, and later steps read and run that one.
            evidence.executablePath = std::move(resolved);
            break;
        }
    }

    ConfigRead config = readConfig(*fileSystem_, fileSystem_->homeDirectoryPath() + "/.varnicle/varnicle.json");
    evidence.config = config.state;
    // Points into evidence.config, so that member must not be assigned again while this pointer is
    // in use. It is null for a missing or unreadable config, hence the tests before each use.
    const auto* valid = std::get_if<VarnicleConfig::Valid>(&evidence.config);

    const std::optional<GatewayProcess> process = co_await gatewayProcessInfo();

    // An invalid value in the variable counts as no value, and the choice falls through to the
    // config.
    std::optional<int> environmentPort;
    if (const auto variable = environment_.find(kPortVariable); variable != environment_.end())
        environmentPort = TunnelNetworkParsing::validPort(variable->second);
    // The port of a running gateway wins, since it shows what is in use now. With --port 18800 on
    // the process, 19000 in the environment and 18789 in the config, 18800 is probed; without the
    // process port it is 19000.
    if (process && process->port) evidence.gatewayPort = *process->port;
    else if (environmentPort) evidence.gatewayPort = *environmentPort;
    else if (valid && valid->summary.gatewayPort) evidence.gatewayPort = *valid->summary.gatewayPort;
    else evidence.gatewayPort = kDefaultGatewayPort;
    // The plugin port has just two sources, the config and the default; neither the process nor
    // the environment changes it.
    evidence.pluginPort = valid && valid->summary.pluginPort ? *valid->summary.pluginPort : kDefaultPluginPort;

    evidence.gatewayListener = co_await listenerEvidence(evidence.gatewayPort);
    // With equal ports the second lookup is skipped and pluginListener stays empty.
    // hasPortConflict still reports that case, because it compares the numbers first.
    if (evidence.pluginPort != evidence.gatewayPort) evidence.pluginListener = co_await listenerEvidence(evidence.pluginPort);
    if (process) evidence.gatewayProcessPID = process->pid;

    // Everything below is skipped without an executable, including the HTTP requests, so RPC,
    // channel and version stay at their defaults while ports, listeners and pid are already filled
    // in.
    if (!evidence.executablePath) {
        evidence.pluginInstallation = VarniclePluginInstallation::unknown;
        co_return evidence;
    }
    const std::string executablePath = *evidence.executablePath;
    // The runtime that is already running the gateway is offered first for starting the command
    // line tool.
    const std::optional<std::string> preferredNode = process ? process->nodePath : std::nullopt;

    // The token goes only to a listener known to be ours: the port may come from another user's
    // process or from the environment.
    std::optional<std::string> token;
    // The comparison with true matters: an owner that is unknown counts as not ours, and the
    // request then goes out without a token.
    if (valid && evidence.gatewayListener && evidence.gatewayListener->ownedByCurrentUser == true)
        token = config.gatewayToken;
    evidence.gatewayRPC = co_await probeGatewayRPC(evidence.gatewayPort, std::move(token));

    const bool relayConfigured = valid && valid->summary.relayConfigured;
    // The channel is asked when the config sets up a relay or something already listens on the
    // plugin port. Otherwise the outcome keeps its default and no request is made.
    if (relayConfigured || evidence.pluginListener) evidence.channel = co_await probeChannel(evidence.pluginPort);

    evidence.gatewayVersion = co_await readGatewayVersion(executablePath, preferredNode);

    // A configured relay whose channel answers ok proves the plugin is loaded, so the slower
    // process and plugin listings are not run. An unreadable config also skips them and stays
    // unknown.
    if (relayConfigured && std::holds_alternative<TunnelProbe::Ok>(evidence.channel))
        evidence.pluginInstallation = VarniclePluginInstallation::installed;
    else if (std::holds_alternative<VarnicleConfig::Unreadable>(evidence.config))
        evidence.pluginInstallation = VarniclePluginInstallation::unknown;
    else
        evidence.pluginInstallation = co_await observePluginInstallation(executablePath, preferredNode);
    co_return evidence;
}

core::asio::awaitable<std::optional<VarnicleLocalProbe::GatewayProcess>> VarnicleLocalProbe::gatewayProcessInfo() const {
    std::optional<TunnelProcessOutput> output;
    try {
        // The trailing "=" gives a column an empty heading, so ps prints no header line and each
        // line starts with a pid.
        std::vector<std::string> arguments{"-ax", "-o", "pid=", "-o", "command="};
        std::string program = kPs;
        output = co_await processRunner_->run(std::move(program), std::move(arguments), kLimitSeconds);
    } catch (...) {
        // Cancellation must leave the coroutine; swallowed here, it would let the probe go on to
        // start further commands.
        if (core::isCancellation(std::current_exception())) throw;
        // No output: unknown, as below.
    }
    // A failed run is treated like a list without a gateway: the ports then come from the
    // environment, the config or the default.
    if (!output || output->status != 0) co_return std::nullopt;
    co_return parseGatewayProcess(output->standardOutput);
}

// Asks lsof who listens on the port. No value can mean a free port or a failed lookup, so callers
// must not read it as proof that the port is free.
core::asio::awaitable<std::optional<TunnelListenerEvidence>> VarnicleLocalProbe::listenerEvidence(int port) const {
    std::optional<TunnelProcessOutput> output;
    try {
        // -n and -P keep addresses and ports numeric and avoid slow name lookups. -F prints one
        // field per line, here pid, user id and name, for the parser below.
        std::vector<std::string> arguments{"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-F", "pun"};
        output = co_await processRunner_->run(lsofProgram_, std::move(arguments), kLimitSeconds);
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // No output: unknown, as below.
    }
    // lsof ends non-zero when nothing matches, so a port without a listener normally leaves here.
    if (!output || output->status != 0) co_return std::nullopt;
    co_return TunnelListenerEvidence::from(TunnelNetworkParsing::parseLsofListeners(output->standardOutput),
                                           fileSystem_->currentUserID());
}

// Shared by the gateway and the channel. An empty result means no usable answer, as with a refused
// connection, and is kept apart from a timeout so that each caller can choose what follows.
core::asio::awaitable<std::optional<TunnelProbeOutcome>> VarnicleLocalProbe::probeGatewayHealth(int port) const {
    std::optional<TunnelProbeOutcome> outcome;
    try {
        std::string url = localURL(port, "/health");
        // Sent without a token, whoever listens on the port.
        const TunnelHTTPResponse response = co_await httpProbe_->get(std::move(url), std::nullopt, kLimitSeconds);
        outcome = judgeHealth(response);
    } catch (const TunnelHTTPError& error) {
        if (error.kind() == TunnelHTTPErrorKind::timedOut) outcome = TunnelProbe::TimedOut{};
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // Any other failure leaves no outcome.
    }
    co_return outcome;
}

// Tries the open health address first and falls back to an authorised request when health gives no
// clear answer.
core::asio::awaitable<TunnelProbeOutcome> VarnicleLocalProbe::probeGatewayRPC(int port,
                                                                              std::optional<std::string> token) const {
    const std::optional<TunnelProbeOutcome> health = co_await probeGatewayHealth(port);
    // A timeout is final too, which avoids a second wait of five seconds on the same port. A
    // refusal or no answer goes on to the request below.
    if (health && (std::holds_alternative<TunnelProbe::Ok>(*health) ||
                   std::holds_alternative<TunnelProbe::TimedOut>(*health)))
        co_return *health;
    // Stays in place for failures other than a timeout, so a refused connection reads as
    // unreachable.
    TunnelProbeOutcome outcome = TunnelProbe::Unreachable{};
    try {
        std::string url = localURL(port, "/api/agents");
        // Unlike the health check, only the status counts here and the body is not looked at. A
        // 401 becomes a refusal carrying 401.
        const TunnelHTTPResponse response = co_await httpProbe_->get(std::move(url), std::move(token), kLimitSeconds);
        if (response.statusCode == 200) outcome = TunnelProbe::Ok{};
        else outcome = TunnelProbe::Refused{response.statusCode};
    } catch (const TunnelHTTPError& error) {
        if (error.kind() == TunnelHTTPErrorKind::timedOut) outcome = TunnelProbe::TimedOut{};
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // Any other failure leaves no outcome.
    }
    co_return outcome;
}

core::asio::awaitable<TunnelProbeOutcome> VarnicleLocalProbe::probeChannel(int port) const {
    // Judged as the gateway's health is, on the channel's port; no answer at all is unreachable.
    const std::optional<TunnelProbeOutcome> health = co_await probeGatewayHealth(port);
    co_return health.value_or(TunnelProbe::Unreachable{});
}

// Strings are taken by value because a coroutine can suspend: the copies live in its frame, while
// a reference to a caller's temporary could dangle.
core::asio::awaitable<std::optional<std::string>> VarnicleLocalProbe::readGatewayVersion(
    std::string executablePath, std::optional<std::string> preferredNodePath) const {
    std::vector<std::string> arguments{"--version"};
    const VarnicleHostNode::Invocation invocation =
        co_await varnicleCLIInvocation(std::move(executablePath), std::move(arguments), std::move(preferredNodePath));
    std::optional<TunnelProcessOutput> output;
    try {
        output = co_await processRunner_->run(invocation.executablePath, invocation.arguments, kLimitSeconds);
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // No output: unknown, as below.
    }
    // The two streams are joined with a newline, so the last word of one cannot run into the first
    // word of the other.
    if (!output) co_return std::nullopt;
    // Any status: some CLIs print their version on standard error or end non-zero after it.
    co_return VarnicleBridgeCompatibilityPolicy::parseHostVersionFromCLIOutput(output->standardOutput + "\n" +
                                                                               output->standardError);
}

// Looks for a running install first and asks the command line tool for its plugins only when there
// is none.
core::asio::awaitable<VarniclePluginInstallation> VarnicleLocalProbe::observePluginInstallation(
    std::string executablePath, std::optional<std::string> preferredNodePath) const {
    std::optional<TunnelProcessOutput> processes;
    try {
        // "ww" lifts the width limit of ps. The install test matches the end of the command, which
        // a shortened line would lose. The uid replaces the pid because that test filters by user.
        std::vector<std::string> arguments{"-axww", "-o", "uid=", "-o", "command="};
        std::string program = kPs;
        processes = co_await processRunner_->run(std::move(program), std::move(arguments), kLimitSeconds);
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // No output: unknown, as below.
    }
    if (!processes || processes->status != 0) co_return VarniclePluginInstallation::unknown;
    // Tested before the listing, so an install under way is reported as installing whatever the
    // listing would say.
    if (isDorvaneInstallRunning(processes->standardOutput, fileSystem_->currentUserID()))
        co_return VarniclePluginInstallation::installing;

    std::vector<std::string> arguments{"plugins", "list", "--json"};
    const VarnicleHostNode::Invocation invocation =
        co_await varnicleCLIInvocation(std::move(executablePath), std::move(arguments), std::move(preferredNodePath));
    std::optional<TunnelProcessOutput> listing;
    try {
        listing = co_await processRunner_->run(invocation.executablePath, invocation.arguments, kLimitSeconds);
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // No output: unknown, as below.
    }
    if (!listing || listing->status != 0) co_return VarniclePluginInstallation::unknown;
    co_return parsePluginInstallation(listing->standardOutput);
}

// Decides how the tool is started: directly, or through a node runtime chosen here when its first
// line relies on env to find node.
core::asio::awaitable<VarnicleHostNode::Invocation> VarnicleLocalProbe::varnicleCLIInvocation(
    std::string executablePath, std::vector<std::string> arguments, std::optional<std::string> preferredNodePath) const {
    std::optional<std::string> firstLine;
    try {
        // The shebang sits at the very start of a script, so a small read limit is enough.
        const std::vector<std::uint8_t> head = fileSystem_->readRegularFile(executablePath, kCLIHeadBytes);
        firstLine = VarnicleHostNode::shebangLine(head);
    } catch (...) {
        // Unreadable: started directly.
    }
    // "#!/usr/bin/env node" searches PATH for node, which an app may have been given without
    // node's folder. Other programs, and files that could not be read, are started as they are.
    if (!VarnicleHostNode::shebangUsesEnvNode(firstLine))
        co_return VarnicleHostNode::Invocation{std::move(executablePath), std::move(arguments)};
    const std::optional<std::string> node = co_await resolveVarnicleNode(std::move(preferredNodePath));
    co_return VarnicleHostNode::invocation(executablePath, arguments, firstLine, node);
}

// Asks the runtimes for their versions and leaves the choice to select. All versions are gathered
// beforehand, because the callback passed to it is an ordinary function and cannot await a
// process.
core::asio::awaitable<std::optional<std::string>> VarnicleLocalProbe::resolveVarnicleNode(
    std::optional<std::string> preferred) const {
    const std::vector<std::string>& candidates = VarnicleHostNode::defaultCandidates();
    std::vector<std::string> paths;
    // A preferred path that is also a default candidate is run twice, and both results share one
    // map key.
    if (preferred) paths.push_back(*preferred);
    paths.insert(paths.end(), candidates.begin(), candidates.end());
    std::map<std::string, std::string> versions;
    for (const std::string& path : paths) {
        // Paths without a regular file are passed over, so no process is started for them.
        if (!fileSystem_->resolvedRegularFilePath(path)) continue;
        std::optional<TunnelProcessOutput> output;
        try {
            std::vector<std::string> arguments{"-p", "process.versions.node"};
            output = co_await processRunner_->run(path, std::move(arguments), kLimitSeconds);
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            // No output: this runtime is not chosen.
        }
        // The printed version ends with a newline, which is trimmed: "22.3.0\n" is stored as
        // "22.3.0". A runtime that fails has no entry and is offered to select without a version.
        if (output && output->status == 0)
            versions[path] = std::string(core::trimmedWhiteSpaceByCodePoint(output->standardOutput));
    }
    co_return VarnicleHostNode::select(preferred, candidates, [&versions](const std::string& path) {
        const auto found = versions.find(path);
        return found == versions.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
}

// Prefers a gateway line that names a valid port, even over an earlier gateway line without one;
// the first such portless line is only the fallback. "412 /usr/local/bin/node
// /opt/varnicle/dist/index.js gateway --port 18800" gives pid 412, port 18800 and that node path.
std::optional<VarnicleLocalProbe::GatewayProcess> VarnicleLocalProbe::parseGatewayProcess(std::string_view list) {
    std::optional<GatewayProcess> fallback;
    for (const std::string_view line : lines(list)) {
        std::vector<std::string> words = spaceWords(line);
        // The shortest useful line has three words: pid, program and "gateway".
        if (words.size() < 3) continue;
        const auto pid = decimal<std::int64_t>(words.front());
        if (!pid) continue;
        const std::vector<std::string> command(words.begin() + 1, words.end());
        if (!isVarnicleGatewayCommand(command)) continue;
        // Both "--port 18800" and "--port=18800" are accepted. An invalid value does not end the
        // search, so a later valid option on the same line still counts.
        for (std::size_t i = 0; i < command.size(); ++i) {
            std::optional<std::string_view> offer;
            if (command[i] == "--port" && i + 1 < command.size()) {
                offer = command[i + 1];
            } else if (command[i].starts_with("--port=")) {
                // Seven is the length of "--port=".
                offer = std::string_view(command[i]).substr(7);
            }
            if (!offer) continue;
            if (const auto port = TunnelNetworkParsing::validPort(*offer)) {
                return GatewayProcess{pid, port, nodePath(command)};
            }
        }
        if (!fallback) fallback = GatewayProcess{pid, std::nullopt, nodePath(command)};
    }
    return fallback;
}

// "gateway" must be a whole word, but may stand anywhere in the command. The program is then
// varnicle itself, a name starting with "varnicle-", or node with a varnicle path among its
// arguments.
bool VarnicleLocalProbe::isVarnicleGatewayCommand(const std::vector<std::string>& words) {
    if (words.empty() || std::find(words.begin(), words.end(), "gateway") == words.end()) return false;
    const std::string_view program = lastPathComponent(words.front());
    if (program == "varnicle" || program.starts_with("varnicle-")) return true;
    if (!isNode(words.front())) return false;
    return std::any_of(words.begin() + 1, words.end(), [](const std::string& word) {
        return word.find("/varnicle/") != std::string::npos || word.ends_with("/varnicle");
    });
}

// Gives the program word exactly as ps printed it, which may be a bare "node" without a folder.
std::optional<std::string> VarnicleLocalProbe::nodePath(const std::vector<std::string>& words) {
    if (words.empty() || !isNode(words.front())) return std::nullopt;
    return words.front();
}

// Builds one line ending for each bundled artifact, so an install of another package file, or one
// without --force at the end, is not taken for ours.
bool VarnicleLocalProbe::isDorvaneInstallRunning(std::string_view list, std::uint32_t userID) {
    std::vector<std::string> markers;
    for (const auto& artifact : VarnicleBridgeCompatibilityPolicy::bundled()) {
        markers.push_back("/varnicle-plugin/" + artifact.fileName + " --force");
    }
    const auto found = lines(list);
    return std::any_of(found.begin(), found.end(),
                       [&](std::string_view line) { return installLineQualifies(line, userID, markers); });
}

// Reads the JSON plugin listing strictly: malformed data gives unknown, never missing, so a format
// change is not mistaken for an absent plugin.
VarniclePluginInstallation VarnicleLocalProbe::parsePluginInstallation(std::string_view listing) {
    nlohmann::json root;
    try {
        root = core::parseStrictJson(listing);
    } catch (const core::StrictJsonError&) {
        return VarniclePluginInstallation::unknown;
    }
    const auto plugins = root.is_object() ? root.find("plugins") : root.end();
    if (!root.is_object() || plugins == root.end() || !plugins->is_array()) return VarniclePluginInstallation::unknown;
    std::vector<Plugin> ours;
    for (const nlohmann::json& entry : *plugins) {
        // One malformed entry makes the whole listing unknown, even when it describes another
        // plugin.
        if (!entry.is_object()) return VarniclePluginInstallation::unknown;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) return VarniclePluginInstallation::unknown;
        Plugin plugin;
        if (!optionalField(entry, "enabled", plugin.enabled) || !optionalField(entry, "status", plugin.status) ||
            !optionalField(entry, "error", plugin.error)) {
            return VarniclePluginInstallation::unknown;
        }
        // Compared after the optional fields are checked, so wrong types in other entries are
        // noticed too.
        if (id->get_ref<const std::string&>() == "dorvane") ours.push_back(std::move(plugin));
    }
    // An empty but well-formed list also lands here and means missing.
    if (ours.empty()) return VarniclePluginInstallation::missing;
    // Two entries with the same id could contradict each other, so neither is chosen.
    if (ours.size() > 1) return VarniclePluginInstallation::unknown;
    const Plugin& plugin = ours.front();
    // Both fields are needed for a verdict; a null counts as absent.
    if (!plugin.enabled || !plugin.status) return VarniclePluginInstallation::unknown;
    // The negative signs are tested before "loaded". An enabled, loaded entry with a non-empty
    // error is therefore unavailable, and a status not named here ends as unknown.
    if (!*plugin.enabled || *plugin.status == "error" || *plugin.status == "disabled") {
        return VarniclePluginInstallation::unavailable;
    }
    if (plugin.error && !plugin.error->empty()) return VarniclePluginInstallation::unavailable;
    if (*plugin.status == "loaded") return VarniclePluginInstallation::installed;
    return VarniclePluginInstallation::unknown;
}

}  // namespace lumorra::mackit
