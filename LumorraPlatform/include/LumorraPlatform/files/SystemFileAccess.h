#pragma once

#include "LumorraPlatform/files/FileAccess.h"

namespace lumorra::platform {

// faccessat(R_OK) with the effective ids, as an open for reading would be judged.
class SystemFileAccess final : public FileAccess {
public:
    bool isReadable(const std::filesystem::path& path) const override;

    static const SystemFileAccess& shared();
};

}  // namespace lumorra::platform
