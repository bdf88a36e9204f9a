#pragma once

#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/input/SecureInputProbe.h"
#include "dictation/DictationCapability.h"
#include "dictation/MacDictationAX.h"
#include "dictation/MacDictationKeys.h"
#include "dictation/MacDictationPasteboard.h"
#include "dictation/MacDictationReceipt.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The field that had the keyboard focus when a take's text was asked for, and the only place that text may
// go: writes are refused once the frontmost program, its focused element, secure input or the take changed.
// Main context only.
class MacDictationExternalTarget {
public:
    // Must outlive every target and insertion made over them.
    struct Services {
        const platform::RunningApplications& applications;
        platform::Accessibility& accessibility;
        platform::SecureInputProbe& secureInput;
        const platform::HostPermissions& permissions;
        const MacDictationAX& ax;
        std::shared_ptr<MacDictationPasteboard> pasteboard;
        const MacDictationKeys& keys;
    };

    // What resolution saw; fixed from then on (the element is never looked up again).
    struct Captured {
        std::int32_t pid = 0;
        std::optional<platform::AccessibilityElement> element;
        std::optional<std::string> bundleId;
        std::optional<std::string> bundlePath;
    };

    static constexpr std::string_view electronFramework = "Contents/Frameworks/Electron Framework.framework";

    MacDictationExternalTarget() = delete;

    // The frontmost program and its focused element (none is allowed); fails "dictation_targetChanged" when no
    // program is in front.
    static DictationCapability::ExternalTarget resolve(const Services& services);

    static core::asio::awaitable<DictationCapability::Insertion> insert(Services services, Captured captured,
                                                                         std::string text,
                                                                         std::function<bool()> isCurrent);
    // Puts `original` in place of a verified insertion that nobody touched since.
    static bool revert(const Services& services, const Captured& captured, const MacDictationReceipt& receipt,
                       const std::optional<std::string>& snapshot, const std::string& original);
    // The term the user corrected in a verified insertion, when the focus is still there.
    static std::optional<std::string> learn(const Services& services, const Captured& captured,
                                            const MacDictationReceipt& receipt);

private:
    static core::asio::awaitable<DictationCapability::Insertion> insertChecked(Services services, Captured captured,
                                                                                std::string text,
                                                                                std::function<bool()> isCurrent);
    // Still the captured program and element.
    static bool sameTarget(const Services& services, const Captured& captured);
    static bool isElectron(const Captured& captured);
};

}  // namespace lumorra::mackit
