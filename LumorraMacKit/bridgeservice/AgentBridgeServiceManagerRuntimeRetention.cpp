// Which runtime copies are in use, the pruning of the others, and the switch of the coordinator's job.
#include "LumorraMacKit/bridgeservice/AgentBridgeRuntimeRetention.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraCore/text/PlistParse.h"
#include "LumorraCore/text/PlistText.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <cstdlib>
#include <limits>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// Caps both files that name versions to keep: the JSON list and the grok-bridge wrapper.
constexpr std::size_t kRetainedListLimit = 65'536;
// Looked for as plain text inside the wrapper, so the closing slash matters: it keeps a folder
// whose name merely starts with "AgentBridgeRuntime" from matching.
constexpr std::string_view kInstalledAppRuntime = "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime/";

using PlistOwner = std::unique_ptr<void, void (*)(plist_t)>;

// Hands back the parsed tree together with its ownership, or nothing when the bytes are empty, too
// many for a 32-bit length, unparsable, or hold something other than a dictionary at the top.
// Nodes fetched from the tree are borrowed and stay valid only as long as the returned owner
// lives.
std::optional<PlistOwner> parsedDictionary(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = core::parsePlist(bytes);
    if (!root) return std::nullopt;
    // Ownership is taken before the type check, so a tree of the wrong type is freed on that early
    // return too.
    PlistOwner owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    return owner;
}

using core::plistText;

// "ProgramArguments" when it is a list of texts only.
std::optional<std::vector<std::string>> programArguments(plist_t dictionary) {
    plist_t array = plist_dict_get_item(dictionary, "ProgramArguments");
    if (!array || plist_get_node_type(array) != PLIST_ARRAY) return std::nullopt;
    std::vector<std::string> arguments;
    for (std::uint32_t i = 0; i < plist_array_get_size(array); ++i) {
        std::optional<std::string> argument = plistText(plist_array_get_item(array, i));
        // One entry that is no text voids the whole list; skipping it would shift the positions
        // callers rely on.
        if (!argument) return std::nullopt;
        arguments.push_back(std::move(*argument));
    }
    return arguments;
}

// Splits at slashes and drops empty parts, so leading, doubled and trailing slashes make no
// difference: "/a//b/" gives "a" and "b". An empty path gives an empty list.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

// The list is allocated once and never freed, so the returned reference stays valid even while
// other statics are destroyed at exit.
const std::vector<std::string>& AgentBridgeServiceManager::runtimeJobLabels() {
    static const auto* labels = new std::vector<std::string>{
        std::string(serviceLabel),
        engineServiceLabel(AgentEngine::claude),
        engineServiceLabel(AgentEngine::codex),
        engineServiceLabel(AgentEngine::cursor),
        std::string(debugServiceLabel),
        engineServiceLabel(AgentEngine::claude, debugServiceLabel),
        engineServiceLabel(AgentEngine::codex, debugServiceLabel),
        engineServiceLabel(AgentEngine::cursor, debugServiceLabel),
    };
    return *labels;
}

// Takes the version from the executable path in a job's property list: a first argument of
// "/x/versions/ab12/bin/node" gives "ab12". A path that ends at "versions", or has no such folder,
// gives none.
std::optional<std::string> AgentBridgeServiceManager::runtimeVersionID(std::span<const std::uint8_t> plist) {
    const std::optional<PlistOwner> root = parsedDictionary(plist);
    if (!root) return std::nullopt;
    const std::optional<std::vector<std::string>> arguments = programArguments(root->get());
    if (!arguments || arguments->empty()) return std::nullopt;
    const std::vector<std::string> parts = components(arguments->front());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "versions") return i + 1 < parts.size() ? std::optional<std::string>(parts[i + 1]) : std::nullopt;
    }
    return std::nullopt;
}

// Unlike runtimeVersionID, this accepts only paths below this layout's own "versions" folder. The
// prefix ends in a slash, so a sibling such as "versions-old" does not match. The path is compared
// as it stands; only the prefix is normalized.
std::optional<std::string> AgentBridgeServiceManager::versionInManagedPath(const std::string& path) const {
    const std::string prefix = (layout_.root() / "versions").lexically_normal().string() + "/";
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::vector<std::string> parts = components(std::string_view(path).substr(prefix.size()));
    if (parts.empty()) return std::nullopt;
    return parts.front();
}

// Throws instead of returning a partial answer, because pruneUnusedRuntimes takes a failure here
// as a reason to delete nothing.
std::vector<std::string> AgentBridgeServiceManager::retainedUpgradeAndGrokVersions() const {
    std::vector<std::string> retained;
    if (const auto list = readOptionalRegularFile(layout_.root() / "upgrade-retained-versions.json", kRetainedListLimit)) {
        // Malformed JSON, or an entry that is not a string, throws from here and so stops the
        // pruning as well.
        for (const std::string& id : nlohmann::json::parse(list->begin(), list->end()).get<std::vector<std::string>>()) {
            retained.push_back(id);
        }
    }
    const auto wrapper = readOptionalRegularFile(layout_.homeDirectory / ".lumorra" / "bin" / "grok-bridge", kRetainedListLimit);
    if (!wrapper) return retained;
    if (!core::isValidUtf8(std::span<const std::uint8_t>(*wrapper)))
        throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig);
    const std::string text(wrapper->begin(), wrapper->end());
    const std::string prefix = (layout_.root() / "versions").lexically_normal().string() + "/";
    std::vector<std::string> referenced;
    // Each piece runs from one prefix to the next, and its first component is the version. With
    // the prefix "/r/versions/", the text "/r/versions/a1/bin/node /r/versions/b2/x" is cut into
    // "a1/bin/node " and "b2/x", which give "a1" and "b2".
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + prefix.size())) {
        const std::size_t start = at + prefix.size();
        const std::size_t next = text.find(prefix, start);
        const std::string_view piece = std::string_view(text).substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (const std::vector<std::string> parts = components(piece); !parts.empty()) referenced.push_back(parts.front());
    }
    // A wrapper must run a copy of ours or the installed app's own runtime; any other leaves unknown
    // what it needs, so nothing may be pruned.
    if (referenced.empty() && text.find(kInstalledAppRuntime) == std::string::npos)
        throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig);
    retained.insert(retained.end(), referenced.begin(), referenced.end());
    return retained;
}

