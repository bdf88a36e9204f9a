// Arbitrary event texts through both agent-request decoders and the request-id rule. Nothing may throw;
// a decoded request encodes within the limit and that text decodes to the same request; a request id,
// when found, is a decoded request's or the whole text.
#include "LumorraRemoteProtocol/agent/RemoteAgentBindingRequest.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolveRequest.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

template <class Request>
void roundTrip(const std::optional<Request>& request) {
    if (!request) return;
    const std::optional<std::string> text = request->encoded();
    if (!text || text->size() > Request::maximumBytes) std::abort();
    if (Request::decode(*text) != request) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using lumorra::protocol::RemoteAgentBindingRequest;
    using lumorra::protocol::RemoteAgentResolveRequest;
    const std::string text(reinterpret_cast<const char*>(data), size);
    roundTrip(RemoteAgentBindingRequest::decode(text));
    const auto resolve = RemoteAgentResolveRequest::decode(text);
    roundTrip(resolve);
    const auto requestId = RemoteAgentResolveRequest::requestIdIn(text);
    if (resolve && requestId != resolve->requestId) std::abort();
    if (!resolve && requestId && *requestId != text) std::abort();
    return 0;
}
