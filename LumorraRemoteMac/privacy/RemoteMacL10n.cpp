#include "LumorraRemoteMac/privacy/RemoteMacL10n.h"

#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"

namespace lumorra::host {

// The texts are generated from LumorraRemoteProtocol/text/l10n/remoteMacCatalog.tsv.
const protocol::LumorraStringCatalog& RemoteMacL10n::textCatalog() {
    return protocol::MacL10nGenerated::remoteMacCatalog();
}

}  // namespace lumorra::host
