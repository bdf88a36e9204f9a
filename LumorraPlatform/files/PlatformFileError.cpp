#include "LumorraPlatform/files/PlatformFileError.h"

#include <string>

namespace lumorra::platform {
namespace {

std::string codeText(const FileErrorCode& error) {
    const char* domain = error.domain == FileErrorDomain::cocoa   ? "cocoa"
                         : error.domain == FileErrorDomain::posix ? "posix"
                                                                  : "other";
    return std::string(domain) + "(" + std::to_string(error.code) + ")";
}

}  // namespace

PlatformFileError::PlatformFileError(FileErrorCode error, std::optional<FileErrorCode> underlying)
    : core::Error(codeText(error)), error_(error), underlying_(underlying) {}

}  // namespace lumorra::platform
