#pragma once

#include <string_view>
#include <vector>

namespace lumorra::mackit {

// A text trimmed of spaces and tabs at both ends.
inline std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The lines of launchctl's print split at every line break (LF, VT, FF, CR, NEL U+0085, LS U+2028,
// PS U+2029), each trimmed of spaces and tabs.
inline std::vector<std::string_view> launchdPrintLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    std::size_t i = 0;
    const auto byteAt = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        std::size_t length = 0;
        if (byteAt(i) >= 0x0A && byteAt(i) <= 0x0D) {
            length = 1;
        } else if (byteAt(i) == 0xC2 && i + 1 < text.size() && byteAt(i + 1) == 0x85) {
            length = 2;
        } else if (byteAt(i) == 0xE2 && i + 2 < text.size() && byteAt(i + 1) == 0x80 &&
                   (byteAt(i + 2) == 0xA8 || byteAt(i + 2) == 0xA9)) {
            length = 3;
        }
        if (length == 0) {
            ++i;
            continue;
        }
        lines.push_back(trimmedSpacesAndTabs(text.substr(begin, i - begin)));
        i += length;
        begin = i;
    }
    lines.push_back(trimmedSpacesAndTabs(text.substr(begin)));
    return lines;
}

}  // namespace lumorra::mackit
