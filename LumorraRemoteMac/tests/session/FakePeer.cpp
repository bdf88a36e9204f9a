#include "tests/session/FakePeer.h"

namespace lumorra::host::testing {

core::asio::awaitable<void> FakePeer::sendHostMessage(protocol::RemoteHostMessage message) {
    std::exception_ptr failure;
    {
        std::scoped_lock hold(lock_);
        failure = hostMessageFailure_;
        if (!failure) hostMessages_.push_back(std::move(message));
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
}

core::asio::awaitable<void> FakePeer::sendClipboard(std::vector<std::uint8_t> frame) {
    std::scoped_lock hold(lock_);
    clipboardFrames_.push_back(std::move(frame));
    co_return;
}

core::asio::awaitable<void> FakePeer::close() {
    std::scoped_lock hold(lock_);
    ++closes_;
    co_return;
}

}  // namespace lumorra::host::testing
