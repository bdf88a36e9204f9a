#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"
#include "LumorraRemoteProtocol/files/RemoteFileListing.h"
#include "LumorraRemoteProtocol/files/RemoteFilePut.h"
#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"
#include "LumorraRemoteProtocol/files/RemoteFileScanItem.h"
#include "LumorraRemoteProtocol/files/RemoteFileTaskEnd.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// One control message of the file channel. The kinds from Offer to Reveal are the whole-file transfer's
// (version 1); those from Ls to Hashing only a version-2 peer understands. A version-1 path is a list of
// components below a root, a version-2 path an absolute wire path. Checks are made only on the way to and
// from the wire (WireMessage), so any value can be held.
struct RemoteFileMessage {
    struct Offer {
        core::Uuid id;
        std::string name;
        std::uint64_t size = 0;
        std::string sha256;
        bool operator==(const Offer&) const = default;
    };
    struct Accept {
        core::Uuid id;
        std::uint64_t offset = 0;  // where the sender resumes
        bool operator==(const Accept&) const = default;
    };
    struct Reject {
        core::Uuid id;
        RemoteFileTransferFailure reason;
        bool operator==(const Reject&) const = default;
    };
    struct Done {
        core::Uuid id;
        std::string savedName;
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        core::Uuid id;
        RemoteFileTransferFailure reason;
        bool operator==(const Failed&) const = default;
    };
    struct Cancel {
        core::Uuid id;
        bool operator==(const Cancel&) const = default;
    };
    struct List {
        core::Uuid requestId;
        RemoteFileRoot root;
        std::vector<std::string> path = {};
        bool operator==(const List&) const = default;
    };
    struct Listing {
        core::Uuid requestId;
        RemoteFileListing listing;
        bool operator==(const Listing&) const = default;
    };
    struct ListFailed {
        core::Uuid requestId;
        RemoteFileTransferFailure reason;
        bool operator==(const ListFailed&) const = default;
    };
    struct Fetch {
        core::Uuid id;
        RemoteFileRoot root;
        std::vector<std::string> path = {};
        bool operator==(const Fetch&) const = default;
    };
    struct Reveal {
        core::Uuid id;
        bool operator==(const Reveal&) const = default;
    };
    struct Ls {
        core::Uuid requestId;
        std::string path;
        std::int64_t offset = 0;
        bool operator==(const Ls&) const = default;
    };
    struct LsResult {
        core::Uuid requestId;
        std::string path;
        std::vector<RemoteFileEntry> entries = {};
        std::int64_t offset = 0;
        std::int64_t total = 0;
        bool operator==(const LsResult&) const = default;
    };
    struct Mkdir {
        core::Uuid requestId;
        std::string path;
        std::string name;
        bool operator==(const Mkdir&) const = default;
    };
    struct Rename {
        core::Uuid requestId;
        std::string path;
        std::string from;
        std::string to;
        bool operator==(const Rename&) const = default;
    };
    struct Delete {
        core::Uuid requestId;
        std::vector<std::string> paths = {};
        bool operator==(const Delete&) const = default;
    };
    struct OpDone {
        core::Uuid requestId;
        std::optional<std::string> name = std::nullopt;
        bool operator==(const OpDone&) const = default;
    };
    struct OpFailed {
        core::Uuid requestId;
        RemoteFileTransferFailure reason;
        std::optional<std::vector<std::string>> failedNames = std::nullopt;
        bool operator==(const OpFailed&) const = default;
    };
    struct Exists {
        core::Uuid requestId;
        std::string path;
        std::vector<std::string> names = {};
        bool operator==(const Exists&) const = default;
    };
    struct ExistsResult {
        core::Uuid requestId;
        std::vector<std::string> existing = {};
        bool operator==(const ExistsResult&) const = default;
    };
    struct Scan {
        core::Uuid requestId;
        std::string path;
        std::int64_t offset = 0;
        bool operator==(const Scan&) const = default;
    };
    struct ScanResult {
        core::Uuid requestId;
        std::vector<RemoteFileScanItem> items = {};
        std::int64_t offset = 0;
        std::int64_t total = 0;
        bool operator==(const ScanResult&) const = default;
    };
    struct Put {
        RemoteFilePut put;
        bool operator==(const Put&) const = default;
    };
    struct Get {
        core::Uuid id;
        core::Uuid task;
        std::string path;
        bool operator==(const Get&) const = default;
    };
    struct Eof {
        core::Uuid id;
        std::string sha256;
        bool operator==(const Eof&) const = default;
    };
    struct Pause {
        core::Uuid id;
        bool operator==(const Pause&) const = default;
    };
    struct Skipped {
        core::Uuid id;
        bool operator==(const Skipped&) const = default;
    };
    struct TaskEnd {
        RemoteFileTaskEnd taskEnd;
        bool operator==(const TaskEnd&) const = default;
    };
    struct Hashing {
        core::Uuid id;
        bool operator==(const Hashing&) const = default;
    };
    // A message whose "type" this side does not know; only reading makes it, and it is never written.
    struct Ignored {
        bool operator==(const Ignored&) const = default;
    };

    // The wire record of one control frame; see RemoteFileWireMessage.h.
    struct WireMessage;

    // In the order of the alternatives of `value`.
    enum class Kind {
        offer,
        accept,
        reject,
        done,
        failed,
        cancel,
        list,
        listing,
        listFailed,
        fetch,
        reveal,
        ls,
        lsResult,
        mkdir,
        rename,
        delete_,  // "delete"
        opDone,
        opFailed,
        exists,
        existsResult,
        scan,
        scanResult,
        put,
        get,
        eof,
        pause,
        skipped,
        taskEnd,
        hashing,
        ignored,
    };

    std::variant<Offer, Accept, Reject, Done, Failed, Cancel, List, Listing, ListFailed, Fetch, Reveal, Ls, LsResult,
                 Mkdir, Rename, Delete, OpDone, OpFailed, Exists, ExistsResult, Scan, ScanResult, Put, Get, Eof, Pause,
                 Skipped, TaskEnd, Hashing, Ignored>
        value;

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }

    // The kinds from Ls to Hashing.
    bool isV2Only() const noexcept;
    // The transfer a message belongs to: the `id` of the transfer kinds (for Get its id, not its task),
    // the put's id; none for requests, answers, TaskEnd and Ignored.
    std::optional<core::Uuid> transferID() const noexcept;

    bool operator==(const RemoteFileMessage&) const = default;
};

// The "type" text of a kind; `ignored` has none.
std::optional<std::string_view> toWireText(RemoteFileMessage::Kind kind) noexcept;
// The kind of a "type" text, compared exactly; nothing for any other text.
std::optional<RemoteFileMessage::Kind> remoteFileMessageKindFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
