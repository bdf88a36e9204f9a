#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::platform {

// The local account directory, as far as checking a user's own password needs it. Every call blocks;
// callers run them on the blocking pool.
class PasswordDirectory {
public:
    virtual ~PasswordDirectory() = default;

    // The account name of `uid`; none when there is no account entry.
    virtual std::optional<std::string> accountName(uid_t uid) = 0;
    // The unique-id values of the account's record; none when the record cannot be read.
    virtual std::optional<std::vector<std::string>> uniqueIDs(const std::string& account) = 0;
    // Whether the record may authenticate now; false also when the directory fails.
    virtual bool authenticationAllowed(const std::string& account) = 0;
    // Whether `password` (UTF-8 without zero bytes) is the account's; false also when the directory
    // fails. Copies it keeps of the password are overwritten before they are freed.
    virtual bool verifyPassword(const std::string& account, std::span<const std::uint8_t> password) = 0;
};

}  // namespace lumorra::platform
