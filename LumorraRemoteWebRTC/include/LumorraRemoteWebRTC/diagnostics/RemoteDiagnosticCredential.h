#pragma once

#include <string>

namespace lumorra::webrtc {

// Whom an upload is for and, for the direct upload, how it authenticates. Held in memory only.
class RemoteDiagnosticCredential {
public:
    // `ownerID` is kept lower-cased. The host transport leaves `token` and `deviceID` empty.
    RemoteDiagnosticCredential(std::string ownerID, std::string token, std::string deviceID);

    const std::string& ownerID() const noexcept { return ownerID_; }
    const std::string& token() const noexcept { return token_; }        // the direct upload's bearer token
    const std::string& deviceID() const noexcept { return deviceID_; }  // sent with the direct upload

    bool operator==(const RemoteDiagnosticCredential&) const = default;

private:
    std::string ownerID_;
    std::string token_;
    std::string deviceID_;
};

}  // namespace lumorra::webrtc