// Deletes the copies nothing refers to, as a best effort that reports no failure. installRuntime
// passes the version it has just found "current" to name; without one the link itself is read.
void AgentBridgeServiceManager::pruneUnusedRuntimes(const std::optional<std::string>& keeping) noexcept {
    try {
        // 1.-2.
        const std::optional<std::string> live = keeping ? keeping : liveRuntimeVersionID();
        // With no live version known there is nothing to measure the others against, so all copies
        // stay. A link reading just "versions/" yields the empty text caught here.
        if (!live || live->empty()) return;
        std::vector<std::string> retained;
        try {
            retained = retainedUpgradeAndGrokVersions();
        } catch (const std::exception&) {
            // An unknown set of references must not be mistaken for an empty one.
            return;
        }
        // 3.
        const fs::path versions = layout_.root() / "versions";
        std::vector<std::string> existing;
        if (fileSystem_->listDirectory(versions, existing) != 0) existing.clear();
        // 4. What loaded jobs run.
        std::vector<std::string> running;
        for (const std::string& label : runtimeJobLabels()) {
            // Launchd is asked in two ways, and either answer is enough to keep a copy. The same
            // version may be listed twice.
            if (const auto identity = launchdServiceIdentity_(label)) {
                if (auto id = versionInManagedPath(identity->program)) running.push_back(std::move(*id));
            }
            if (const auto program = launchdJobProgram_(label)) {
                if (auto id = versionInManagedPath(*program)) running.push_back(std::move(*id));
            }
        }
        // 5.-6. What the lists on disk and the open transactions' saved lists name.
        const auto listedVersion = [this](std::string_view label) -> std::optional<std::string> {
            // A list that cannot be read names no version here and pruning goes on, in contrast to
            // the retained versions above. What launchd reports as loaded has already been
            // collected separately.
            try {
                const auto bytes = readOptionalRegularFile(DesktopBridgeJobs::plist(label, layout_.homeDirectory),
                                                           propertyListReadLimit);
                return bytes ? runtimeVersionID(*bytes) : std::nullopt;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
        const std::optional<std::string> launchAgentReferenced = listedVersion(serviceLabel);
        std::vector<std::string> engineReferenced;
        // Only the regular engine lists are read from disk; the debug jobs count through the
        // launchd queries above.
        for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor}) {
            if (auto id = listedVersion(engineServiceLabel(engine))) engineReferenced.push_back(std::move(*id));
        }
        engineReferenced.insert(engineReferenced.end(), retained.begin(), retained.end());
        engineReferenced.insert(engineReferenced.end(), running.begin(), running.end());
        // A rollback writes this saved list back and may start the job from it, so the copy it
        // names has to survive while the transaction is open.
        for (const auto& [engine, transaction] : state_.transactions) {
            if (!transaction.previousEngineLaunchAgent) continue;
            if (auto id = runtimeVersionID(*transaction.previousEngineLaunchAgent)) engineReferenced.push_back(std::move(*id));
        }
        // 7.
        for (const std::string& id :
             AgentBridgeRuntimeRetention::disposableVersionIDs(existing, *live, launchAgentReferenced, engineReferenced)) {
            // A copy that cannot be removed is left behind and does not keep the remaining ones
            // from being deleted.
            std::error_code ignored;
            fs::remove_all(versions / id, ignored);
        }
    } catch (const std::exception&) {
    }
}

// Checks the coordinator's list on disk without changing anything. A list that is absent,
// unparsable, under another label, or without exactly three arguments ending in "coordinator" ends
// in the same error.
void AgentBridgeServiceManager::validateCurrentManagedServiceCandidate() const {
    const auto bytes = readOptionalRegularFile(DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory),
                                               propertyListReadLimit);
    const std::optional<PlistOwner> root = bytes ? parsedDictionary(*bytes) : std::nullopt;
    const std::optional<std::vector<std::string>> arguments =
        root ? programArguments(root->get()) : std::nullopt;
    // The test of root comes first because the label lookup dereferences it. A missing label
    // compares unequal and is refused too.
    if (!root || plistText(plist_dict_get_item(root->get(), "Label")) != serviceLabel || !arguments ||
        arguments->size() != 3 || (*arguments)[2] != "coordinator") {
        throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig);
    }
}

// Hands the coordinator's role from the debug job to the regular one. Disabling comes before the
// bootout, so launchd cannot load the debug job again in between.
void AgentBridgeServiceManager::activateCurrentManagedService(const std::optional<ManagedServiceOwnerSnapshot>& replacing) {
    const std::string domain = "gui/" + std::to_string(userID_) + "/";
    requireSuccess({"disable", domain + std::string(debugServiceLabel)});
    if (replacing) requireSuccess({"bootout", domain + std::string(debugServiceLabel)});
    // Enabling only permits the job to be loaded; nothing here bootstraps it.
    requireSuccess({"enable", domain + std::string(serviceLabel)});
}

}  // namespace lumorra::mackit
