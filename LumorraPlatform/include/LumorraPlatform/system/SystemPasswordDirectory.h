#pragma once

#include "LumorraPlatform/system/PasswordDirectory.h"

#include <optional>
#include <string>

namespace lumorra::platform {

// The local accounts through the C library's password database and PAM. The account name comes from
// getpwuid_r, the one unique id from getpwnam_r, "authentication allowed" is pam_acct_mgmt and the
// password check pam_authenticate, both under the PAM service `service`: none picks "lumorra-terminal"
// when /etc/pam.d has it (the project installs a copy under share/lumorra/pam.d), else "login". The
// conversation hands PAM one malloc'd copy of the password (PAM owns and frees it, and Linux-PAM
// overwrites its copy at pam_end); every other copy is overwritten here. Any PAM error is a refusal.
// As an ordinary user pam_unix can check only the caller's own password, through its setuid helper.
class SystemPasswordDirectory final : public PasswordDirectory {
public:
    static constexpr const char* kService = "lumorra-terminal";
    static constexpr const char* kFallbackService = "login";

    explicit SystemPasswordDirectory(std::optional<std::string> service = std::nullopt);

    const std::string& service() const noexcept { return service_; }

    std::optional<std::string> accountName(uid_t uid) override;
    std::optional<std::vector<std::string>> uniqueIDs(const std::string& account) override;
    bool authenticationAllowed(const std::string& account) override;
    bool verifyPassword(const std::string& account, std::span<const std::uint8_t> password) override;

private:
    std::string service_;
};

}  // namespace lumorra::platform
