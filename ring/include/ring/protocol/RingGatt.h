#pragma once

#include <string>

namespace lumorra::ring::RingProtocol {

// The ring's one GATT service and its six characteristics, as lower-case UUID texts. All share the tail
// "-8d1b-4c3a-9e57-0052494e4731".
struct GattIdentifiers {
    std::string service;  // searched for when discovering services
    std::string ctrl;     // every command is written here
    std::string evt;      // event notifications
    std::string audio;    // audio notifications
    std::string info;     // device information, read once connected
    std::string pairing;  // pairing value, read once connected
    std::string health;   // health notifications; the one characteristic a ring may lack
};

// Built once, safely under concurrent first use.
const GattIdentifiers& gatt();

}  // namespace lumorra::ring::RingProtocol
