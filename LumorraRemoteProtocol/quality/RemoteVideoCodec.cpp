#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"

#include "wire/WireEnum.h"

#include <algorithm>
#include <string>

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteVideoCodec, 2> kTexts{{
    {RemoteVideoCodec::h264, "h264"},
    {RemoteVideoCodec::h265, "h265"},
}};

// Only ASCII letters matter to the names that are recognised.
std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string_view lastNonEmptyPiece(std::string_view text) noexcept {
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) last = text.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? text : last;
}

}  // namespace

std::string_view toWireText(RemoteVideoCodec codec) noexcept { return detail::wireText(kTexts, codec); }

std::optional<RemoteVideoCodec> remoteVideoCodecFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

std::string_view sdpName(RemoteVideoCodec codec) noexcept { return codec == RemoteVideoCodec::h264 ? "H264" : "H265"; }

std::optional<RemoteVideoCodec> remoteVideoCodecFromCodecName(std::string_view name) {
    const std::string upper = asciiUpper(lastNonEmptyPiece(name));
    if (upper == "H264") return RemoteVideoCodec::h264;
    if (upper == "H265" || upper == "HEVC") return RemoteVideoCodec::h265;
    return std::nullopt;
}

}  // namespace lumorra::protocol
