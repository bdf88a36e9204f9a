#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/remote/NativeRemoteBootstrap.h"

#include <string>

namespace lumorra::mackit {

// What the remote-access methods ask of the enrolment; both run on the main context.
class NativeRemoteEnrolling {
public:
    virtual ~NativeRemoteEnrolling() = default;

    virtual core::asio::awaitable<NativeRemoteBootstrap> bootstrap(std::string token, std::string accountIdentifier,
                                                                   bool force) = 0;
    // Cancels the enrolment in flight, of any account, without waiting for it to end.
    virtual void cancel() = 0;
};

}  // namespace lumorra::mackit
