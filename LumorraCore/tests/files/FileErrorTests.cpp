/*
 * Checks the mapping from errno values to FileError kinds, and the code, description and message
 * derived from them. Errors are built both from an errno with a path and directly from a kind.
 */
#include "LumorraCore/files/FileError.h"

#include <gtest/gtest.h>

#include <cerrno>

using lumorra::core::FileError;
using Kind = FileError::Kind;

TEST(FileError, NamesTheCaseOfAnErrnoInItsCodeAndDescription) {
    struct Row {
        int errorNumber;
        Kind kind;
        const char* code;
        const char* description;
    };
    const Row rows[] = {
        {ENOENT, Kind::notFound, "file_not_found", "notFound"},
        {EACCES, Kind::permissionDenied, "file_permission_denied", "permissionDenied"},
        {EPERM, Kind::permissionDenied, "file_permission_denied", "permissionDenied"},
        {ELOOP, Kind::isLink, "file_is_link", "isLink"},
        {ENOTDIR, Kind::notDirectory, "file_not_directory", "notDirectory"},
        {EISDIR, Kind::notRegular, "file_not_regular", "notRegular"},
        {EEXIST, Kind::alreadyExists, "file_exists", "alreadyExists"},
        {ENOSPC, Kind::io, "file_io", "io(28)"},
    };
    // Several errnos may share a kind, as EACCES and EPERM do, so errorNumber() must still return
    // the original one. ENOSPC has no kind of its own: it becomes io, and its description carries
    // the number, 28 on Linux, to keep the cause visible.
    for (const auto& row : rows) {
        auto error = FileError::fromErrno(row.errorNumber, "/x/y");
        EXPECT_EQ(error.kind(), row.kind) << row.code;
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(error.description(), row.description);
        EXPECT_EQ(error.errorNumber(), row.errorNumber);
        EXPECT_NE(std::string(error.what()).find("/x/y"), std::string::npos);
    }
    EXPECT_EQ(FileError(Kind::tooLarge, "f").description(), "tooLarge");
    EXPECT_EQ(FileError(Kind::ownedByOther, "f").code(), "file_owned_by_other");
    EXPECT_EQ(FileError(Kind::ownedByOther, "f").typeName(), "FileError");
}
