// The computer-session identity reader on arbitrary bytes ("<expected source device id>\n<identity
// string>"): it must not crash, and an accepted identity must write an identity string that reads back
// as the same value.
#include "LumorraRemoteProtocol/agent/RemoteLumorraSessionIdentity.h"

#include <cstdlib>
#include <string>
#include <string_view>

using lumorra::protocol::RemoteLumorraSessionIdentity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    const std::string_view device = input.substr(0, split);
    const auto identity = RemoteLumorraSessionIdentity::read(std::string(input.substr(split + 1)), device);
    if (!identity) return 0;
    if (identity->sourceDeviceId != device || !identity->isValid()) std::abort();
    const auto identifier = identity->windowIdentifier();
    if (!identifier || RemoteLumorraSessionIdentity::read(identifier, device) != identity) std::abort();
    return 0;
}
