/*
 * Keeps the table of known failure codes and maps received text onto it, so that the rest of the
 * program meets only codes from the table when it goes through normalized.
 */
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include <array>
#include <utility>

namespace lumorra::protocol {

std::span<const RemoteFileTransferFailure> RemoteFileTransferFailure::known() {
    using F = RemoteFileTransferFailure;
    // A new code must be added here, with the array size raised; otherwise normalized would turn
    // it into ioError.
    static const std::array<F, 16> codes{
        F::tooLarge(),         F::diskFull(),         F::invalidName(),    F::permissionDenied(),
        F::notFound(),         F::ioError(),          F::hashMismatch(),   F::busy(),
        F::unsupported(),      F::protocolError(),    F::timeout(),        F::connectionLost(),
        F::notResumable(),     F::permissionPending(), F::exists(),        F::forbidden(),
    };
    return codes;
}

// Missing and unknown text both give ioError, so a code this side does not know never makes a
// message unreadable.
RemoteFileTransferFailure RemoteFileTransferFailure::normalized(std::optional<std::string_view> text) {
    if (text)
        for (const auto& code : known())
            if (code.rawValue == *text) return code;
    return ioError();
}

bool RemoteFileTransferFailure::isPermission() const noexcept {
    return rawValue == "permission_denied" || rawValue == "permission_pending";
}

// The base reads rawValue first, before the failure is moved into its member.
RemoteFileTransferFailureError::RemoteFileTransferFailureError(RemoteFileTransferFailure failure)
    : core::Error(failure.rawValue), failure_(std::move(failure)) {}

}  // namespace lumorra::protocol
