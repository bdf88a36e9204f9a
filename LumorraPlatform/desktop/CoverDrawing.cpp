/*
 * Builds a drawing from parts by appending another drawing's items, moved by an offset.
 */
#include "LumorraPlatform/desktop/CoverDrawing.h"

namespace lumorra::platform {

void CoverDrawing::place(const CoverDrawing& part, double dx, double dy) {
    // Items are copied, so `part` stays unmoved. It must be a different drawing, because appending
    // to the list being walked would invalidate the loop.
    for (Item item : part.items) {
        if (auto* text = std::get_if<CoverText>(&item)) {
            text->x += dx;
            text->y += dy;
        } else if (auto* rect = std::get_if<CoverRoundedRect>(&item)) {
            rect->rect.x += dx;
            rect->rect.y += dy;
        } else if (auto* arc = std::get_if<CoverArc>(&item)) {
            arc->centerX += dx;
            arc->centerY += dy;
        }
        items.push_back(std::move(item));
    }
}

}  // namespace lumorra::platform
