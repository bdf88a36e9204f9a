// STUN binding readers over arbitrary bytes. The input is the datagram and, from its bytes 8 to 19, the
// identifier it must answer, so well-formed responses are reached. A mapped address has a non-zero port
// and reads back the same from a response that carries it alone; an endpoint has a non-zero port, a host
// of 3 to 253 bytes without ":", "/" or "@", and reads back the same from its plain "stun:" URL.
#include "LumorraRemoteProtocol/nat/RemoteStunBinding.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using lumorra::protocol::RemoteStunBinding;

namespace {

// A success response for `id` with `address` as its one XOR-MAPPED-ADDRESS attribute.
std::vector<std::uint8_t> responseFor(const RemoteStunBinding::MappedAddress& address, std::span<const std::uint8_t> id) {
    std::vector<std::uint8_t> out = RemoteStunBinding::request(id);
    out[0] = 0x01;
    out[1] = 0x01;
    out[3] = 12;
    const std::uint16_t port = address.port ^ 0x2112;
    out.insert(out.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, static_cast<std::uint8_t>(port >> 8),
                           static_cast<std::uint8_t>(port)});
    const std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    std::size_t start = 0;
    for (int index = 0; index < 4; ++index) {
        const std::size_t dot = address.address.find('.', start);
        const int byte = std::stoi(address.address.substr(start, dot - start));
        if (byte < 0 || byte > 255) std::abort();
        out.push_back(static_cast<std::uint8_t>(byte ^ cookie[index]));
        start = dot + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    if (size >= 20) {
        const auto id = input.subspan(8, RemoteStunBinding::transactionIdLength);
        if (const auto address = RemoteStunBinding::mappedAddress(input, id)) {
            if (address->port == 0) std::abort();
            if (RemoteStunBinding::mappedAddress(responseFor(*address, id), id) != address) std::abort();
        }
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto endpoint = RemoteStunBinding::udpEndpoint(text)) {
        if (endpoint->port == 0 || endpoint->host.size() < 3 || endpoint->host.size() > 253) std::abort();
        if (endpoint->host.find_first_of(":/@") != std::string::npos) std::abort();
        const std::string url = "stun:" + endpoint->host + ":" + std::to_string(endpoint->port);
        if (RemoteStunBinding::udpEndpoint(url) != endpoint) std::abort();
    }
    return 0;
}
