#include "LumorraPlatform/system/SystemPasswordDirectory.h"

#include "LumorraCore/crypto/SecretMemory.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lumorra::platform {

namespace {

// getpwuid_r / getpwnam_r with a buffer that grows while the entry does not fit.
template <class Lookup>
std::optional<passwd> lookUp(Lookup lookup, std::vector<char>& buffer) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found) return std::nullopt;
        return entry;
    }
}

// The conversation's state: the password, given to PAM at most once.
struct Conversation {
    std::span<const std::uint8_t> password;
    bool given = false;
};

void freeResponses(pam_response* responses, int count) {
    if (!responses) return;
    for (int i = 0; i < count; ++i) {
        if (!responses[i].resp) continue;
        core::wipeSecret(responses[i].resp, std::strlen(responses[i].resp));
        std::free(responses[i].resp);
    }
    std::free(responses);
}

// Answers the one hidden prompt with a malloc'd copy of the password; any other prompt fails the
// conversation, notices are taken without an answer.
int converse(int count, const pam_message** messages, pam_response** answers, void* data) {
    if (count <= 0 || !messages || !answers || !data) return PAM_CONV_ERR;
    auto* conversation = static_cast<Conversation*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!responses) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_ERROR_MSG || style == PAM_TEXT_INFO) continue;
        if (style != PAM_PROMPT_ECHO_OFF || conversation->given || conversation->password.empty()) {
            freeResponses(responses, count);
            return PAM_CONV_ERR;
        }
        auto* copy = static_cast<char*>(std::malloc(conversation->password.size() + 1));
        if (!copy) {
            freeResponses(responses, count);
            return PAM_BUF_ERR;
        }
        std::memcpy(copy, conversation->password.data(), conversation->password.size());
        copy[conversation->password.size()] = '\0';
        responses[i].resp = copy;
        conversation->given = true;
    }
    *answers = responses;
    return PAM_SUCCESS;
}

// One PAM transaction for `account` running `step`; false on any PAM error.
template <class Step>
bool transaction(const std::string& service, const std::string& account, Conversation& conversation, Step step) {
    const pam_conv callbacks{&converse, &conversation};
    pam_handle_t* handle = nullptr;
    if (::pam_start(service.c_str(), account.c_str(), &callbacks, &handle) != PAM_SUCCESS) {
        if (handle) ::pam_end(handle, PAM_ABORT);
        return false;
    }
    const int result = step(handle);
    ::pam_end(handle, result);
    return result == PAM_SUCCESS;
}

}  // namespace

SystemPasswordDirectory::SystemPasswordDirectory(std::optional<std::string> service) {
    if (service) {
        service_ = std::move(*service);
        return;
    }
    std::error_code error;
    service_ = std::filesystem::exists(std::filesystem::path("/etc/pam.d") / kService, error) ? kService
                                                                                               : kFallbackService;
}

std::optional<std::string> SystemPasswordDirectory::accountName(uid_t uid) {
    std::vector<char> buffer;
    const auto entry = lookUp([uid](passwd* out, char* data, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, out, data, size, found);
    }, buffer);
    if (!entry || !entry->pw_name) return std::nullopt;
    return std::string(entry->pw_name);
}

std::optional<std::vector<std::string>> SystemPasswordDirectory::uniqueIDs(const std::string& account) {
    std::vector<char> buffer;
    const auto entry = lookUp([&account](passwd* out, char* data, std::size_t size, passwd** found) {
        return ::getpwnam_r(account.c_str(), out, data, size, found);
    }, buffer);
    if (!entry) return std::nullopt;
    return std::vector<std::string>{std::to_string(entry->pw_uid)};
}

bool SystemPasswordDirectory::authenticationAllowed(const std::string& account) {
    Conversation conversation;
    return transaction(service_, account, conversation, [](pam_handle_t* handle) { return ::pam_acct_mgmt(handle, PAM_SILENT); });
}

bool SystemPasswordDirectory::verifyPassword(const std::string& account, std::span<const std::uint8_t> password) {
    if (password.empty() || std::memchr(password.data(), 0, password.size())) return false;
    Conversation conversation{password};
    return transaction(service_, account, conversation, [](pam_handle_t* handle) {
        return ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    });
}

}  // namespace lumorra::platform
