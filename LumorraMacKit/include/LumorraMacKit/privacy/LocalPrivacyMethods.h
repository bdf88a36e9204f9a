#pragma once

#include "LumorraMacKit/privacy/NativeLocalPrivacyBackend.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <memory>

namespace lumorra::mackit {

// The UI shell's door to local privacy mode: "localPrivacy.status", "localPrivacy.install",
// "localPrivacy.enter", "localPrivacy.setLanguage" and "localPrivacy.setPreferences", each answering
// the status object, and the event "localPrivacy.changed" carrying it.
class LocalPrivacyMethods {
public:
    static constexpr std::string_view changedEvent = "localPrivacy.changed";
    static constexpr std::string_view skipConfirmKey = "lumorra.localPrivacy.skipConfirm";

    // Each table keeps its own installed flag: its first successful install is the only one that
    // reaches the backend.
    static NativeMethodTable handlers(std::shared_ptr<NativeLocalPrivacyBackend> backend);
};

}  // namespace lumorra::mackit
