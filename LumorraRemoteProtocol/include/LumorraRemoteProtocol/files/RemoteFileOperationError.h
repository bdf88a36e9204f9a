#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include <string>
#include <vector>

namespace lumorra::protocol {

// An operation on several items that failed for some of them: the first failure's code and the names
// (last path components) of every item that failed, in request order. code() is the reason's text.
class RemoteFileOperationError : public core::Error {
public:
    RemoteFileOperationError(RemoteFileTransferFailure reason, std::vector<std::string> failedNames);

    const RemoteFileTransferFailure& reason() const noexcept { return reason_; }
    const std::vector<std::string>& failedNames() const noexcept { return failedNames_; }

    std::string typeName() const override { return "RemoteFileOperationError"; }

    bool operator==(const RemoteFileOperationError& other) const {
        return reason_ == other.reason_ && failedNames_ == other.failedNames_;
    }

private:
    RemoteFileTransferFailure reason_;
    std::vector<std::string> failedNames_;
};

}  // namespace lumorra::protocol
