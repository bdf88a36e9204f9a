/*
 * Maps the local-socket error kinds to their case names; a value that matches no case reads as
 * "socket".
 */
#include "LumorraNetwork/local/NetworkLocalError.h"

namespace lumorra::network {

std::string_view NetworkLocalError::caseName(Kind kind) noexcept {
    switch (kind) {
    case Kind::socket: return "socket";
    case Kind::pathTooLong: return "pathTooLong";
    case Kind::closed: return "closed";
    case Kind::writeStalled: return "writeStalled";
    }
    return "socket";
}

}  // namespace lumorra::network
