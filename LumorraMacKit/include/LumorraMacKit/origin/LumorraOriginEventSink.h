#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// Where the origin trust hands its outcomes (LumorraOriginBook in production). Called on the thread of
// the handshake being judged, with no lock of the trust held: an implementation returns at once and
// orders the events itself.
class LumorraOriginEventSink {
public:
    virtual ~LumorraOriginEventSink() = default;

    // A refused evaluation of a (normalised) host.
    virtual void noteRejected(const std::string& host, std::optional<std::string> rejection,
                              std::optional<std::string> leafOrg, std::optional<std::string> spkiPrefix) = 0;
    // An accepted evaluation of a (normalised) host.
    virtual void noteVerified(const std::string& host) = 0;
};

}  // namespace lumorra::mackit
