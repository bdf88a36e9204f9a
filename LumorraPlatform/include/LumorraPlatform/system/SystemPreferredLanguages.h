#pragma once

#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/PreferredLanguages.h"

#include <optional>
#include <string>

namespace lumorra::platform {

// The locale environment read the way gettext reads it for messages, anew on every call: the messages
// locale is the first non-empty one of LC_ALL, LC_MESSAGES and LANG; unless that is "C" or "POSIX" (or
// none is set), the colon-separated LANGUAGE list comes first and the messages locale follows it.
// Codeset (".UTF-8") and modifier ("@euro") are dropped, "_" becomes "-", repeated tags are kept once.
class SystemPreferredLanguages final : public PreferredLanguages {
public:
    // The process environment, or a lookup the caller gives.
    SystemPreferredLanguages();
    explicit SystemPreferredLanguages(EnvironmentLookup environment) : environment_(std::move(environment)) {}

    std::vector<std::string> preferredLanguages() const override;

private:
    EnvironmentLookup environment_;
};

}  // namespace lumorra::platform
