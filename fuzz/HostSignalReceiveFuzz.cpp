// Feeds arbitrary frame sequences through the host's signal receive step, routing as the session's loop
// does: the pending offer's receipt clears it, negotiation goes to a fake media peer, and a close or an
// undecodable frame ends the loop. The input is a series of frames, each a two-byte big-endian length and
// its bytes. Nothing may crash; the peer gets exactly the frames routed to it before the loop ended, none
// after a close; a receipt is matched at most once; a frame is invalid exactly when the decoder refuses it.
#include "LumorraRemoteMac/session/HostSignalReceiveRoute.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "tests/session/FakePeer.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

using namespace lumorra;
using host::HostSignalReceiveRoute;
using Action = HostSignalReceiveRoute::Action;
using protocol::RemoteSignalMessage;

namespace {

// The pending offer the seed receipts name.
const core::Uuid kPendingOffer = *core::Uuid::fromText("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

bool decodes(std::span<const std::uint8_t> frame) {
    try {
        protocol::RemoteSignalCodec::decode(frame);
        return true;
    } catch (...) {
        return false;
    }
}

void deliver(host::testing::FakePeer& peer, RemoteSignalMessage message) {
    core::asio::io_context context;
    std::exception_ptr failure;
    core::asio::co_spawn(context, peer.receive(std::move(message), protocol::RemoteConnectionGeneration{}),
                         [&failure](std::exception_ptr error) { failure = error; });
    context.run();
    if (failure) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto peer = std::make_shared<host::testing::FakePeer>([](protocol::RemoteTransportEvent) {});
    std::optional<core::Uuid> pending = kPendingOffer;
    std::size_t routed = 0;
    bool ended = false;

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const std::size_t take = std::min(length, size - at);
        const std::vector<std::uint8_t> frame(data + at, data + at + take);
        at += take;
        if (ended) {
            // The loop has returned: nothing it would have read reaches the peer.
            if (peer->received().size() != routed) std::abort();
            continue;
        }

        auto route = HostSignalReceiveRoute::of(frame, pending);
        if (route.kind.empty()) std::abort();
        switch (route.action) {
            case Action::offerAccepted:
                if (!pending || route.message) std::abort();
                pending.reset();
                break;
            case Action::invalid:
                if (!route.failure || route.message || decodes(frame)) std::abort();
                ended = true;  // the loop rethrows the decoder's error
                break;
            case Action::close:
                if (!route.message || !std::holds_alternative<RemoteSignalMessage::Close>(route.message->value)) std::abort();
                ended = true;
                break;
            case Action::restart:
                if (!route.message ||
                    !std::holds_alternative<RemoteSignalMessage::RestartRequest>(route.message->value)) {
                    std::abort();
                }
                break;
            case Action::controlReady:
            case Action::discard:
                if (!route.message) std::abort();
                break;
            case Action::peer: {
                if (!route.message) std::abort();
                const bool description = std::holds_alternative<RemoteSignalMessage::Description>(route.message->value);
                if (route.answer && !description) std::abort();
                deliver(*peer, std::move(*route.message));
                ++routed;
                break;
            }
        }
        if (route.action != Action::offerAccepted && route.action != Action::invalid && !decodes(frame)) std::abort();
    }
    if (peer->received().size() != routed) std::abort();
    return 0;
}
