#pragma once

#include <cstdint>
#include <span>

namespace lumorra::webrtc::rtc {

// Decides whether a connection may trust the other side's DTLS certificate, in place of the
// framework's own fingerprint check alone.
class RtcCertificateVerifier {
public:
    virtual ~RtcCertificateVerifier() = default;
    // The other side's certificate, DER encoded; false refuses the connection.
    virtual bool verify(std::span<const std::uint8_t> derCertificate) = 0;
};

}  // namespace lumorra::webrtc::rtc
