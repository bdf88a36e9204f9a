/*
 * Normalises a path by its text alone, without looking at the disk, and drops trailing slashes
 * except for a lone "/".
 */
#include "LumorraCore/text/StandardizedPath.h"

#include <string>

namespace lumorra::core {

std::filesystem::path standardizedPath(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text);
}

}  // namespace lumorra::core
