/*
 * Builds one record of display name, model and system version from the machine's facts, made on
 * first use and kept for the process.
 */
#include "LumorraMacKit/identity/MacHardwareIdentity.h"

#include "LumorraPlatform/system/SystemMachineFacts.h"

namespace lumorra::mackit {

const MacHardwareIdentity& MacHardwareIdentity::current() {
    static const MacHardwareIdentity identity = from(platform::SystemMachineFacts());
    return identity;
}

MacHardwareIdentity MacHardwareIdentity::from(const platform::MachineFacts& facts) {
    auto model = facts.model();
    // An absent and an empty model both become "unknown", which nameForModel then turns into
    // "Mac".
    if (!model || model->empty()) model = "unknown";
    return MacHardwareIdentity{nameForModel(*model), *model, facts.systemVersion()};
}

std::string MacHardwareIdentity::nameForModel(std::string_view model) {
    return model == "Mac17,16" ? "Mac mini" : "Mac";
}

}  // namespace lumorra::mackit
