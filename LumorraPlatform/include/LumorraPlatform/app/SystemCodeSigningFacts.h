#pragma once

#include "LumorraPlatform/app/CodeSigningFacts.h"

namespace lumorra::platform {

// Linux programs carry no code signature: the running program always reads as unsigned (both facts
// absent), which makes every secret go to the development files.
class SystemCodeSigningFacts final : public CodeSigningFacts {
public:
    CodeSigningIdentity runningProgram() const override { return {}; }
};

}  // namespace lumorra::platform
