#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lumorra::mackit::testing {

// The file's bytes as text; empty when it cannot be read.
inline std::string textOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file whole, making its parent folders.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace lumorra::mackit::testing
