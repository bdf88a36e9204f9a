#include "LumorraRemoteProtocol/files/RemoteFilePath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace Path = RemoteFilePath;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.append(piece);
    return text;
}

TEST(RemoteFilePathTest, WirePathValidity) {
    const std::string euros = "/" + repeated("\xE2\x82\xAC", 1365);  // 4,096 bytes
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"/", true},
        {"/a/../b", true},
        {"//", true},
        {"/a/", true},
        {"a/b", false},
        {"C:/x", false},
        {"/" + repeated("a", 4095), true},
        {"/" + repeated("a", 4096), false},
        {euros, true},
        {euros + "a", false},
        {std::string("/a\0b", 4), false},
    };
    for (const auto& [path, valid] : cases) {
        SCOPED_TRACE(path.size() > 40 ? std::to_string(path.size()) + " bytes" : path);
        EXPECT_EQ(Path::isValidWirePath(path), valid);
    }
}

TEST(RemoteFilePathTest, RelativePathValidity) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, false},
        {{""}, false},
        {{"."}, false},
        {{".."}, false},
        {{"a/b"}, false},
        {{"a", std::string("b\0", 2)}, false},
        {std::vector<std::string>(65, "a"), false},
        {std::vector<std::string>(64, "a"), true},
        {{"Photos", "2024", "beach.jpg"}, true},
    };
    for (const auto& [components, valid] : cases) {
        SCOPED_TRACE(std::to_string(components.size()) + " components");
        EXPECT_EQ(Path::isValidRelative(components), valid);
    }
}

TEST(RemoteFilePathTest, WindowsDisplayPath) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/C:/Users/ann", "C:\\Users\\ann"},
        {"/C:/", "C:\\"},
        {"/C:", "C:\\"},
        {"/d:/x/", "d:\\x\\"},
        {"/C:x", std::nullopt},
        {"/1:/", std::nullopt},
        {"/Users", std::nullopt},
        {"C:/x", std::nullopt},
        {"/C", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, display] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Path::windowsDisplayPath(path), display);
    }
}

TEST(RemoteFilePathTest, Parent) {
    struct Case {
        std::string path;
        bool isWindows;
        std::string parent;
    };
    const Case cases[] = {
        {"", false, ""},         {"/", false, ""},          {"a/b", false, ""},
        {"/a", false, "/"},      {"/a/", false, "/"},       {"/a/b", false, "/a"},
        {"/a/b/", false, "/a"},  {"/a/b//", false, "/a/b"}, {"//", false, "/"},
        {"/C:", true, ""},       {"/C:/", true, ""},        {"/C:/Users", true, "/C:"},
        {"/C:", false, "/"},     {"/C:/", false, "/"},      {"/Cx", true, "/"},
    };
    for (const auto& [path, isWindows, parent] : cases) {
        SCOPED_TRACE(path + (isWindows ? " (Windows)" : ""));
        EXPECT_EQ(Path::parent(path, isWindows), parent);
    }
}

TEST(RemoteFilePathTest, LastComponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff"}, {"/tmp/", "tmp"}, {"scratch///", "scratch"},
        {"/", "/"},                            {"///", "/"},     {"", ""},
        {"scratch", "scratch"},
    };
    for (const auto& [path, last] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Path::lastComponent(path), last);
    }
}

TEST(RemoteFilePathTest, Appending) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a", "/a/b"}, {"/a/", "/a/b"}, {"/", "/b"}, {"", "/b"}, {"//", "//b"},
    };
    for (const auto& [base, path] : cases) {
        SCOPED_TRACE(base);
        EXPECT_EQ(Path::appending("b", base), path);
    }
}

}  // namespace
}  // namespace lumorra::protocol
