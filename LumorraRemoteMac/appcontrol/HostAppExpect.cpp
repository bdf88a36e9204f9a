#include "LumorraRemoteMac/appcontrol/HostAppExpect.h"

namespace lumorra::host {

std::string_view wireText(HostAppExpect::Field field) noexcept {
    switch (field) {
        case HostAppExpect::Field::value: return "value";
        case HostAppExpect::Field::title: return "title";
        case HostAppExpect::Field::selected: return "selected";
        case HostAppExpect::Field::exists: return "exists";
    }
    return "exists";
}

std::string_view wireText(HostAppExpectReading reading) noexcept {
    switch (reading) {
        case HostAppExpectReading::met: return "met";
        case HostAppExpectReading::notMet: return "not_met";
        case HostAppExpectReading::unknown: return "unknown";
    }
    return "unknown";
}

}  // namespace lumorra::host
