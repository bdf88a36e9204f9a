#pragma once

#include "LumorraCore/errors/Error.h"

#include <filesystem>
#include <string>

namespace lumorra::core {

// The failure of a file operation: what went wrong, the path it concerns and, where the system
// reported one, its errno.
class FileError : public Error {
public:
    enum class Kind {
        notFound,
        permissionDenied,
        isLink,
        notRegular,
        notDirectory,
        alreadyExists,
        tooLarge,
        ownedByOther,
        io,
    };

    FileError(Kind kind, std::filesystem::path path, int errorNumber = 0);

    // The kind that matches a system call's errno (ENOENT is notFound, ELOOP isLink, ...; the rest io).
    static FileError fromErrno(int errorNumber, std::filesystem::path path);

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int errorNumber() const noexcept { return errorNumber_; }

    std::string typeName() const override { return "FileError"; }
    // The case name; io carries its errno: "io(5)".
    std::string description() const override;

private:
    Kind kind_;
    std::filesystem::path path_;
    int errorNumber_;
};

}  // namespace lumorra::core
