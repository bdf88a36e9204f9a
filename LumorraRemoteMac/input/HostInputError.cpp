/*
 * Wraps a code string as a core error; the invalid-event code is described by a short name, and
 * any other code by itself.
 */
#include "LumorraRemoteMac/input/HostInputError.h"

#include <utility>

namespace lumorra::host {

namespace {
constexpr const char* invalidEventCode = "remote_host_input_invalid_event";
}

HostInputError::HostInputError(std::string code) : core::Error(std::move(code)) {}

HostInputError HostInputError::invalidEvent() { return HostInputError(invalidEventCode); }

std::string HostInputError::description() const { return code() == invalidEventCode ? "invalidEvent" : code(); }

}  // namespace lumorra::host
