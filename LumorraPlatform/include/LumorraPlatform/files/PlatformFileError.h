#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <optional>

namespace lumorra::platform {

// The error domains a file-system failure can come from. Linux raises POSIX errors only; the Cocoa
// domain is kept so that its codes, which peers and stored records may carry, map the same everywhere.
enum class FileErrorDomain { cocoa, posix, other };

struct FileErrorCode {
    FileErrorDomain domain = FileErrorDomain::other;
    std::int64_t code = 0;

    bool operator==(const FileErrorCode&) const = default;
};

// A file-system failure given as a domain and a code, with the lower-level error it came from when
// there is one. code() is "<domain>(<code>)".
class PlatformFileError : public core::Error {
public:
    explicit PlatformFileError(FileErrorCode error, std::optional<FileErrorCode> underlying = std::nullopt);

    const FileErrorCode& error() const noexcept { return error_; }
    const std::optional<FileErrorCode>& underlying() const noexcept { return underlying_; }

    std::string typeName() const override { return "PlatformFileError"; }

private:
    FileErrorCode error_;
    std::optional<FileErrorCode> underlying_;
};

}  // namespace lumorra::platform
