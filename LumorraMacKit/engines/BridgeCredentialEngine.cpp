#include "LumorraMacKit/engines/BridgeCredentialEngine.h"

#include "LumorraMacKit/engines/AgentEngine.h"

namespace lumorra::mackit {

// One table: the engines' own mapping.
BridgeCredentialEngine BridgeCredentialEngine::codex() { return credentialEngine(AgentEngine::codex); }
BridgeCredentialEngine BridgeCredentialEngine::grok() { return credentialEngine(AgentEngine::grok); }
BridgeCredentialEngine BridgeCredentialEngine::kimi() { return credentialEngine(AgentEngine::kimi); }
BridgeCredentialEngine BridgeCredentialEngine::opencode() { return credentialEngine(AgentEngine::opencode); }
BridgeCredentialEngine BridgeCredentialEngine::antigravity() { return credentialEngine(AgentEngine::antigravity); }
BridgeCredentialEngine BridgeCredentialEngine::qvt() { return credentialEngine(AgentEngine::qvt); }
BridgeCredentialEngine BridgeCredentialEngine::pi() { return credentialEngine(AgentEngine::pi); }

}  // namespace lumorra::mackit
