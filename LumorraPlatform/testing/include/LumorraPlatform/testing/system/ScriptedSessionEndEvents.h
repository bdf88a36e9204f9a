#pragma once

#include "LumorraPlatform/system/SessionEndEvents.h"
#include "LumorraPlatform/testing/system/ScriptedEvents.h"

namespace lumorra::testing {

// Session end events announced by the test.
class ScriptedSessionEndEvents final : public ScriptedEvents<platform::SessionEndEvents, platform::SessionEndEvent> {};

}  // namespace lumorra::testing
