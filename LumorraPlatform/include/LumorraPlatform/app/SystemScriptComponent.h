#pragma once

#include "LumorraPlatform/app/ScriptComponent.h"

namespace lumorra::platform {

// This platform has no in-process scripting language: no language is ever found.
class SystemScriptComponent final : public ScriptComponent {
public:
    std::unique_ptr<Instance> instance(std::string_view language) override;
    SendHook standardSend() override;
};

}  // namespace lumorra::platform
