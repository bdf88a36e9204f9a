#pragma once

#include "LumorraMacKit/server/NativeMethodTable.h"
#include "dictation/DictationCapability.h"

#include <memory>

namespace lumorra::mackit {

// The ten "dictation.*" methods over one capability.
class DictationMethods {
public:
    DictationMethods() = delete;

    // Every entry uses `capability`; with none, the process-wide one, made at its first use over the
    // system backend and the standard defaults. Building the table makes nothing.
    static NativeMethodTable handlers(std::shared_ptr<DictationCapability> capability = nullptr);

    // The process-wide capability; main context only.
    static std::shared_ptr<DictationCapability>& live();
    // At the end of the server's input: shuts the process-wide capability down, if one was made, and drops it.
    static void shutdownLive();
};

}  // namespace lumorra::mackit
