#include "LumorraMacKit/network/NativeNetworkPathSnapshot.h"

#include <algorithm>

namespace lumorra::mackit {

NativeJSON NativeNetworkPathSnapshot::json() const {
    return NativeJSON::Object{{"kind", kind}, {"expensive", expensive}, {"constrained", constrained}};
}

NativeNetworkPathSnapshot NativeNetworkPathSnapshot::classify(const platform::NetworkPath& path) {
    using Type = platform::NetworkInterfaceType;
    const auto uses = [&path](Type type) {
        return std::find(path.interfaceTypes.begin(), path.interfaceTypes.end(), type) != path.interfaceTypes.end();
    };
    if (!path.satisfied) return {};
    if (uses(Type::cellular)) return {"cellular", true, path.constrained};
    if (path.expensive || path.constrained) return {"metered", path.expensive, path.constrained};
    if (uses(Type::wifi)) return {"wifi", false, false};
    if (uses(Type::wiredEthernet)) return {"ethernet", false, false};
    return {};
}

}  // namespace lumorra::mackit
