/*
 * Streams one file to the peer: it hashes the part already sent, then reads, frames and sends the
 * rest, and closes with an Eof message carrying the SHA-256 of the whole file. Disk reads and the
 * prefix hash run on the blocking pool, while the chunks are hashed and sent on the strand.
 * Between the steps the stream looks first for an early answer of the peer and then whether its
 * run still owns the id, and stops on either. While a prefix is hashed, Hashing messages go out at
 * intervals.
 */
#include "tasks/link/RemoteFileTaskLink.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <fcntl.h>

#include <algorithm>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Outcome = RemoteFileTaskEngine::StreamOutcome;
using Failure = RemoteFileTransferFailure;

Outcome failedWith(Failure reason) { return Outcome{Outcome::Failed{std::move(reason)}}; }
Outcome interrupted() { return Outcome{Outcome::Interrupted{}}; }

// Also bounds the memory of a stream: one batch holds at most eight chunks.
constexpr std::size_t kChunksPerRead = 8;

}  // namespace

// The hasher comes back unfinished, so the caller can feed it the bytes that follow the prefix.
std::optional<core::Sha256> RemoteFileTaskEngine::hashPrefix(const std::filesystem::path& file, std::uint64_t length,
                                                             core::FileSystem& files) {
    // With O_NOFOLLOW a symbolic link as the last path component makes the open fail, which ends
    // as nullopt.
    const int fd = files.open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    core::Sha256 hasher;
    const int hashed = core::hashFromDescriptor(files, fd, length, hasher);
    files.close(fd);
    if (hashed < 0) return std::nullopt;  // a read error, or the file ends before the prefix does
    return hasher;
}

// --- keep-alive

core::asio::awaitable<void> RemoteFileTaskLink::withHashingKeepalive(
    std::optional<core::Uuid> id, std::uint64_t epoch, std::function<core::asio::awaitable<void>()> body) {
    // The keep-alive gets a weak reference, so it does not hold the engine for as long as the hash
    // takes.
    return keepaliveAround(strand(), weakOf(this), id, epoch, std::move(body));
}

core::asio::awaitable<void> RemoteFileTaskLink::keepaliveAround(core::asio::any_io_executor strand,
                                                                std::weak_ptr<RemoteFileTaskLink> weak,
                                                                std::optional<core::Uuid> id, std::uint64_t epoch,
                                                                std::function<core::asio::awaitable<void>()> body) {
    // The Hashing message names a transfer, so without an id the body runs alone.
    if (!id) {
        co_await body();
        co_return;
    }
    core::TaskGroup keepalive(strand);
    keepalive.spawn([weak, id = *id, epoch] { return hashingKeepalive(weak, id, epoch); });
    std::exception_ptr error;
    try {
        co_await body();
    } catch (...) {
        // Kept for later because a coroutine cannot co_await inside a catch handler, and the
        // keep-alive must have ended before the error goes on to the caller.
        error = std::current_exception();
    }
    // Cancel has to come before join: the keep-alive loops for as long as the engine lives, and
    // join would otherwise not return.
    keepalive.cancel();
    co_await keepalive.join();
    if (error) std::rethrow_exception(error);
}

core::asio::awaitable<void> RemoteFileTaskLink::hashingKeepalive(std::weak_ptr<RemoteFileTaskLink> weak,
                                                                 core::Uuid id, std::uint64_t epoch) {
    for (;;) {
        // Clock and interval are fetched under a short lock, so no strong reference is held during
        // the sleep.
        core::Clock* clock = nullptr;
        core::Duration interval{};
        {
            auto link = weak.lock();
            if (!link) co_return;
            clock = &link->clock_;
            interval = link->configuration_.hashingKeepaliveInterval;
        }
        try {
            // The sleep comes before the first message, so a short hash sends none. With an
            // interval of 5 s, a hash of 12 s sends two, at 5 s and 10 s.
            co_await core::Timer(*clock, core::TimeBase::continuous).wait(interval);
        } catch (...) {
            co_return;  // the body ended
        }
        auto link = weak.lock();
        if (!link) co_return;
        // Runs on the engine's strand (the group's executor).
        if (link->linkEpoch_ == epoch && link->sender_) link->enqueueUnder(M{M::Hashing{id}}, epoch);
    }
}

// --- streaming a file

