#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <fcntl.h>

#include <algorithm>

namespace lumorra::protocol {

namespace {

using Outcome = RemoteFileTaskEngine::StreamOutcome;
using Failure = RemoteFileTransferFailure;

Outcome failedWith(Failure reason) { return Outcome{Outcome::Failed{std::move(reason)}}; }
Outcome interrupted() { return Outcome{Outcome::Interrupted{}}; }

}  // namespace

core::asio::awaitable<RemoteFileTaskEngine::StreamOutcome> RemoteFileTaskEngine::streamFile(
    core::Uuid id, std::filesystem::path url, std::uint64_t size, std::uint64_t offset, core::Uuid run,
    std::uint64_t epoch, std::function<void(std::uint64_t)> progress) {
    std::optional<core::Sha256> hasher;
    if (offset == 0) {
        hasher.emplace();
    } else {
        auto prefixed = std::make_shared<std::optional<core::Sha256>>();
        auto body = [prefixed, url, offset, delay = configuration_.prefixHashDelay, blocking = blocking_,
                     clock = &clock_, files = &files_]() -> core::asio::awaitable<void> {
            if (delay > core::Duration::zero()) {
                try {
                    co_await core::Timer(*clock, core::TimeBase::uptime).wait(delay);
                } catch (...) {
                    // a cancelled pause goes on to the hashing
                }
            }
            auto work = [url, offset, files]() {
                return std::make_shared<std::optional<core::Sha256>>(hashPrefix(url, offset, *files));
            };
            auto result = co_await core::blockingCall(blocking, std::move(work));
            *prefixed = std::move(*result);
        };
        co_await withHashingKeepalive(id, epoch, std::move(body));
        hasher = std::move(*prefixed);
    }
    if (auto early = takeEarlyReply(id)) co_return *early;
    if (!owns(id, run)) co_return interrupted();
    if (!hasher) co_return failedWith(Failure::notResumable());

    const int fd = files_.open(url, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) co_return failedWith(RemoteFileSystemBrowser::posixFailure(-fd));
    struct Closer {
        core::FileSystem& files;
        int fd;
        ~Closer() { files.close(fd); }
    } closer{files_, fd};
    if (const off_t at = files_.lseek(fd, static_cast<off_t>(offset), SEEK_SET); at < 0)
        co_return failedWith(RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(-at)));

    std::vector<std::uint8_t> bytes(RemoteFileTransferLimits::chunkBytes);
    std::uint64_t position = offset;
    while (position < size) {
        if (auto early = takeEarlyReply(id)) co_return *early;
        if (!owns(id, run)) co_return interrupted();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - position, bytes.size()));
        std::size_t got = 0;
        while (got < n) {
            const ssize_t read = files_.read(fd, std::span(bytes.data() + got, n - got));
            if (read <= 0) co_return failedWith(Failure::notResumable());  // the file shrank or failed
            got += static_cast<std::size_t>(read);
        }
        const std::span<const std::uint8_t> piece(bytes.data(), n);
        hasher->update(piece);
        Frame frame;
        try {
            frame = RemoteFileFrameCodec::encodeChunk(id, position, piece);  // the payload's one copy
        } catch (...) {
            co_return failedWith(Failure::protocolError());
        }
        if (co_await sendFrame(std::move(frame), epoch, Run{id, run}) == SendOutcome::dropped) {
            if (auto early = takeEarlyReply(id)) co_return *early;
            co_return interrupted();
        }
        position += n;
        if (auto early = takeEarlyReply(id)) co_return *early;
        if (!owns(id, run)) co_return interrupted();
        if (progress) progress(position);
    }

    Frame end;
    try {
        end = RemoteFileFrameCodec::encode(RemoteFileMessage{RemoteFileMessage::Eof{id, core::hexEncode(hasher->finish())}});
    } catch (...) {
        co_return interrupted();
    }
    if (co_await sendFrame(std::move(end), epoch, std::nullopt) == SendOutcome::dropped) co_return interrupted();
    co_return Outcome{Outcome::Sent{}};
}

}  // namespace lumorra::protocol
