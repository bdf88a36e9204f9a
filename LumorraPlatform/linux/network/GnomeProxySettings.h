#pragma once

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace lumorra::platform::detail {

// GnomeSystemProxySource's dictionary from the settings of `backend` (the default one when null).
nlohmann::json gnomeProxyDictionary(GSettingsBackend* backend);

}  // namespace lumorra::platform::detail
