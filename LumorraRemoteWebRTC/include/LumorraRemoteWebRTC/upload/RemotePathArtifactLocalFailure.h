#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "LumorraCore/errors/CaseError.h"

namespace lumorra::webrtc {

enum class RemotePathArtifactLocalFault {
    invalidFile,  // the chunk file can never be sent in its present form
};

// code() "RemotePathArtifactLocalFailure.invalidFile"; number() is the case's numeric error code.
class RemotePathArtifactLocalFailure : public core::CaseError<RemotePathArtifactLocalFailure, RemotePathArtifactLocalFault> {
public:
    using Kind = RemotePathArtifactLocalFault;
    static constexpr std::string_view kTypeName = "RemotePathArtifactLocalFailure";
    static std::string_view caseName(Kind kind) noexcept;

    static RemotePathArtifactLocalFailure invalidFile(std::string detail = {});

    int number() const noexcept;

private:
    RemotePathArtifactLocalFailure(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}
};

}  // namespace lumorra::webrtc
