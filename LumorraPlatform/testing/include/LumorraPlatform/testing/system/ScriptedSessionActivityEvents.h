#pragma once

#include "LumorraPlatform/system/SessionActivityEvents.h"
#include "LumorraPlatform/testing/system/ScriptedEvents.h"

namespace lumorra::testing {

// Session activity events announced by the test.
class ScriptedSessionActivityEvents final
    : public ScriptedEvents<platform::SessionActivityEvents, platform::SessionActivityEvent> {};

}  // namespace lumorra::testing
