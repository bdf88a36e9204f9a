/*
 * Tells the observer about new settings only if they differ from current_, which is updated first.
 */
#include "LumorraPlatform/testing/desktop/FakeTrayDesktop.h"

namespace lumorra::testing {

void FakeTrayDesktop::change(const platform::TrayDesktopSettings& settings) {
    if (settings == current_) return;
    current_ = settings;
    if (observer_) observer_(current_);
}

}  // namespace lumorra::testing
