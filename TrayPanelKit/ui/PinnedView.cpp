/*
 * Gives each subview the view's whole bounds, and takes its fitting size from the first subview
 * alone.
 */
#include "TrayPanelKit/ui/PinnedView.h"

namespace lumorra::tray::ui {

Size PinnedView::fittingSize() const {
    if (subviews().empty()) return View::fittingSize();
    return subviews().front()->fittingSize();
}

void PinnedView::layout() {
    for (const auto& view : subviews()) view->setFrame(bounds());
}

}  // namespace lumorra::tray::ui
