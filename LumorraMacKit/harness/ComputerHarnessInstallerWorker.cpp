#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"
#include "LumorraMacKit/harness/ComputerHarnessLocalTokenSource.h"
#include "LumorraMacKit/harness/ComputerHarnessRuntimeError.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/harness/LumorraComputerUnixHTTP.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

namespace lumorra::mackit {

namespace {

std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    }
    return out;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

ComputerHarnessInstallerWorker::ComputerHarnessInstallerWorker(const ComputerHarnessWorkerBasis& basis)
    : ComputerHarnessInstallerWorker(basis, Operations()) {}

ComputerHarnessInstallerWorker::ComputerHarnessInstallerWorker(const ComputerHarnessWorkerBasis& basis,
                                                               Operations operations)
    : basis_(basis), operations_(std::move(operations)) {
    if (!basis_.fileSystem) basis_.fileSystem = &core::FileSystem::system();
    if (!operations_.localToken) operations_.localToken = [] { return ComputerHarnessLocalTokenSource::shared().token(); };
    if (!operations_.rotateLocalTokenOnce) {
        operations_.rotateLocalTokenOnce = [] { return ComputerHarnessLocalTokenSource::shared().rotateLocalTokenOnce(); };
    }
    if (!operations_.refreshLocalToken) {
        operations_.refreshLocalToken = [](const std::string& rejected) {
            return ComputerHarnessLocalTokenSource::shared().refreshAfterRejection(rejected);
        };
    }
    if (!operations_.launchPermitted) operations_.launchPermitted = [] { return DesktopBridgeJobs::lifecycleOpen(); };
    if (!operations_.legacyLocalTokenFile) operations_.legacyLocalTokenFile = harnessDirectory() / "local-auth-token";
    if (!operations_.loopbackConnectionIsOurs) operations_.loopbackConnectionIsOurs = loopbackConnectionOwnedByThisUser;
    if (!operations_.loopbackPort) operations_.loopbackPort = legacyLoopbackPort;
    if (!operations_.clock) operations_.clock = &core::defaultClock();
    if (!operations_.processTable) operations_.processTable = std::make_shared<platform::ProcProcessTable>();
}

std::optional<std::string> ComputerHarnessInstallerWorker::accountId(std::string_view token) {
    const std::size_t firstDot = token.find('.');
    if (firstDot == std::string_view::npos) return std::nullopt;
    const std::size_t secondDot = token.find('.', firstDot + 1);
    std::string part(token.substr(firstDot + 1, secondDot == std::string_view::npos ? std::string_view::npos
                                                                                     : secondDot - firstDot - 1));
    std::replace(part.begin(), part.end(), '-', '+');
    std::replace(part.begin(), part.end(), '_', '/');
    while (part.size() % 4 != 0) part.push_back('=');
    const std::optional<std::vector<std::uint8_t>> payload = core::base64Decode(part);
    if (!payload) return std::nullopt;
    try {
        const nlohmann::json claims = core::parseStrictJson(std::span<const std::uint8_t>(*payload));
        if (!claims.is_object()) return std::nullopt;
        const auto sub = claims.find("sub");
        if (sub == claims.end() || !sub->is_string()) return std::nullopt;
        return sub->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::filesystem::path ComputerHarnessInstallerWorker::harnessDirectory() const {
    return basis_.homeDirectory / ".lumorra" / "computer-harness";
}

ComputerHarnessInstallerWorker::LocalResult ComputerHarnessInstallerWorker::computerHarnessRequest(
    const std::string& target, const std::string& method, const std::optional<std::vector<std::uint8_t>>& body,
    bool allowTCP, const std::optional<std::string>& token) {
    const std::scoped_lock serial(serial_);
    const std::filesystem::path socket = harnessDirectory() / "control.sock";
    struct ::stat status {};
    LumorraComputerUnixHTTP::Endpoint endpoint;
    if (basis_.fileSystem->lstat(socket, status) == 0) {
        endpoint.socketPath = socket.string();
    } else if (allowTCP) {
        // Any local user may bind the port, and the request carries the local token.
        endpoint.loopbackPort = operations_.loopbackPort;
        endpoint.connectionIsOurs = operations_.loopbackConnectionIsOurs;
    } else {
        return {0, std::nullopt};
    }

    ComputerUnixHTTPRequest request;
    if (method != "GET") request.method = method;
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    if (token && !token->empty()) request.headers.emplace_back(std::string(tokenHeader), *token);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = *body;
    }
    request.timeout = requestLimit;

    core::Clock& clock = *operations_.clock;
    core::asio::io_context context;
    std::optional<LumorraComputerUnixHTTP::Parsed> answer;
    core::asio::co_spawn(
        context,
        core::withTimeout(LumorraComputerUnixHTTP::exchange(std::move(endpoint), std::move(request), requestLimit,
                                                            false, clock),
                          requestLimit, clock),
        [&answer](std::exception_ptr error, LumorraComputerUnixHTTP::Parsed parsed) {
            if (!error) answer = std::move(parsed);
        });
    context.run();
    if (!answer) return {0, std::nullopt};
    return {answer->response.status, core::parseStrictJsonObject(answer->body)};
}

ComputerHarnessInstallerWorker::LocalResult ComputerHarnessInstallerWorker::computerHarnessRequestJSON(
    const std::string& target, const std::string& method, const std::optional<std::vector<std::uint8_t>>& body,
    bool allowTCP) {
    const std::scoped_lock serial(serial_);
    return ComputerHarnessLocalAuthRetry::perform(
        operations_.localToken(), operations_.refreshLocalToken, [&](const std::optional<std::string>& token) {
            LocalResult result = computerHarnessRequest(target, method, body, allowTCP, token);
            const int status = result.first;
            return std::pair<LocalResult, int>(std::move(result), status);
        });
}

bool ComputerHarnessInstallerWorker::runtimeReady(const std::string& token) {
    const std::scoped_lock serial(serial_);
    const auto get = [this](const std::string& target) {
        if (operations_.getJSON) {
            return operations_.getJSON("http://" + std::string(LumorraComputerUnixHTTP::localHost) + target);
        }
        return computerHarnessRequestJSON(target, "GET", std::nullopt, legacyLauncherLoaded_);
    };
    const auto isTrue = [](const nlohmann::json& object, const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_boolean() && found->get<bool>();
    };
    const auto isText = [](const nlohmann::json& object, const char* key, std::string_view expected) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() && found->get<std::string>() == expected;
    };

    if (basis_.managesLaunchAgent) {
        const std::optional<std::string> release = ComputerHarnessLaunchPolicy::releaseID(basis_.runtimeDirectory);
        const LocalResult health = get("/health");
        if (health.first != 200 || !release || release->size() != 64 || !health.second ||
            !isText(*health.second, "runtimeRelease", *release)) {
            return false;
        }
    }
    const LocalResult runtime = get("/v2/runtime");
    if (runtime.first != 200 || !runtime.second || !isTrue(*runtime.second, "ok")) return false;
    const auto protocol = runtime.second->find("protocolVersion");
    if (protocol == runtime.second->end() || !protocol->is_number_integer() || protocol->get<std::int64_t>() != 2 ||
        !isText(*runtime.second, "observation", "connected")) {
        return false;
    }
    const LocalResult state = get("/state");
    if (state.first != 200 || !state.second || !isTrue(*state.second, "ok") ||
        !isText(*state.second, "machineId", basis_.machineId)) {
        return false;
    }
    const std::optional<std::string> account = accountId(token);
    if (!account || account->empty()) return false;
    const LocalResult notices =
        get("/v2/notices?accountId=" + percentEncode(*account) + "&sourceDeviceId=" + percentEncode(basis_.machineId));
    if (notices.first != 200 || !notices.second) return false;
    const auto ok = notices.second->find("ok");
    return ok != notices.second->end() && ok->is_boolean() && ok->get<bool>();
}

void ComputerHarnessInstallerWorker::postToken(const std::string& token, bool signOut) {
    bool ok = false;
    if (operations_.postAccountToken) {
        ok = operations_.postAccountToken(token);
    } else {
        // Never over TCP: the token is the account's.
        const LocalResult result = computerHarnessRequestJSON(
            "/account-token", "POST", bytesOf(nlohmann::json{{"token", token}}.dump()), false);
        ok = result.first == 200;
    }
    if (ok) {
        delivered_ = signOut ? std::string() : token;
    } else {
        delivered_.reset();
    }
}

void ComputerHarnessInstallerWorker::deliverAccessToken(const std::string& token) {
    const std::scoped_lock serial(serial_);
    if (delivered_ == token) return;
    postToken(token, false);
}

void ComputerHarnessInstallerWorker::signOutAccessToken(std::uint64_t generation) noexcept {
    try {
        const std::scoped_lock serial(serial_);
        if (!basis_.managesLaunchAgent || fence_.read() != generation) return;
        if (delivered_ && delivered_->empty()) return;
        postToken("", true);
    } catch (const std::exception&) {
        // Never fails: a later preparation pushes the token again.
    }
}

void ComputerHarnessInstallerWorker::releaseIdentity(std::uint64_t generation) {
    const std::scoped_lock serial(serial_);
    if (fence_.read() != generation) std::rethrow_exception(core::cancellationError());
    if (!basis_.managesLaunchAgent) return;
    std::string url = protocol::RemoteControlPlaneEndpoints::primaryURL();
    std::string machine = basis_.machineId;
    const std::filesystem::path config = harnessDirectory() / "config.json";
    struct ::stat status {};
    if (basis_.fileSystem->lstat(config, status) == 0) {
        try {
            const std::optional<std::vector<std::uint8_t>> bytes =
                core::readRegularFile(config, 1 << 20, *basis_.fileSystem);
            const std::optional<nlohmann::json> object =
                bytes ? core::parseStrictJsonObject(*bytes) : std::optional<nlohmann::json>();
            if (object) {
                const auto text = [&object](const char* key) -> std::optional<std::string> {
                    const auto found = object->find(key);
                    if (found == object->end() || !found->is_string() || found->get<std::string>().empty()) {
                        return std::nullopt;
                    }
                    return found->get<std::string>();
                };
                if (const auto stored = text("url")) url = *stored;
                if (const auto stored = text("machineId")) machine = *stored;
            }
        } catch (const std::exception&) {
            // Unreadable: the defaults stand.
        }
        const std::map<std::string, std::string> values{{"url", url}, {"machineId", machine}};
        fence_.run(generation, [&] {
            std::filesystem::create_directories(harnessDirectory());
            writeComputerHarnessConfig(values, config);
        });
    }
    verifiedKey_.reset();
    verifiedVersion_.reset();
}

void ComputerHarnessInstallerWorker::releaseIdentityAndSignOut() noexcept {
    std::uint64_t generation = 0;
    {
        const std::scoped_lock hold(fence_.lock);
        generation = ++fence_.generation;
    }
    try {
        releaseIdentity(generation);
    } catch (const std::exception&) {
        // The configuration may still name the account; the runtime's token is withdrawn below.
    }
    signOutAccessToken(generation);
}

void ComputerHarnessInstallerWorker::writeComputerHarnessConfig(const std::map<std::string, std::string>& values,
                                                                const std::filesystem::path& to) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values) object[key] = value;
    const std::string text = core::writeIndentedCanonicalJson(object) + "\n";
    const std::vector<std::uint8_t> bytes = bytesOf(text);
    core::writeFileAtomically(to, bytes, {}, *basis_.fileSystem);
    // A file that existed with wider bits keeps none of them.
    std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::int32_t ComputerHarnessInstallerWorker::runLaunchctl(const std::vector<std::string>& arguments) {
    const std::scoped_lock serial(serial_);
    if (operations_.launchctl) return operations_.launchctl(arguments);
    if (DesktopBridgeJobs::enabled()) return DesktopBridgeJobs::run(arguments, std::nullopt);
    return DesktopBridgeJobs::execute(arguments, std::nullopt);
}

