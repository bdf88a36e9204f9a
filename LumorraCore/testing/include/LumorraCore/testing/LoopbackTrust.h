#pragma once

#include <string>
#include <vector>

#include "LumorraCore/net/NetworkOptions.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackCommon.h"

namespace lumorra::testing {

// What a loopback server presents: `leaf` followed by `intermediate`, and the leaf's key.
ServerTls servedChain(const Certificate& leaf, const Certificate& intermediate);

// Client options that trust only `root`, accept a chain the system trusts when one of its keys is in
// `pins`, and send every host of `loopbackHosts` to 127.0.0.1. Each presented chain is appended to
// `seen` when given.
core::NetworkOptions pinnedLoopback(const Certificate& root, std::vector<std::string> pins,
                                    const std::vector<std::string>& loopbackHosts,
                                    std::vector<core::PresentedChain>* seen = nullptr);

}  // namespace lumorra::testing
