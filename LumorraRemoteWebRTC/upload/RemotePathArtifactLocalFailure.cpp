/*
 * Builds the local failure for an invalid file and maps its kind to a name and a number.
 */
#include "LumorraRemoteWebRTC/upload/RemotePathArtifactLocalFailure.h"

namespace lumorra::webrtc {

std::string_view RemotePathArtifactLocalFailure::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::invalidFile: return "invalidFile";
    }
    // Reached only by a value outside the enumerators, which gets the same answer as invalidFile.
    return "invalidFile";
}

RemotePathArtifactLocalFailure RemotePathArtifactLocalFailure::invalidFile(std::string detail) {
    return RemotePathArtifactLocalFailure(Kind::invalidFile, std::move(detail));
}

int RemotePathArtifactLocalFailure::number() const noexcept {
    switch (kind()) {
        case Kind::invalidFile: return 0;
    }
    return 0;
}

}  // namespace lumorra::webrtc
