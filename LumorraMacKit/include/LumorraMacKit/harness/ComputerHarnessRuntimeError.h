#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::mackit {

// A failure of the computer runtime's installation or launch: an integer code and an English text.
class ComputerHarnessRuntimeError : public core::Error {
public:
    static constexpr const char* domain = "LumorraComputerRuntime";
    static constexpr int selfCheckFailed = 1;
    static constexpr int incomplete = 2;
    static constexpr int bundleMismatch = 3;
    // The local token store could not rotate; the running launcher is left as it is.
    static constexpr int credentialUnavailable = 4;
    static constexpr int launchNotPermitted = 6;

    ComputerHarnessRuntimeError(int code, std::string text);

    // The failures of a preparation, each with its user-facing text.
    static ComputerHarnessRuntimeError selfCheckFailure();
    static ComputerHarnessRuntimeError incompleteRuntime();
    static ComputerHarnessRuntimeError missingBundledRuntime();
    static ComputerHarnessRuntimeError notInstallable();
    static ComputerHarnessRuntimeError credentialMissing();
    static ComputerHarnessRuntimeError launchRefused();

    int runtimeCode() const noexcept { return code_; }
    const std::string& text() const noexcept { return text_; }

    std::string typeName() const override { return "ComputerHarnessRuntimeError"; }
    std::string description() const override;

private:
    int code_;
    std::string text_;
};

}  // namespace lumorra::mackit
