#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::platform {

// What the platform's signature tool says about the code signature of an app bundle on disk: the
// strict, deep verification and the description of who signed it (on macOS `codesign --verify
// --deep --strict` and `codesign -dvv`).
class CodeSignatureCheck {
public:
    virtual ~CodeSignatureCheck() = default;
    // Whether the bundle's signature, nested code included, verifies under the strict rules.
    virtual bool verifies(const std::filesystem::path& bundle) const = 0;
    // The tool's description of the signature as UTF-8 text ("Identifier=", "TeamIdentifier=" and
    // "Authority=" lines among others); none when it cannot be produced.
    virtual std::optional<std::string> description(const std::filesystem::path& bundle) const = 0;
};

}  // namespace lumorra::platform