core::asio::awaitable<RemoteFileTaskLink::StreamOutcome> RemoteFileTaskLink::streamFile(
    core::Uuid id, std::filesystem::path url, std::shared_ptr<core::FileDescriptor> file, std::uint64_t size,
    std::uint64_t offset, core::Uuid run, std::uint64_t epoch, std::function<void(std::uint64_t)> progress) {
    // A descriptor handed in is read through its own file position, so nobody else may read or
    // seek on it during the stream. One opened here is closed with its last owner.
    if (!file) {
        const int fd = files_.open(url, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) co_return failedWith(RemoteFileSystemBrowser::posixFailure(-fd));
        file = std::make_shared<core::FileDescriptor>(files_, fd);
    }
    // The hash covers the whole file, so a resumed stream reads the part already sent first; both
    // from the start of the one descriptor, on the blocking pool.
    auto hashed = std::make_shared<std::optional<core::Sha256>>();
    {
        auto body = [hashed, file, offset, delay = offset == 0 ? core::Duration::zero() : configuration_.prefixHashDelay,
                     blocking = blocking_, clock = &clock_, files = &files_]() -> core::asio::awaitable<void> {
            if (delay > core::Duration::zero()) {
                try {
                    co_await core::Timer(*clock, core::TimeBase::uptime).wait(delay);
                } catch (...) {
                    // a cancelled pause goes on to the hashing
                }
            }
            // The seek is needed because a descriptor handed in may stand anywhere. Hashing
            // `offset` bytes from the start then leaves it at `offset`, where the reads below
            // continue. For offset 0 the work is a mere rewind.
            auto work = [file, offset, files]() {
                auto result = std::make_shared<std::optional<core::Sha256>>();
                if (files->lseek(file->get(), 0, SEEK_SET) < 0) return result;
                core::Sha256 hasher;
                if (core::hashFromDescriptor(*files, file->get(), offset, hasher) == 0) result->emplace(std::move(hasher));
                return result;
            };
            auto result = co_await core::blockingCall(blocking, std::move(work));
            *hashed = std::move(*result);
        };
        // A stream from the start hashes no prefix, so it needs neither pause nor keep-alive.
        if (offset == 0) {
            co_await body();
        } else {
            co_await withHashingKeepalive(id, epoch, std::move(body));
        }
    }
    // The peer's answer is asked for before the ownership, because it says why the transfer ended;
    // a lost run only yields Interrupted.
    if (auto early = takeEarlyReply(id)) co_return *early;
    if (!owns(id, run)) co_return interrupted();
    // Empty when the rewind or a read failed, or when the file is now shorter than the offset to
    // resume from.
    if (!*hashed) co_return failedWith(Failure::notResumable());
    core::Sha256 hasher = std::move(**hashed);

    const std::size_t chunkBytes = RemoteFileTransferLimits::chunkBytes;
    std::uint64_t position = offset;
    // With offset equal to size, as for an empty file, no chunk is sent and the Eof follows at
    // once.
    while (position < size) {
        if (auto early = takeEarlyReply(id)) co_return *early;
        if (!owns(id, run)) co_return interrupted();
        // Several chunks per hop to the blocking pool; the strand only frames and sends them.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - position, chunkBytes * kChunksPerRead));
        auto read = [file, want, files = &files_]() {
            auto bytes = std::make_shared<std::vector<std::uint8_t>>(want);
            std::size_t got = 0;
            // One read may return less than asked, so it is repeated until the batch is full. End
            // of file and a read error both leave a short batch, which the loop below detects.
            while (got < want) {
                const ssize_t n = files->read(file->get(), std::span(bytes->data() + got, want - got));
                if (n == -EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes->resize(got);
            return bytes;
        };
        const auto batch = co_await core::blockingCall(blocking_, std::move(read));
        // If chunks were 100 bytes and `want` 250, the pieces would be 100, 100 and 50. A batch of
        // only 180 bytes sends the first piece and fails at the second, since 180 is less than
        // 200.
        for (std::size_t at = 0; at < want; at += chunkBytes) {
            if (at > 0) {
                if (auto early = takeEarlyReply(id)) co_return *early;
                if (!owns(id, run)) co_return interrupted();
            }
            const std::size_t length = std::min(chunkBytes, want - at);
            // The whole chunks read before the file shrank or failed still go.
            if (batch->size() < at + length) co_return failedWith(Failure::notResumable());
            const std::span<const std::uint8_t> piece(batch->data() + at, length);
            // Must follow the order of the file, right after the prefix, or the digest in the Eof
            // would not match.
            hasher.update(piece);
            Frame frame;
            try {
                frame = RemoteFileFrameCodec::encodeChunk(id, position, piece);  // the payload's one copy
            } catch (...) {
                co_return failedWith(Failure::protocolError());
            }
            // The run goes along so that sendFrame can give up if ownership changes during a
            // backpressure pause.
            if (co_await sendFrame(std::move(frame), epoch, Run{id, run}) == SendOutcome::dropped) {
                if (auto early = takeEarlyReply(id)) co_return *early;
                co_return interrupted();
            }
            // Moves on only after the frame was sent. The progress reported is the position in the
            // file, so a resumed stream counts the prefix as well.
            position += piece.size();
            if (auto early = takeEarlyReply(id)) co_return *early;
            if (!owns(id, run)) co_return interrupted();
            if (progress) progress(position);
        }
    }

    Frame end;
    try {
        end = RemoteFileFrameCodec::encode(M{M::Eof{id, core::hexEncode(hasher.finish())}});
    } catch (...) {
        co_return interrupted();
    }
    // Sent without a run, so only the link and its epoch are checked. The outcome Sent says that
    // the frames went out, not that the peer has accepted the file.
    if (co_await sendFrame(std::move(end), epoch, std::nullopt) == SendOutcome::dropped) co_return interrupted();
    co_return Outcome{Outcome::Sent{}};
}

}  // namespace lumorra::protocol
