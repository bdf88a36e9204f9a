#pragma once

#include "TrayPanelKit/ui/View.h"

namespace lumorra::tray::ui {

// A view whose subviews are pinned to its four edges: each fills its bounds, and it fits what its first
// subview fits (its own frame's size without one).
class PinnedView : public View {
public:
    using View::View;

    Size fittingSize() const override;
    void layout() override;
};

}  // namespace lumorra::tray::ui
