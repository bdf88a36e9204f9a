#include "LumorraCore/async/AsyncError.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace lumorra::core {

std::exception_ptr cancellationError() {
    return std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
}

bool isCancellation(const std::exception& error) {
    const auto* system = dynamic_cast<const boost::system::system_error*>(&error);
    return system != nullptr && system->code() == boost::asio::error::operation_aborted;
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isCancellation(e);
    } catch (...) {
        return false;
    }
}

}  // namespace lumorra::core
