#include "tunnel/SharedNativeTunnel.h"

#include "LumorraCore/async/ContextValue.h"

namespace lumorra::mackit {

NativeTunnelDependencies SharedNativeTunnel::value(core::Runtime& runtime) {
    const auto shared = core::ContextValue<NativeTunnelDependencies>::get(runtime.mainContext(), [&runtime] {
        return std::make_shared<NativeTunnelDependencies>(
            NativeTunnelDependencies::production(NativeTunnelDependencies::current(runtime.main(), runtime.blocking())));
    });
    return *shared;
}

}  // namespace lumorra::mackit
