#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The computer runtime's installer worker. Its installation and sign-out come with the computer
// harness; what the method server needs of it without a worker is here.
class ComputerHarnessInstallerWorker {
public:
    // The string "sub" of the JSON object in the token's second dot-separated part (base64url,
    // padding restored); none for fewer than two parts or a part that is not such an object.
    // Nothing about the token is verified: it only names the account.
    static std::optional<std::string> accountId(std::string_view token);
};

}  // namespace lumorra::mackit
