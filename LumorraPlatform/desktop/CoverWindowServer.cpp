/*
 * Gives cover windows a plain text form: a drawing is reduced to its texts, a text's width is
 * estimated and an animation takes effect at once.
 */
#include "LumorraPlatform/desktop/CoverWindowServer.h"

namespace lumorra::platform {

namespace {

std::string textsOf(const CoverDrawing& drawing) {
    std::string joined;
    for (const auto& item : drawing.items) {
        const auto* text = std::get_if<CoverText>(&item);
        // Shapes are dropped; the texts keep their order.
        if (!text) continue;
        if (!joined.empty()) joined += ' ';
        joined += text->text;
    }
    return joined;
}

}  // namespace

double CoverWindowServer::textWidth(const std::string& text, double size, int) {
    std::size_t characters = 0;
    // Skips UTF-8 continuation bytes, so "é" counts once and at size 20 is 0.55 * 20 = 11 wide.
    for (const unsigned char c : text) characters += (c & 0xC0) != 0x80 ? 1 : 0;
    return 0.55 * size * static_cast<double>(characters);
}

std::optional<CoverWindowServer::View> CoverWindowServer::addDrawingView(Panel panel, const CoverDrawing& drawing) {
    return addTextView(panel, textsOf(drawing), std::nullopt);
}

void CoverWindowServer::setDrawing(View view, const CoverDrawing& drawing) { setText(view, textsOf(drawing)); }

void CoverWindowServer::animate(double, const std::function<void()>& changes, std::function<void()> completed) {
    // The duration is ignored: both callbacks run before animate returns, changes first.
    if (changes) changes();
    if (completed) completed();
}

}  // namespace lumorra::platform
