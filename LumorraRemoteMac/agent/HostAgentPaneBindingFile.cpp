/*
 * Keeps pane binding records in memory and mirrors them to a JSON file. The first access loads the
 * file, and remember() updates the list and then rewrites the whole file. Storage is best effort:
 * a failed read gives an empty list, and a failed write leaves the change in memory only.
 */
#include "LumorraRemoteMac/agent/HostAgentPaneBindingFile.h"

#include "LumorraRemoteProtocol/agent/RemoteAgentPaneBindingStore.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <cstdint>
#include <exception>
#include <span>

namespace lumorra::host {

namespace Store = protocol::RemoteAgentPaneBindingStore;

std::filesystem::path HostAgentPaneBindingFile::defaultPath(const platform::PlatformPaths& paths) {
    return paths.dotLumorra() / "remote-agent-pane-bindings.json";
}

HostAgentPaneBindingFile& HostAgentPaneBindingFile::shared() {
    static HostAgentPaneBindingFile file(defaultPath());
    return file;
}

std::vector<protocol::RemoteAgentPaneBindingRecord> HostAgentPaneBindingFile::load(const std::filesystem::path& path) {
    try {
        const auto bytes = core::readRegularFile(path, maximumBytes);
        if (!bytes) return {};
        // Contents that cannot be decoded count as no records, just like a missing file.
        return Store::decode(*bytes).value_or(std::vector<protocol::RemoteAgentPaneBindingRecord>{});
    } catch (const std::exception&) {
        return {};
    }
}

void HostAgentPaneBindingFile::save(const std::vector<protocol::RemoteAgentPaneBindingRecord>& records,
                                    const std::filesystem::path& path) {
    try {
        core::createPrivateDirectory(path.parent_path(), {.durable = true});
    } catch (const std::exception&) {
        // The write below fails on its own when the folder is missing.
    }
    const auto encoded = Store::encode(records);
    // A list above the limit that load() reads with is not written, and the existing file stays as
    // it is.
    if (!encoded || encoded->size() > maximumBytes) return;
    try {
        const auto* data = reinterpret_cast<const std::uint8_t*>(encoded->data());
        core::writeFileAtomically(path, std::span<const std::uint8_t>(data, encoded->size()));
    } catch (const std::exception&) {
        // The list in memory still holds the record.
    }
}

const std::vector<protocol::RemoteAgentPaneBindingRecord>& HostAgentPaneBindingFile::paneRecords() {
    // An empty result is kept as well, so the file is read only once per object.
    if (!records_) records_ = load(path_);
    return *records_;
}

void HostAgentPaneBindingFile::remember(const protocol::RemoteAgentPaneBindingRecord& record) {
    // Going through paneRecords() loads the file first, so a record remembered before any read
    // joins the stored ones and does not replace them.
    records_ = Store::upsert(record, paneRecords());
    save(*records_, path_);
}

}  // namespace lumorra::host
