#include "LumorraMacKit/runtime/FileMacRemoteHostStatusStore.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"
#include "LumorraRemoteProtocol/host/RemoteHostStatusFilePolicy.h"

namespace lumorra::mackit {

std::filesystem::path FileMacRemoteHostStatusStore::defaultDirectory(const platform::PlatformPaths& paths) {
    return paths.lumorraSupport() / "remote-host";
}

std::filesystem::path FileMacRemoteHostStatusStore::file() const {
    return directory_ / protocol::RemoteHostAgentPolicy::statusFileName;
}

void FileMacRemoteHostStatusStore::write(const protocol::RemoteHostPublishedStatus& status) {
    core::createPrivateDirectory(directory_, {.durable = true}, *files_);
    const std::vector<std::uint8_t> bytes = protocol::RemoteHostStatusFilePolicy::encode(status);
    core::writeFileAtomically(file(), bytes, {}, *files_);
}

std::optional<protocol::RemoteHostPublishedStatus> FileMacRemoteHostStatusStore::read() {
    const std::optional<std::vector<std::uint8_t>> bytes = core::readRegularFile(file(), maximumBytes);
    if (!bytes) return std::nullopt;
    return protocol::RemoteHostStatusFilePolicy::decode(*bytes);
}

}  // namespace lumorra::mackit
