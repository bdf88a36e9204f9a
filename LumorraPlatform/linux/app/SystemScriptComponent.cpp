#include "LumorraPlatform/app/SystemScriptComponent.h"

namespace lumorra::platform {

std::unique_ptr<ScriptComponent::Instance> SystemScriptComponent::instance(std::string_view) { return nullptr; }

ScriptComponent::SendHook SystemScriptComponent::standardSend() { return {}; }

}  // namespace lumorra::platform
