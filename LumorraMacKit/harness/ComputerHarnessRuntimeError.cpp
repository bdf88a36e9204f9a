#include "LumorraMacKit/harness/ComputerHarnessRuntimeError.h"

namespace lumorra::mackit {

ComputerHarnessRuntimeError::ComputerHarnessRuntimeError(int code, std::string text)
    : core::Error(domain, text), code_(code), text_(std::move(text)) {}

std::string ComputerHarnessRuntimeError::description() const {
    return std::string(domain) + " " + std::to_string(code_) + ": " + text_;
}

}  // namespace lumorra::mackit
