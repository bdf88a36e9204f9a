#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/remote/RemoteAccessInput.h"
#include "LumorraMacKit/remote/RemoteAccessPresentation.h"

namespace lumorra::mackit {

// Reduces the model's input to one presentation: sign-in first, then a session's phase, the pause
// switch, failures, permissions and last the host agent's status. A presence success has no age limit,
// so `now` does not change the result.
struct RemoteAccessResolver {
    RemoteAccessResolver() = delete;

    static RemoteAccessPresentation resolve(const RemoteAccessInput& input, core::WallPoint now);
};

}  // namespace lumorra::mackit
