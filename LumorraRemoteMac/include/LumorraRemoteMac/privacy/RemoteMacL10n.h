#pragma once

#include "LumorraRemoteProtocol/text/LumorraStringCatalog.h"

namespace lumorra::host {

// The host's own on-screen texts in the nine supported languages: the privacy covers' hints, the local
// privacy notices, the release-hotkey rejection and the agent indicator's labels. Callers pick the
// locale; lookups go through `LumorraStringCatalog::text`.
struct RemoteMacL10n {
    static const protocol::LumorraStringCatalog& textCatalog();
};

}  // namespace lumorra::host
