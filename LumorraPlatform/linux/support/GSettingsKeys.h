#pragma once

#include <gio/gio.h>

#include <initializer_list>

namespace lumorra::platform::detail {

// A GSettings object when the schema and every key are installed, else null; reading a key that is not
// installed aborts in GLib. `backend` (tests give a memory backend) when given, else the default one.
GSettings* settingsWithKeys(const char* schemaId, std::initializer_list<const char*> keys,
                            GSettingsBackend* backend = nullptr);

// GNOME's "enable-animations" turned off; false when the setting is not installed.
bool gnomeReducesMotion();

inline constexpr const char* gnomeInterfaceSchema = "org.gnome.desktop.interface";

}  // namespace lumorra::platform::detail
