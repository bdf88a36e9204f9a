#include "bridges/TemporaryInstallFolder.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/PosixError.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace lumorra::mackit {

TemporaryInstallFolder::TemporaryInstallFolder(const std::filesystem::path& root, std::string_view prefix)
    : path_(root / (std::string(prefix) + core::Uuid::random().upperText())) {
    if (::mkdir(path_.c_str(), 0700) != 0) throw core::PosixError(errno, "mkdir " + path_.string());
}

TemporaryInstallFolder::~TemporaryInstallFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumorra::mackit
