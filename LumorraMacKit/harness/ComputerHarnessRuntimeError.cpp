#include "LumorraMacKit/harness/ComputerHarnessRuntimeError.h"

namespace lumorra::mackit {

ComputerHarnessRuntimeError::ComputerHarnessRuntimeError(int code, std::string text)
    : core::Error(domain, text), code_(code), text_(std::move(text)) {}

ComputerHarnessRuntimeError ComputerHarnessRuntimeError::selfCheckFailure() {
    return {selfCheckFailed, "Computer runtime self-check failed; the existing launcher was kept."};
}

ComputerHarnessRuntimeError ComputerHarnessRuntimeError::incompleteRuntime() {
    return {incomplete, "Computer runtime is incomplete; the existing launcher was kept."};
}

ComputerHarnessRuntimeError ComputerHarnessRuntimeError::missingBundledRuntime() {
    return {bundleMismatch, "The installed Lumorra application must include its matching computer runtime."};
}

ComputerHarnessRuntimeError ComputerHarnessRuntimeError::notInstallable() {
    return {bundleMismatch,
            "Move Lumorra to Applications to start the computer runtime; the existing launcher was kept."};
}

ComputerHarnessRuntimeError ComputerHarnessRuntimeError::credentialMissing() {
    return {credentialUnavailable, "Computer runtime credential is unavailable; the existing launcher was kept."};
}

ComputerHarnessRuntimeError ComputerHarnessRuntimeError::launchRefused() {
    return {launchNotPermitted, "Lumorra cannot start the computer runtime yet; the existing launcher was kept."};
}

std::string ComputerHarnessRuntimeError::description() const {
    return std::string(domain) + " " + std::to_string(code_) + ": " + text_;
}

}  // namespace lumorra::mackit
