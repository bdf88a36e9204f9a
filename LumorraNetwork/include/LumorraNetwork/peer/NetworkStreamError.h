#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string_view>

namespace lumorra::network {

enum class NetworkStreamFault {
    malformed,       // not a stream message, or a control of the wrong shape
    tooLarge,        // a payload above 65,536 bytes or a control body above 16,384
    unknownControl,  // a control whose "t" names none of the five
};

// The stream codec's error: code() "NetworkStreamError.<case>".
class NetworkStreamError : public core::CaseError<NetworkStreamError, NetworkStreamFault> {
public:
    using Kind = NetworkStreamFault;
    static constexpr std::string_view kTypeName = "NetworkStreamError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit NetworkStreamError(Kind kind) : CaseError(kind, {}) {}

    friend bool operator==(const NetworkStreamError& a, const NetworkStreamError& b) { return a.kind() == b.kind(); }
};

}  // namespace lumorra::network
