// The proxy URL and bypass-list readers on arbitrary texts: no crash; an accepted URL names a host of the
// allowed characters and a port in range, and every bypass list starts with the base list.
#include "LumorraMacKit/engines/GrokEgressProxy.h"

#include <cstdlib>
#include <string>

using lumorra::mackit::GrokEgressProxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto endpoint = GrokEgressProxy::endpoint(text)) {
        if (endpoint->host.empty() || endpoint->port < 1 || endpoint->port > 65535) std::abort();
        for (const char c : endpoint->host) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '.' || c == '-' || c == ':';
            if (!allowed) std::abort();
        }
    }
    std::string base;
    for (const std::string& entry : GrokEgressProxy::baseBypassList()) base += (base.empty() ? "" : ",") + entry;
    if (!GrokEgressProxy::normalizedNoProxy(text).starts_with(base)) std::abort();
    if (const auto strict = GrokEgressProxy::strictNoProxy(text, "tok")) {
        if (!strict->starts_with(base) || GrokEgressProxy::normalizedNoProxy(text) != *strict) std::abort();
    }
    return 0;
}
