// The bridge token readers on arbitrary texts: no crash; a payload read is an object that the claim
// readers agree with, and written back into a token it reads as the same object.
#include "LumorraMacKit/bridgeservice/BridgeBusToken.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include "LumorraCore/text/Base64.h"

#include <cstdlib>
#include <string>

using lumorra::mackit::ComputerIdentityProvenance;

namespace {

void check(const std::string& token) {
    const auto payload = lumorra::mackit::busTokenPayload(token);
    const auto account = lumorra::mackit::busTokenAccountIdentifier(token);
    const auto device = lumorra::mackit::busTokenTargetDeviceId(token);
    const bool accountOnly = lumorra::mackit::busTokenIsAccountOnly(token);
    if (!payload) {
        if (account || device || accountOnly) std::abort();
        return;
    }
    if (!payload->is_object()) std::abort();
    const auto uid = payload->find("uid");
    const bool hasAccount = uid != payload->end() && uid->is_string() && !uid->get_ref<const std::string&>().empty();
    if (hasAccount != account.has_value() || (account && *account != uid->get<std::string>())) std::abort();
    if (device && device->empty()) std::abort();
    if (accountOnly && (payload->contains("jti") || payload->contains("engine") || device)) std::abort();

    const std::string text = payload->dump();
    const std::string again = std::string(ComputerIdentityProvenance::personalAccessTokenPrefix) + "." +
                              lumorra::core::base64UrlEncode(
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) +
                              ".s";
    if (lumorra::mackit::busTokenPayload(again) != payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(text);
    // The same text as the payload behind the type word reaches the decoder.
    check(std::string(ComputerIdentityProvenance::personalAccessTokenPrefix) + "." + text + ".s");
    return 0;
}
