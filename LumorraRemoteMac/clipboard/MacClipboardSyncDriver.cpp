#include "LumorraRemoteMac/clipboard/MacClipboardSyncDriver.h"

#include "LumorraCore/async/Call.h"

#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteClipboardContent;
using Clipboard = MacPasteboardClipboard;

std::optional<std::string> MacClipboardSyncDriver::baselineDigest(const platform::Pasteboard& board,
                                                                  const platform::PasteboardImages& images) {
    return Clipboard::read(board, images).digest();
}

asio::awaitable<void> MacClipboardSyncDriver::forward(Clipboard::Observation observation,
                                                      protocol::RemoteClipboardSession& session) {
    if (auto* quiet = std::get_if<Clipboard::Quiet>(&observation.value)) {
        co_await session.observeWithoutSending(quiet->digest);
        co_return;
    }
    auto& reading = std::get<Clipboard::Changed>(observation.value).reading;
    if (auto* content = std::get_if<RemoteClipboardContent>(&reading.value)) {
        co_await session.localClipboardChanged(std::move(*content));
    } else if (auto* oversize = std::get_if<Clipboard::Oversize>(&reading.value)) {
        co_await session.localClipboardSkipped(oversize->uniformType, oversize->byteCount, oversize->digest);
    } else {
        co_await session.observeWithoutSending(std::nullopt);
    }
}

protocol::RemoteClipboardSession::ApplyFunction MacClipboardSyncDriver::apply(platform::Pasteboard& board,
                                                                              const platform::PasteboardImages& images,
                                                                              asio::any_io_executor main) {
    return [&board, &images, main](RemoteClipboardContent content) -> asio::awaitable<bool> {
        auto write = [&board, &images, content]() -> asio::awaitable<bool> {
            co_return Clipboard::write(content, board, images);
        };
        co_return co_await core::call(main, write);
    };
}

}  // namespace lumorra::host
