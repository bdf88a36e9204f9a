#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"

#include "wire/WireEnum.h"

#include <type_traits>

namespace lumorra::protocol {

namespace {

using Kind = RemoteFileMessage::Kind;

constexpr detail::WireTextTable<Kind, 29> kTexts{{
    {Kind::offer, "offer"},
    {Kind::accept, "accept"},
    {Kind::reject, "reject"},
    {Kind::done, "done"},
    {Kind::failed, "failed"},
    {Kind::cancel, "cancel"},
    {Kind::list, "list"},
    {Kind::listing, "listing"},
    {Kind::listFailed, "listFailed"},
    {Kind::fetch, "fetch"},
    {Kind::reveal, "reveal"},
    {Kind::ls, "ls"},
    {Kind::lsResult, "lsResult"},
    {Kind::mkdir, "mkdir"},
    {Kind::rename, "rename"},
    {Kind::delete_, "delete"},
    {Kind::opDone, "opDone"},
    {Kind::opFailed, "opFailed"},
    {Kind::exists, "exists"},
    {Kind::existsResult, "existsResult"},
    {Kind::scan, "scan"},
    {Kind::scanResult, "scanResult"},
    {Kind::put, "put"},
    {Kind::get, "get"},
    {Kind::eof, "eof"},
    {Kind::pause, "pause"},
    {Kind::skipped, "skipped"},
    {Kind::taskEnd, "taskEnd"},
    {Kind::hashing, "hashing"},
}};

// Kinds whose own `id` is the transfer's.
template <class T>
constexpr bool kCarriesTransferId =
    std::is_same_v<T, RemoteFileMessage::Offer> || std::is_same_v<T, RemoteFileMessage::Accept> ||
    std::is_same_v<T, RemoteFileMessage::Reject> || std::is_same_v<T, RemoteFileMessage::Done> ||
    std::is_same_v<T, RemoteFileMessage::Failed> || std::is_same_v<T, RemoteFileMessage::Cancel> ||
    std::is_same_v<T, RemoteFileMessage::Fetch> || std::is_same_v<T, RemoteFileMessage::Reveal> ||
    std::is_same_v<T, RemoteFileMessage::Get> || std::is_same_v<T, RemoteFileMessage::Eof> ||
    std::is_same_v<T, RemoteFileMessage::Pause> || std::is_same_v<T, RemoteFileMessage::Skipped> ||
    std::is_same_v<T, RemoteFileMessage::Hashing>;

}  // namespace

bool RemoteFileMessage::isV2Only() const noexcept {
    const Kind k = kind();
    return k >= Kind::ls && k <= Kind::hashing;
}

std::optional<core::Uuid> RemoteFileMessage::transferID() const noexcept {
    return std::visit(
        [](const auto& message) -> std::optional<core::Uuid> {
            using T = std::decay_t<decltype(message)>;
            if constexpr (kCarriesTransferId<T>) return message.id;
            else if constexpr (std::is_same_v<T, Put>) return message.put.id;
            else return std::nullopt;
        },
        value);
}

std::optional<std::string_view> toWireText(RemoteFileMessage::Kind kind) noexcept {
    if (kind == Kind::ignored) return std::nullopt;
    return detail::wireText(kTexts, kind);
}

std::optional<RemoteFileMessage::Kind> remoteFileMessageKindFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

}  // namespace lumorra::protocol
