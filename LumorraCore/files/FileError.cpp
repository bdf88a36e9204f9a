/*
 * Turns a failed file operation into an exception that carries a kind, the path and the errno
 * value. fromErrno picks the kind, the constructor derives the base class's code and detail from
 * it, and description gives the short case form.
 */
#include "LumorraCore/files/FileError.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace lumorra::core {

namespace {

struct KindText {
    const char* caseName;
    const char* code;
};

// Indexed by the numeric value of Kind, so the rows must keep the order of the enumerators; at()
// throws std::out_of_range past the last row.
constexpr std::array<KindText, 9> kindTexts{{
    {"notFound", "file_not_found"},
    {"permissionDenied", "file_permission_denied"},
    {"isLink", "file_is_link"},
    {"notRegular", "file_not_regular"},
    {"notDirectory", "file_not_directory"},
    {"alreadyExists", "file_exists"},
    {"tooLarge", "file_too_large"},
    {"ownedByOther", "file_owned_by_other"},
    {"io", "file_io"},
}};

const KindText& textOf(FileError::Kind kind) { return kindTexts.at(static_cast<std::size_t>(kind)); }

std::string detailOf(const std::filesystem::path& path, int errorNumber) {
    std::string detail = path.string();
    // With ENOENT the detail reads like "/a/b (No such file or directory)"; 0 means there is no
    // system error to add.
    if (errorNumber != 0) {
        detail += " (";
        detail += std::strerror(errorNumber);
        detail += ")";
    }
    return detail;
}

}  // namespace

// The base class is built first, so detailOf reads path before path_ takes it by move.
FileError::FileError(Kind kind, std::filesystem::path path, int errorNumber)
    : Error(textOf(kind).code, detailOf(path, errorNumber)),
      kind_(kind),
      path_(std::move(path)),
      errorNumber_(errorNumber) {}

FileError FileError::fromErrno(int errorNumber, std::filesystem::path path) {
    Kind kind = Kind::io;
    switch (errorNumber) {
        case ENOENT: kind = Kind::notFound; break;
        case EACCES:
        case EPERM: kind = Kind::permissionDenied; break;
        case ELOOP: kind = Kind::isLink; break;
        case ENOTDIR: kind = Kind::notDirectory; break;
        case EISDIR: kind = Kind::notRegular; break;
        case EEXIST: kind = Kind::alreadyExists; break;
        // Numbers without a case stay io; errorNumber_ still tells them apart.
        default: break;
    }
    return FileError(kind, std::move(path), errorNumber);
}

std::string FileError::description() const {
    std::string text = textOf(kind_).caseName;
    if (kind_ == Kind::io) text += "(" + std::to_string(errorNumber_) + ")";
    return text;
}

}  // namespace lumorra::core
