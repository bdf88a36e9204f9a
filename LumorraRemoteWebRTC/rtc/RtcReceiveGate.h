#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumorra::webrtc::rtc {

// Counts the bytes a data channel delivered and its reader has not yet released, and holds the thread that
// reads the channel while they would pass the bound, so the transport's window fills and pushes back to the
// sender. A message larger than the bound still passes once nothing else is held. Without a bound (0) it
// counts and holds nothing. Closing releases every held reader for good.
class RtcReceiveGate {
public:
    void setBound(std::uint64_t bytes);
    // Waits while `bytes` more would pass the bound, then counts them. False once closed: drop the message.
    bool enter(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    void close();
    std::uint64_t held() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t bound_ = 0;
    std::uint64_t held_ = 0;
    bool closed_ = false;
};

}  // namespace lumorra::webrtc::rtc
