#pragma once

#include "LumorraPlatform/app/ArchiveSignatureVerifier.h"

namespace lumorra::platform {

// Linux has neither code signatures nor an execution assessment, so no bundle passes; nothing is run
// (a program of the tool's name here would be another tool).
class SystemArchiveSignatureVerifier final : public ArchiveSignatureVerifier {
public:
    core::asio::awaitable<ArchiveSignatureVerdict> verify(ArchiveSignatureCheck check) override;
};

}  // namespace lumorra::platform
