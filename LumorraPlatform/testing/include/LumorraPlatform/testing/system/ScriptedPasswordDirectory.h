#pragma once

#include "LumorraPlatform/system/PasswordDirectory.h"

#include <functional>
#include <map>

namespace lumorra::testing {

// An account directory of the test's making. Every call is recorded as "accountName", "uniqueIDs",
// "authenticationAllowed" or "verifyPassword"; `duringVerify` runs inside verifyPassword (to change
// the console state while the password is checked).
class ScriptedPasswordDirectory final : public platform::PasswordDirectory {
public:
    std::map<uid_t, std::string> names;
    std::map<std::string, std::optional<std::vector<std::string>>> ids;  // a missing account: none
    bool allowed = true;
    std::map<std::string, std::string> passwords;
    std::function<void()> duringVerify;
    std::vector<std::string> calls;
    std::vector<std::uint8_t> lastPassword;

    std::optional<std::string> accountName(uid_t uid) override {
        calls.push_back("accountName");
        const auto found = names.find(uid);
        return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::vector<std::string>> uniqueIDs(const std::string& account) override {
        calls.push_back("uniqueIDs");
        const auto found = ids.find(account);
        return found == ids.end() ? std::nullopt : found->second;
    }
    bool authenticationAllowed(const std::string&) override {
        calls.push_back("authenticationAllowed");
        return allowed;
    }
    bool verifyPassword(const std::string& account, std::span<const std::uint8_t> password) override {
        calls.push_back("verifyPassword");
        lastPassword.assign(password.begin(), password.end());
        if (duringVerify) duringVerify();
        const auto found = passwords.find(account);
        return found != passwords.end() && std::string(password.begin(), password.end()) == found->second;
    }
};

}  // namespace lumorra::testing
