/*
 * Holds upload credentials, lowercasing the owner ID so that spellings differing only in case
 * compare equal; token and device ID stay as given.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticCredential.h"

#include "LumorraRemoteProtocol/text/TextCase.h"

namespace lumorra::webrtc {

RemoteDiagnosticCredential::RemoteDiagnosticCredential(std::string ownerID, std::string token, std::string deviceID)
    : ownerID_(protocol::detail::lowercased(ownerID)), token_(std::move(token)), deviceID_(std::move(deviceID)) {}

}  // namespace lumorra::webrtc
