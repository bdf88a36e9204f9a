#include "LumorraPlatform/app/SystemArchiveSignatureVerifier.h"

namespace lumorra::platform {

core::asio::awaitable<ArchiveSignatureVerdict> SystemArchiveSignatureVerifier::verify(ArchiveSignatureCheck) {
    co_return ArchiveSignatureVerdict::notVerified;
}

}  // namespace lumorra::platform
