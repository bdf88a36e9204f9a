#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraMacKit/update/LegacyUpdateAcceptance.h"
#include "LumorraMacKit/update/MacAppUpdateRuntimeReadiness.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace lumorra::mackit {

// "update.verifyPackage" (the acceptance verdict of an absolute package path) and
// "update.runtimeReady" (a bare bool).
class UpdateMethods {
public:
    struct Dependencies {
        core::asio::any_io_executor blocking;  // where the blocking check runs
        std::shared_ptr<const platform::CodeSignatureCheck> signatures;
        std::filesystem::path temporaryRoot;
        std::function<MacAppUpdateRuntimeReadiness::Inputs()> readiness;
    };

    static NativeMethodTable handlers(Dependencies dependencies);
    // The system's signature check, the platform's temporary root and this process's readiness inputs.
    static NativeMethodTable handlers(core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
