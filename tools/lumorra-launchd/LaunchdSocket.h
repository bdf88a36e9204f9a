#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::launchd {

// Where this user's job supervisor listens: $XDG_RUNTIME_DIR/lumorra-launchd.sock, else
// /tmp/lumorra-launchd-<uid>/lumorra-launchd.sock (that folder made private when `create`).
std::filesystem::path socketPath(bool create);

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
