#pragma once

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"

#include <string>
#include <vector>

namespace lumorra::mackit {

// How a bridge job runs in the exec-agent form: its program arguments are the app's executable,
// "--exec-agent" and `name`; `label` is its launchd label.
struct BridgeExecAgent {
    BridgeCredentialEngine engine;
    std::string name;
    std::string label;

    bool operator==(const BridgeExecAgent&) const = default;

    // The per-engine jobs: "<engine>-bridge", "ai.lumorra.<engine>-bridge".
    static BridgeExecAgent grok();
    static BridgeExecAgent kimi();
    static BridgeExecAgent opencode();
    static BridgeExecAgent antigravity();
    static BridgeExecAgent qvt();
    static BridgeExecAgent pi();

    // "bridge-supervisor-<id>", "ai.lumorra.desktop-bridge.<id>", the engine unchanged.
    static BridgeExecAgent supervisor(const BridgeCredentialEngine& engine);
    // The per-engine job of grok, kimi, qvt, antigravity, opencode and pi (the whole record compared),
    // the supervisor job of any other engine.
    static BridgeExecAgent forEngine(const BridgeCredentialEngine& engine);
    // Every name the exec agent accepts: the supervisors of claude, codex and cursor, then grok, kimi, qvt,
    // opencode, antigravity and pi.
    static const std::vector<BridgeExecAgent>& all();

    // Decided by the engine alone: false for the six engines with jobs of their own.
    bool isSupervisor() const;
};

}  // namespace lumorra::mackit
