#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "LumorraRemoteWebRTC/testing/rtc/LoopbackUdpCable.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace lumorra::webrtc::testing {

// Two NativeDataChannelEngines on webrtcbin in one process, ICE on 127.0.0.1 over UDP, with each side's
// candidates passed to the other as they are gathered (the answerer gets some before its remote
// description). The offerer makes the channels. Everything runs on the pair's own thread pool; the
// destructor closes both engines and joins it.
class DataChannelEnginePair {
public:
    enum class Side { offerer = 0, answerer = 1 };
    static constexpr std::chrono::milliseconds kDefaultBound{60'000};

    struct Received {
        std::uint64_t bytes = 0;
        std::uint64_t messages = 0;
        // Every byte matched the pattern `sendPattern` sends, in order.
        bool intact = true;
    };

    // Both engines take `options`, with journals in <folder>/offerer and <folder>/answerer; an empty folder
    // is a fresh one under the system's temporary directory, removed at the end. With a cable, each side
    // reaches the other only through it (the candidates and descriptions passed on name its stand-ins).
    explicit DataChannelEnginePair(DataChannelEngineOptions options, std::filesystem::path folder = {},
                                   std::shared_ptr<LoopbackUdpCable> cable = nullptr);
    ~DataChannelEnginePair();
    DataChannelEnginePair(const DataChannelEnginePair&) = delete;
    DataChannelEnginePair& operator=(const DataChannelEnginePair&) = delete;

    // Configures both, makes `labels` on the offerer and runs offer and answer; true once every label is
    // open on both sides within `bound`, otherwise false with `lastError()` saying why.
    bool connect(const std::vector<std::string>& labels, std::chrono::milliseconds bound = kDefaultBound);
    std::string lastError() const;
    // Restarts ICE from the offerer: a new offer and answer, with candidates passed on as gathered.
    bool restartIce(std::chrono::milliseconds bound = kDefaultBound);

    const std::shared_ptr<NativeDataChannelEngine>& engine(Side side) const;
    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Runs `op` on the pair's pool and waits for it; its error is rethrown, a wait past `bound` is a
    // std::runtime_error.
    template <class T>
    T run(core::asio::awaitable<T> op, std::chrono::milliseconds bound = kDefaultBound) {
        auto future = boost::asio::co_spawn(pool_, std::move(op), boost::asio::use_future);
        if (future.wait_for(bound) != std::future_status::ready) throw std::runtime_error("the operation hung");
        return future.get();
    }

    // Sends the next `total` bytes of the pair's pattern from `from` on `label` (one sender per label at a
    // time) in messages of `messageBytes`. When back-pressure refuses one, waits for the channel's
    // bufferedAmountLow (at most 20 ms) and tries again. Answers how many times it waited.
    std::uint64_t sendPattern(Side from, const std::string& label, std::uint64_t total, std::size_t messageBytes);
    // What arrived at `at` on `label`.
    Received received(Side at, const std::string& label) const;
    bool waitForBytes(Side at, const std::string& label, std::uint64_t bytes,
                      std::chrono::milliseconds bound = kDefaultBound) const;
    // From now on, every message `side` receives on `label` goes back to the sender on the same label.
    void echo(Side side, const std::string& label);
    // Every event of the side but messages, in order.
    std::vector<DataChannelEngineEvent> events(Side side) const;

private:
    struct Shared;

    // A description as the other side gets it.
    protocol::RemoteSessionDescription passed(protocol::RemoteSessionDescription description) const;

    boost::asio::thread_pool pool_{2};
    std::filesystem::path folder_;
    bool ownsFolder_ = false;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<NativeDataChannelEngine> engines_[2];
};

}  // namespace lumorra::webrtc::testing
