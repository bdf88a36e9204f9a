// The lsof, port and loopback readers on arbitrary texts: no crash; a port is in range, a record's
// addresses are lines of the input, and a loopback base URL is plain http.
#include "LumorraMacKit/tunnel/TunnelListenerEvidence.h"
#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"

#include <cstdlib>
#include <string>

namespace parsing = lumorra::mackit::TunnelNetworkParsing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto port = parsing::validPort(text); port && (*port < 1 || *port > 65535)) std::abort();
    const auto records = parsing::parseLsofListeners(text);
    for (const auto& record : records) {
        for (const std::string& address : record.addresses) {
            if (text.find("n" + address) == std::string::npos) std::abort();
        }
    }
    const auto evidence = lumorra::mackit::TunnelListenerEvidence::from(records, 501);
    if (evidence.has_value() == records.empty()) std::abort();
    if (parsing::isLoopbackHTTPBaseURL(text) && !text.starts_with("http://")) std::abort();
    if (parsing::isLoopbackIPv4(text) && !text.starts_with("127.")) std::abort();
    return 0;
}
