/*
 * Folds finished file tasks into one notice and words it, without keeping any state. merge adds up
 * the item counts, and title and body later turn those sums into catalogue texts. ok and failed
 * drive the title, whereas count decides how the task is named in the body.
 */
#include "notifications/MacHostFileTransferNotificationPolicy.h"

#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"

#include <algorithm>

namespace lumorra::mackit {

namespace {

using protocol::RemoteFileHostAuditEvent;
using protocol::RemoteFileHostDirection;

std::string native(std::string_view key, std::string_view language, const protocol::LumorraStringParams& params = {}) {
    return protocol::MacL10nGenerated::nativeCatalog().text(key, language, params);
}

}  // namespace

std::optional<MacHostFileTransferNotice> MacHostFileTransferNotificationPolicy::merge(
    std::optional<MacHostFileTransferNotice> pending, const host::HostFileTransferTaskFinished& finished,
    const std::string& controllerName) {
    // Without a finished item the pending notice is returned as it came, so the result is nullopt
    // when nothing was pending.
    const std::int64_t total = finished.ok + finished.failed;
    if (total < 1) return pending;
    if (pending && pending->direction == finished.direction && pending->action == finished.action) {
        pending->ok += finished.ok;
        pending->failed += finished.failed;
        // The count a task reports may be lower than its finished items, so the larger number is
        // used. Pending ok 2, failed 0, count 2 joined by ok 3, failed 1, count 3 gives ok 5,
        // failed 1, count 6, as the task adds max(3, 4) = 4.
        pending->count += std::max(finished.count, total);
        // The latest known controller name wins; an empty one must not wipe a name already
        // gathered. name and directory stay those of the first task.
        if (!controllerName.empty()) pending->controllerName = controllerName;
        return pending;
    }
    return MacHostFileTransferNotice{finished.direction, finished.action, finished.ok,
                                     finished.failed,    finished.name,   std::max(finished.count, total),
                                     finished.directory, controllerName};
}

std::string MacHostFileTransferNotificationPolicy::title(const MacHostFileTransferNotice& n,
                                                         std::string_view language) {
    if (n.action == RemoteFileHostAuditEvent::Action::delete_) {
        return native("fileTransferTrashed", language, {{"count", std::to_string(n.ok)}});
    }
    const bool sent = n.direction == RemoteFileHostDirection::fromHost;
    // Notices from merge hold at least one finished item, so no success here means that something
    // failed.
    if (n.ok == 0) return native(sent ? "fileTransferSendFailed" : "fileTransferReceiveFailed", language);
    // The plural form follows the succeeded items only: ok 1 with failed 3 uses the singular text
    // and reports the 3 separately.
    const std::string files = native(n.ok == 1 ? "fileTransferFilesOne" : "fileTransferFilesOther", language,
                                     {{"count", std::to_string(n.ok)}});
    if (n.failed == 0) return native(sent ? "fileTransferSent" : "fileTransferReceived", language, {{"files", files}});
    return native(sent ? "fileTransferSentWithFailure" : "fileTransferReceivedWithFailure", language,
                  {{"files", files}, {"failedCount", std::to_string(n.failed)}});
}

std::string MacHostFileTransferNotificationPolicy::body(const MacHostFileTransferNotice& n, std::string_view language) {
    const std::string deviceName =
        n.controllerName.empty() ? native("fileTransferUnknownDevice", language) : n.controllerName;
    if (n.action == RemoteFileHostAuditEvent::Action::delete_) {
        return native("fileTransferTrashBody", language,
                      {{"deviceName", deviceName}, {"taskName", taskName(n, language)}});
    }
    if (n.direction == RemoteFileHostDirection::fromHost) {
        return native("fileTransferSendBody", language,
                      {{"deviceName", deviceName}, {"taskName", taskName(n, language)}});
    }
    // Received files are described by where they were put, so this text takes the directory and
    // not the task name.
    return native("fileTransferReceiveBody", language, {{"deviceName", deviceName}, {"path", n.directory.string()}});
}

std::string MacHostFileTransferNotificationPolicy::taskName(const MacHostFileTransferNotice& n,
                                                            std::string_view language) {
    // The name is that of the first merged task, so with two or more items the text adds the total
    // count to it.
    if (n.count < 2) return n.name;
    return native("fileTransferTaskFiles", language, {{"name", n.name}, {"count", std::to_string(n.count)}});
}

}  // namespace lumorra::mackit
