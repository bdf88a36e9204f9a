/*
 * Settles where the supervisor and its clients meet and what they say to each other. The path
 * functions choose the socket's place, measure it, make its folder and check that folder; they are
 * separate calls because a client needs the checks without making anything. The encode and decode
 * pairs turn requests and replies into single lines of JSON and back, and a decoder gives nothing
 * for a line of another shape instead of throwing.
 */
#include "LaunchdSocket.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace lumorra::launchd {

namespace {

constexpr const char* socketName = "lumorra-launchd.sock";

std::optional<std::filesystem::path> runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value would depend on the working directory, so it counts as unset.
    if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
    return std::filesystem::path(runtime);
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    // getpwuid_r puts the entry's strings into this buffer, so it must live until the returned
    // path has copied the folder.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    throw std::runtime_error("this user has no home folder");
}

}  // namespace

std::filesystem::path socketPath() {
    if (const std::optional<std::filesystem::path> runtime = runtimeFolder()) return *runtime / socketName;
    return homeFolder() / ".lumorra" / "launchd" / socketName;
}

std::optional<std::string> tooLongForASocket(const std::filesystem::path& socket) {
    // The last byte is kept for the terminating NUL: 108 bytes of sun_path leave 107 for the path.
    constexpr std::size_t limit = sizeof(sockaddr_un::sun_path) - 1;
    if (socket.native().size() <= limit) return std::nullopt;
    return socket.string() + " has " + std::to_string(socket.native().size()) + " bytes, and a socket path at most " +
           std::to_string(limit);
}

void prepareSocketFolder(const std::filesystem::path& socket) {
    const std::optional<std::filesystem::path> runtime = runtimeFolder();
    // The folder belongs to the session here, so its mode is left as it is; untrustedFolder still
    // has to be asked.
    if (runtime && socket.parent_path() == *runtime) return;
    core::createPrivateDirectory(socket.parent_path(), {.createParents = true, .resetMode = true});
}

std::optional<std::string> untrustedFolder(const std::filesystem::path& socket) {
    const std::filesystem::path folder = socket.parent_path();
    struct ::stat status {};
    // lstat looks at the folder entry itself; stat would follow a link and the next check could
    // not see it.
    if (::lstat(folder.c_str(), &status) != 0) return folder.string() + " cannot be read";
    if (S_ISLNK(status.st_mode)) return folder.string() + " is a link";
    if (!S_ISDIR(status.st_mode)) return folder.string() + " is not a folder";
    if (status.st_uid != ::getuid()) return folder.string() + " belongs to another user";
    // The mask takes in the set-id and sticky bits as well, so 02700 is refused just as 0750 is.
    if ((status.st_mode & 07777) != 0700) return folder.string() + " is open to other users";
    return std::nullopt;
}

std::optional<uid_t> peerUser(int socket) {
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) return std::nullopt;
    return peer.uid;
}

std::string encodeRequest(const std::vector<std::string>& arguments) {
    // The compact dump escapes newlines inside strings, so the one added here is the only one in
    // the line and can end it. Bytes that are not UTF-8 are replaced, where the default handler
    // would throw.
    return nlohmann::json{{"arguments", arguments}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

std::optional<std::vector<std::string>> decodeRequest(std::string_view line) {
    // With exceptions off, broken JSON gives a discarded value, which is no object and fails the
    // next test.
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    // The keys are tested before they are read because operator[] on a const object requires the
    // key to exist.
    if (!value.is_object() || !value.contains("arguments") || !value["arguments"].is_array()) return std::nullopt;
    std::vector<std::string> arguments;
    for (const auto& argument : value["arguments"]) {
        if (!argument.is_string()) return std::nullopt;
        arguments.push_back(argument.get<std::string>());
    }
    return arguments;
}

std::string encodeReply(const Reply& reply) {
    // Output may hold many lines, as a job's printout does; escaping keeps the reply to one line.
    return nlohmann::json{{"status", reply.status}, {"output", reply.output}}.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

std::optional<Reply> decodeReply(std::string_view line) {
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || !value.contains("status") || !value["status"].is_number_integer() ||
        !value.contains("output") || !value["output"].is_string()) {
        return std::nullopt;
    }
    return Reply{value["status"].get<int>(), value["output"].get<std::string>()};
}

}  // namespace lumorra::launchd
