#include "controlplane/ControlPlaneURL.h"
#include "LumorraCore/net/UrlParse.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace lumorra::host::detail {

std::optional<std::string> resolvedControlPlaneURL(const std::string& base, std::string_view path) {
    auto parsedBase = core::parseURI(base);
    auto reference = boost::urls::parse_relative_ref(path);
    if (!parsedBase || !reference) return std::nullopt;
    boost::urls::url resolved;
    if (!boost::urls::resolve(*parsedBase, *reference, resolved)) return std::nullopt;
    return std::string(resolved.buffer());
}

}  // namespace lumorra::host::detail
