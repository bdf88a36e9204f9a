#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardHeaderLayout.h"

#include "LumorraCore/text/Utf8.h"

#include <algorithm>

namespace lumorra::protocol {

double RemoteKeyboardHeaderLayout::estimatedTitleWidth(std::string_view title) {
    double width = 0;
    for (std::string_view character : core::graphemeClusters(title)) {
        const bool ascii = std::all_of(character.begin(), character.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        width += character == " " ? 4.42 : ascii ? 10.54 : 16.83;
    }
    return width;
}

bool RemoteKeyboardHeaderLayout::wouldWrap(std::string_view title, double width) {
    return width < estimatedTitleWidth(title);
}

}  // namespace lumorra::protocol
