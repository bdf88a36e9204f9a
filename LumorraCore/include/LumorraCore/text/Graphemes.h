#pragma once

#include <cstddef>
#include <string_view>

namespace lumorra::core {

// The text's first `count` user-perceived characters (graphemeClusters); the whole text when it has no
// more. A view into the text.
std::string_view firstGraphemes(std::string_view utf8, std::size_t count);

}  // namespace lumorra::core
