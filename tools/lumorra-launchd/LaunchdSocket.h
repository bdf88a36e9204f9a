#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::launchd {

// Where this user's job supervisor listens: $XDG_RUNTIME_DIR/lumorra-launchd.sock when that variable
// names an absolute folder, else <home>/.lumorra/launchd/lumorra-launchd.sock. Never a shared folder
// such as /tmp, where another user could make the folder first. Throws when there is no home.
std::filesystem::path socketPath();

// Why `socket` cannot be bound or reached: it is longer than the 107 bytes a socket path may have (a long
// home without XDG_RUNTIME_DIR). Nothing when it fits.
std::optional<std::string> tooLongForASocket(const std::filesystem::path& socket);

// Makes the home form of the socket's folder this user's, mode 0700, with its missing parents; the
// runtime folder is the session's own and is only checked. Throws core::FileError.
void prepareSocketFolder(const std::filesystem::path& socket);

// Why the folder that holds `socket` cannot be trusted with this user's requests: it is a link, not a
// folder, another user's, or of any mode but 0700. Nothing when it can be. Both ends check it, the client
// before it connects.
std::optional<std::string> untrustedFolder(const std::filesystem::path& socket);

// The user at the other end of a connected Unix socket (for a client: the user that called listen).
std::optional<uid_t> peerUser(int socket);

// One request per connection: a line {"arguments":[...]}; the answer a line {"status":n,"output":"..."}.
struct Reply {
    int status = 0;
    std::string output;
    bool operator==(const Reply&) const = default;
};

std::string encodeRequest(const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> decodeRequest(std::string_view line);
std::string encodeReply(const Reply& reply);
std::optional<Reply> decodeReply(std::string_view line);

}  // namespace lumorra::launchd
