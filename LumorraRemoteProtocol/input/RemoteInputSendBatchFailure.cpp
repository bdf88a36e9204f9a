/*
 * Reports a batch that stopped part way: it holds the number of events sent before the failure and
 * the original exception, whose code and text it takes over where it can.
 */
#include "LumorraRemoteProtocol/input/RemoteInputSendBatchFailure.h"

#include <string>
#include <utility>

namespace lumorra::protocol {

namespace {

// Rethrowing is how the content of an exception_ptr is reached. A null pointer, or an exception of
// a foreign type, ends in the general code with an empty detail.
std::pair<std::string, std::string> codeAndDetail(const std::exception_ptr& underlying) {
    try {
        if (underlying) std::rethrow_exception(underlying);
    } catch (const core::Error& e) {
        return {e.code(), e.what()};
    } catch (const std::exception& e) {
        return {"input_send_failed", e.what()};
    } catch (...) {
    }
    return {"input_send_failed", {}};
}

}  // namespace

// The pointer is passed on as a copy, not moved, because codeAndDetail reads it in the same
// argument list, whose evaluation order is not fixed.
RemoteInputSendBatchFailure::RemoteInputSendBatchFailure(std::size_t sentCount, std::exception_ptr underlying)
    : RemoteInputSendBatchFailure(sentCount, underlying, codeAndDetail(underlying).first,
                                  codeAndDetail(underlying).second) {}

RemoteInputSendBatchFailure::RemoteInputSendBatchFailure(std::size_t sentCount, std::exception_ptr underlying,
                                                         const std::string& code, const std::string& detail)
    : core::Error(code, "after " + std::to_string(sentCount) + " sent: " + detail),
      sentCount_(sentCount),
      underlying_(std::move(underlying)) {}

}  // namespace lumorra::protocol
