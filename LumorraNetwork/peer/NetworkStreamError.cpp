/*
 * Maps an error kind to fixed text; a value outside the enumerators reads as malformed.
 */
#include "LumorraNetwork/peer/NetworkStreamError.h"

namespace lumorra::network {

std::string_view NetworkStreamError::caseName(Kind kind) noexcept {
    switch (kind) {
    case Kind::malformed: return "malformed";
    case Kind::tooLarge: return "tooLarge";
    case Kind::unknownControl: return "unknownControl";
    }
    return "malformed";
}

}  // namespace lumorra::network
