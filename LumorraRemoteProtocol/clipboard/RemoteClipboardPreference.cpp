/*
 * Reads the clipboard sync switch; when no stored value can be read, sync counts as on.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPreference.h"

namespace lumorra::protocol {

bool RemoteClipboardPreference::isEnabled(const platform::UserDefaults& defaults) {
    return defaults.boolean(std::string(defaultsKey)).value_or(true);
}

}  // namespace lumorra::protocol