void ComputerHarnessInstallerWorker::requireLaunchctl(const std::vector<std::string>& arguments) {
    const std::int32_t status = runLaunchctl(arguments);
    if (status == 0) return;
    throw ComputerHarnessRuntimeError(status, "Computer runtime launch failed (" +
                                                  (arguments.empty() ? std::string("launchctl") : arguments.front()) +
                                                  ", exit " + std::to_string(status) + ").");
}

std::optional<std::string> ComputerHarnessInstallerWorker::computerHarnessLaunchdOutput() {
    const std::scoped_lock serial(serial_);
    if (operations_.launchdOutput) return operations_.launchdOutput();
    const std::optional<LaunchctlPrint> print =
        LaunchctlPrint::runBlocking(std::string(ComputerHarnessLaunchAgent::label), std::chrono::seconds(30));
    if (!print || print->status != 0) return std::nullopt;
    return print->output;
}

void ComputerHarnessInstallerWorker::rotateLocalTokenBeforeLaunch() {
    const std::scoped_lock serial(serial_);
    if (!operations_.rotateLocalTokenOnce()) {
        throw ComputerHarnessRuntimeError::credentialMissing();
    }
}

std::optional<std::string> ComputerHarnessInstallerWorker::deliveredToken() {
    const std::scoped_lock serial(serial_);
    return delivered_;
}

