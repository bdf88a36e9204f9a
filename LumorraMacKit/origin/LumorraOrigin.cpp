#include "LumorraMacKit/origin/LumorraOrigin.h"

#include "LumorraMacKit/origin/LumorraOriginBook.h"
#include "LumorraMacKit/origin/LumorraOriginTrust.h"

namespace lumorra::mackit {

core::NetworkOptions LumorraOrigin::networkOptions(LumorraOriginPolicy policy, std::shared_ptr<LumorraOriginBook> book,
                                                   bool systemAnchors, std::vector<std::string> extraAnchorsPem) {
    core::NetworkOptions options;
    options.trust.systemAnchors = systemAnchors;
    options.trust.extraAnchorsPem = std::move(extraAnchorsPem);
    options.trust.hook = LumorraOriginTrust::hook(std::move(policy), std::move(book));
    return options;
}

core::NetworkOptions LumorraOrigin::networkOptions() {
    return networkOptions(LumorraOriginPolicy::production(), LumorraOriginBook::shared(), true);
}

core::HttpClient& LumorraOrigin::session() {
    // Never destroyed: requests may still run while static objects go away at exit.
    static auto* client = new core::HttpClient(core::HttpClient::Options{.network = networkOptions()});
    return *client;
}

}  // namespace lumorra::mackit
