/*
 * Reads the desktop's GSettings proxy configuration into a JSON dictionary with keys such as
 * HTTPProxy and ExceptionsList. The root schema decides first: unless its mode is "manual", the
 * result is an empty object and no protocol is looked at. Otherwise each protocol with a host adds
 * its own keys, and the ignore list follows. Nothing is cached, so each query reads the settings
 * again.
 */
#include "LumorraPlatform/network/GnomeSystemProxySource.h"

#include "linux/network/GnomeProxySettings.h"
#include "linux/support/GSettingsKeys.h"

#include <memory>
#include <string>

namespace lumorra::platform {

namespace detail {

namespace {

struct SettingsDeleter {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using Settings = std::unique_ptr<GSettings, SettingsDeleter>;

std::string stringOf(GSettings* settings, const char* key) {
    // GLib hands over an allocated copy, which is freed here once the text is in the std::string.
    gchar* value = g_settings_get_string(settings, key);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

// One child schema's host and port under `prefix`; nothing when its host is empty.
void addProxy(nlohmann::json& dictionary, const char* schema, const char* prefix, GSettingsBackend* backend) {
    const Settings settings(settingsWithKeys(schema, {"host", "port"}, backend));
    if (!settings) return;
    const std::string host = stringOf(settings.get(), "host");
    if (host.empty()) return;
    const std::string name(prefix);
    // Prefix "HTTPS" with host "proxy.local" and port 8080 gives HTTPSEnable true, HTTPSProxy
    // "proxy.local" and HTTPSPort 8080.
    dictionary[name + "Enable"] = true;
    dictionary[name + "Proxy"] = host;
    dictionary[name + "Port"] = g_settings_get_int(settings.get(), "port");
}

}  // namespace

nlohmann::json gnomeProxyDictionary(GSettingsBackend* backend) {
    nlohmann::json dictionary = nlohmann::json::object();
    const Settings root(settingsWithKeys("org.gnome.system.proxy", {"mode", "ignore-hosts"}, backend));
    if (!root || stringOf(root.get(), "mode") != "manual") return dictionary;

    addProxy(dictionary, "org.gnome.system.proxy.https", "HTTPS", backend);
    addProxy(dictionary, "org.gnome.system.proxy.http", "HTTP", backend);
    addProxy(dictionary, "org.gnome.system.proxy.socks", "SOCKS", backend);
    // The key exists only if a non-empty host was found, so a user name never appears without its
    // proxy.
    if (dictionary.contains("HTTPProxy")) {
        const Settings http(settingsWithKeys("org.gnome.system.proxy.http", {"use-authentication", "authentication-user"},
                                             backend));
        if (http && g_settings_get_boolean(http.get(), "use-authentication")) {
            dictionary["HTTPProxyAuthenticated"] = true;
            dictionary["HTTPUser"] = stringOf(http.get(), "authentication-user");
        }
    }

    nlohmann::json exceptions = nlohmann::json::array();
    gchar** hosts = g_settings_get_strv(root.get(), "ignore-hosts");
    // The array ends with a null pointer; an empty one still yields an empty ExceptionsList.
    for (gchar** host = hosts; host && *host; ++host) exceptions.push_back(std::string(*host));
    g_strfreev(hosts);
    dictionary["ExceptionsList"] = std::move(exceptions);
    return dictionary;
}

}  // namespace detail

const GnomeSystemProxySource& GnomeSystemProxySource::shared() {
    static const GnomeSystemProxySource source;
    return source;
}

nlohmann::json GnomeSystemProxySource::proxies() const { return detail::gnomeProxyDictionary(nullptr); }

}  // namespace lumorra::platform
