/*
 * Builds the HTTP clients whose TLS handshakes are judged by the LumorraOriginTrust hook. A policy
 * and an event book go into that hook, and the session functions wrap the resulting options in
 * clients that live until the process ends. Endpoints that add no host to the production policy
 * share one client, while any other set of hosts gets a client of its own.
 */
#include "LumorraMacKit/origin/LumorraOrigin.h"

#include "LumorraMacKit/origin/LumorraOriginBook.h"
#include "LumorraMacKit/origin/LumorraOriginTrust.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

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
    static auto* client = new core::HttpClient(core::HttpClient::Options{.network = networkOptions(), .requireTls = true});
    return *client;
}

core::HttpClient& LumorraOrigin::session(const protocol::RemoteControlPlaneEndpoints& endpoints) {
    const LumorraOriginPolicy& production = LumorraOriginPolicy::production();
    const LumorraOriginPolicy policy = production.covering(endpoints.endpoints());
    // covering only adds hosts and leaves the pins alone, so equal host sets mean equal trust
    // rules and the shared client will do.
    if (policy.hosts == production.hosts) return session();

    static std::mutex lock;
    // Never destroyed, like session(): one client per set of hosts, so repeated lookups add none.
    static auto* clients = new std::map<std::set<std::string>, std::unique_ptr<core::HttpClient>>();
    const std::scoped_lock guard(lock);
    auto& client = (*clients)[policy.hosts];
    // The lock is still held here, so two threads asking for the same new set get one client. If
    // construction throws, the entry stays null and the next call tries again.
    if (!client) {
        core::HttpClient::Options options{.network = networkOptions(policy, LumorraOriginBook::shared(), true),
                                          .requireTls = true};
        client = std::make_unique<core::HttpClient>(std::move(options));
    }
    return *client;
}

}  // namespace lumorra::mackit
