#include "LumorraPlatform/files/SystemFileAccess.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumorra::platform {

bool SystemFileAccess::isReadable(const std::filesystem::path& path) const {
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

const SystemFileAccess& SystemFileAccess::shared() {
    static const SystemFileAccess access;
    return access;
}

}  // namespace lumorra::platform
