/*
 * Builds the GATT identifier strings by joining distinct eight-digit prefixes to one shared
 * suffix, once on first use; later calls return a reference to the same object.
 */
#include "ring/protocol/RingGatt.h"

namespace lumorra::ring::RingProtocol {

namespace {
std::string identifier(const char* first) { return std::string(first) + "-8d1b-4c3a-9e57-0052494e4731"; }
}  // namespace

const GattIdentifiers& gatt() {
    static const GattIdentifiers identifiers{identifier("7a6e0100"), identifier("7a6e0101"), identifier("7a6e0102"),
                                             identifier("7a6e0103"), identifier("7a6e0104"), identifier("7a6e0105"),
                                             identifier("7a6e0106")};
    return identifiers;
}

}  // namespace lumorra::ring::RingProtocol
