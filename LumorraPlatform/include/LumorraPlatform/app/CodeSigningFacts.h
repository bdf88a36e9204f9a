#pragma once

#include <optional>
#include <string>

namespace lumorra::platform {

// What the code signature of a program says about who signed it; each fact is absent when the
// signature carries none (or there is no signature).
struct CodeSigningIdentity {
    std::optional<std::string> teamIdentifier;
    // The subject summary of the leaf signing certificate, e.g. "Developer ID Application: ...".
    std::optional<std::string> leafCertificateSubject;
    bool operator==(const CodeSigningIdentity&) const = default;
};

class CodeSigningFacts {
public:
    virtual ~CodeSigningFacts() = default;
    // The signature of the running program.
    virtual CodeSigningIdentity runningProgram() const = 0;
};

}  // namespace lumorra::platform
