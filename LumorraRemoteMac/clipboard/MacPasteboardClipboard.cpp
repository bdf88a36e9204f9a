#include "LumorraRemoteMac/clipboard/MacPasteboardClipboard.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

namespace lumorra::host {

namespace asio = core::asio;
using platform::PasteboardType;
using protocol::RemoteClipboardContent;
using protocol::RemoteClipboardPolicy;

std::optional<std::string> MacPasteboardClipboard::Reading::digest() const {
    if (const auto* content = std::get_if<RemoteClipboardContent>(&value)) return content->sha256();
    if (const auto* oversize = std::get_if<Oversize>(&value)) return oversize->digest;
    return std::nullopt;
}

MacPasteboardClipboard::Reading MacPasteboardClipboard::read(const platform::Pasteboard& board,
                                                             const platform::PasteboardImages& images) {
    const auto types = board.types();
    if (!types || types->empty()) return Reading{Nothing{}};
    const auto has = [&](std::string_view type) { return std::find(types->begin(), types->end(), type) != types->end(); };
    if (std::any_of(excludedTypes.begin(), excludedTypes.end(), has)) return Reading{Nothing{}};
    // An advertised form that yields nothing falls through to the next.
    if (has(PasteboardType::string)) {
        if (auto text = board.string(PasteboardType::string); text && !text->empty()) {
            return classify(RemoteClipboardContent::text(*text));
        }
    }
    if (has(PasteboardType::png)) {
        if (auto png = board.data(PasteboardType::png); png && !png->empty()) {
            return classify(RemoteClipboardContent(std::string(RemoteClipboardPolicy::pngType), std::move(*png)));
        }
    }
    if (has(PasteboardType::tiff)) {
        if (auto tiff = board.data(PasteboardType::tiff); tiff && !tiff->empty()) {
            if (auto png = images.pngFromBitmap(*tiff); png && !png->empty()) {
                return classify(RemoteClipboardContent(std::string(RemoteClipboardPolicy::pngType), std::move(*png)));
            }
        }
    }
    return Reading{Nothing{}};
}

MacPasteboardClipboard::Reading MacPasteboardClipboard::classify(const RemoteClipboardContent& content) {
    const auto limit = RemoteClipboardPolicy::limit(content.uniformType());
    if (!limit) return Reading{Nothing{}};
    const auto size = static_cast<std::int64_t>(content.data().size());
    if (size <= *limit) return Reading{content};
    return Reading{Oversize{content.uniformType(), size, content.sha256()}};
}

bool MacPasteboardClipboard::write(const RemoteClipboardContent& content, platform::Pasteboard& board,
                                   const platform::PasteboardImages& images) {
    const auto& data = content.data();
    if (content.uniformType() == RemoteClipboardPolicy::textType) {
        if (!core::isValidUtf8(std::span<const std::uint8_t>(data))) return false;
        board.clearContents();
        return board.setString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                               PasteboardType::string);
    }
    if (content.uniformType() == RemoteClipboardPolicy::pngType) {
        if (!images.isBitmap(data)) return false;
        board.clearContents();
        return board.setData(data, PasteboardType::png);
    }
    return false;
}

asio::awaitable<void> MacPasteboardClipboard::watch(const platform::Pasteboard& board,
                                                    const platform::PasteboardImages& images, core::Duration interval,
                                                    Handler handler, core::Clock& clock,
                                                    HostClipboardSuppression& suppression) {
    std::int64_t changeCount = board.changeCount();
    std::int64_t epoch = suppression.snapshot().epoch;
    const core::Timer timer(clock);
    for (;;) {
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        try {
            co_await timer.wait(interval);
        } catch (...) {
            co_return;
        }
        const auto snapshot = suppression.snapshot();
        if (snapshot.active) continue;
        const std::int64_t now = board.changeCount();
        if (now == changeCount) {
            epoch = snapshot.epoch;
            continue;
        }
        Reading reading = read(board, images);
        // A window opened or closed since the last change was taken: the host's own doing.
        Observation observation = snapshot.epoch == epoch ? Observation{Changed{std::move(reading)}}
                                                          : Observation{Quiet{reading.digest()}};
        co_await handler(std::move(observation));
        epoch = snapshot.epoch;
        changeCount = now;
    }
}

}  // namespace lumorra::host
