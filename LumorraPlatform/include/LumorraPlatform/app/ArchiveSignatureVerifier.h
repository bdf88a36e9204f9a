#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::platform {

// One check of a downloaded app bundle before it is installed, as the platform's own tool makes it:
// `tool` with `arguments` (the bundle's path last), within `limit`. On macOS the strict signature is
// `codesign --verify --deep --strict` and the execution assessment `spctl --assess --type execute`.
struct ArchiveSignatureCheck {
    enum class Kind { strictSignature, executionAssessment };
    Kind kind = Kind::strictSignature;
    std::filesystem::path bundle;
    std::string tool;
    std::vector<std::string> arguments;
    core::Duration limit{};
    bool operator==(const ArchiveSignatureCheck&) const = default;
};

enum class ArchiveSignatureVerdict { verified, notVerified };

// Says whether a bundle passes a check; anything short of a pass is notVerified, never an error.
class ArchiveSignatureVerifier {
public:
    virtual ~ArchiveSignatureVerifier() = default;
    virtual core::asio::awaitable<ArchiveSignatureVerdict> verify(ArchiveSignatureCheck check) = 0;
};

}  // namespace lumorra::platform
