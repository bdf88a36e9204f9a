#pragma once

#include "LumorraPlatform/network/SystemProxySource.h"

namespace lumorra::platform {

// GNOME's proxy settings (schema "org.gnome.system.proxy" and its "https", "http" and "socks" children)
// read through GIO. Only the mode "manual" names proxies: a host that is set enables its prefix, the port
// goes with it, and the http child's authentication adds "HTTPProxyAuthenticated" and its user. The
// "ignore-hosts" list is the exceptions list. Any other mode, a desktop without the schema or a key of
// it: an empty object.
class GnomeSystemProxySource final : public SystemProxySource {
public:
    static const GnomeSystemProxySource& shared();

    nlohmann::json proxies() const override;
};

}  // namespace lumorra::platform
