/*
 * Cuts UTF-8 text after a number of user-perceived characters and returns a view into the caller's
 * bytes.
 */
#include "LumorraCore/text/Graphemes.h"

#include "LumorraCore/text/Utf8.h"

namespace lumorra::core {

std::string_view firstGraphemes(std::string_view utf8, std::size_t count) {
    if (utf8.size() <= count) return utf8;  // fewer bytes than the limit: fewer characters too
    if (count == 0) return utf8.substr(0, 0);
    const auto clusters = graphemeClusters(utf8);
    if (clusters.size() <= count) return utf8;
    // The clusters are views into the same buffer, so pointer distance gives the byte length to
    // keep.
    const std::string_view last = clusters[count - 1];
    return utf8.substr(0, static_cast<std::size_t>(last.data() + last.size() - utf8.data()));
}

}  // namespace lumorra::core
