#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::host::detail {

// The absolute `path` resolved against `base` as a relative reference: it replaces the base URL's
// path and query and keeps its scheme, host and port. None when either does not parse.
std::optional<std::string> resolvedControlPlaneURL(const std::string& base, std::string_view path);

}  // namespace lumorra::host::detail
