#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace lumorra::tray {

// One event of the panel: text keys, each with a text, integer, number or boolean; "event" names it.
using PanelEventValue = std::variant<std::string, std::int64_t, double, bool>;
using PanelEvent = std::map<std::string, PanelEventValue>;
using PanelEventHook = std::function<void(const PanelEvent&)>;

}  // namespace lumorra::tray
