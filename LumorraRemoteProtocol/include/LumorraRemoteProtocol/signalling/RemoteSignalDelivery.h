#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// Relay delivery acknowledgements over raw signalling frames: a delivery identifier on each sent
// description, and the relay's ready and receipt frames. Reading never fails; it answers nothing.
struct RemoteSignalDelivery {
    RemoteSignalDelivery() = delete;

    struct Receipt {
        struct Accepted {  // the relay took over the description sent with this identifier
            core::Uuid deliveryId;
            bool operator==(const Accepted&) const = default;
        };
        struct Ready {  // the relay's delivery-ready announcement
            bool operator==(const Ready&) const = default;
        };

        std::variant<Accepted, Ready> value;

        bool operator==(const Receipt&) const = default;
    };

    // Receipts are read only from frames of at most this many bytes.
    static constexpr std::size_t maximumReceiptBytes = 2'048;

    // An encoded description with "deliveryId" (upper-case text) added, keys sorted and "/" escaped.
    // Throws the codec's errors, and RemoteWireError invalidValue for any other kind.
    static std::vector<std::uint8_t> description(std::span<const std::uint8_t> data, const core::Uuid& deliveryId);

    static std::optional<Receipt> receipt(std::span<const std::uint8_t> data);
    // The identifier of a description or receipt frame, whatever its protocol version.
    static std::optional<core::Uuid> identifier(std::span<const std::uint8_t> data);

    // Short names for logs, never for decisions.
    static std::optional<std::string> kind(std::span<const std::uint8_t> data);
    static std::string kind(const RemoteSignalMessage& message);

    // The relay's counters of a receipt frame that are numbers from 0 to 1e15, as text.
    static std::map<std::string, std::string> observation(std::span<const std::uint8_t> data);
};

}  // namespace lumorra::protocol