void ComputerHarnessInstallerWorker::setLegacyLauncherLoaded(bool loaded) {
    const std::scoped_lock serial(serial_);
    legacyLauncherLoaded_ = loaded;
}

namespace {

// An IPv4 end as /proc/net/tcp writes it: the address's four bytes as one hexadecimal number read in the
// machine's order, a colon, the port in hexadecimal.
std::optional<std::string> tcpTableEnd(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET) return std::nullopt;
    const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%08X:%04X", static_cast<unsigned>(inet.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(inet.sin_port)));
    return std::string(text.data());
}

}  // namespace

bool ComputerHarnessInstallerWorker::loopbackConnectionOwnedByThisUser(int connected) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t oursSize = sizeof ours;
    socklen_t theirsSize = sizeof theirs;
    if (::getsockname(connected, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
        ::getpeername(connected, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) {
        return false;
    }
    const std::optional<std::string> ourEnd = tcpTableEnd(ours);
    const std::optional<std::string> theirEnd = tcpTableEnd(theirs);
    if (!ourEnd || !theirEnd) return false;
    std::ifstream file("/proc/net/tcp");
    std::stringstream text;
    text << file.rdbuf();
    return tcpTableConnectionOwnedBy(text.str(), *theirEnd, *ourEnd, ::getuid());
}

bool ComputerHarnessInstallerWorker::tcpTableConnectionOwnedBy(std::string_view table, std::string_view theirs,
                                                               std::string_view ours, unsigned uid) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned lineOwner = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> lineOwner)) continue;
        // Established (also while in the listener's queue of connections not yet taken), or still half-open
        // on its side (SYN_RECV, shown with the listener's uid): the connect returns before that end has seen
        // the last step of the handshake.
        if (local != theirs || remote != ours || (state != "01" && state != "03")) continue;
        return lineOwner == uid;
    }
    return false;
}

}  // namespace lumorra::mackit
