#include "linux/support/GSettingsKeys.h"

namespace lumorra::platform::detail {

GSettings* settingsWithKeys(const char* schemaId, std::initializer_list<const char*> keys, GSettingsBackend* backend) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema) return nullptr;
    bool all = true;
    for (const char* key : keys) all = all && g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    if (!all) return nullptr;
    return backend ? g_settings_new_with_backend(schemaId, backend) : g_settings_new(schemaId);
}

bool gnomeReducesMotion() {
    GSettings* settings = settingsWithKeys(gnomeInterfaceSchema, {"enable-animations"});
    if (!settings) return false;
    const bool reduce = !g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return reduce;
}

}  // namespace lumorra::platform::detail
