#include "LumorraRemoteMac/privacy/HostPrivacyOverlayDrawing.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace {

using platform::CoverArc;
using platform::CoverColor;
using platform::CoverDrawing;
using platform::CoverRoundedRect;
using platform::CoverText;
using Style = HostPrivacyKeycapsView::Style;

constexpr double lineFactor = 1.2;
// The platform's accent, label and control colours in their light appearance.
constexpr CoverColor accent{0.0, 0.478, 1.0, 1};
constexpr CoverColor label = CoverColor::white(0, 0.85);
constexpr CoverColor secondaryLabel = CoverColor::white(0, 0.5);
constexpr CoverColor controlBackground = CoverColor::white(1);

CoverDrawing text(std::string content, double size, int weight, CoverColor color, const HostPrivacyOverlayDrawing::Measure& measure) {
    CoverDrawing line;
    line.width = measure(content, size, weight);
    line.height = lineFactor * size;
    line.items.emplace_back(CoverText{0, 0, std::move(content), size, weight, color});
    return line;
}

// Parts stacked top to bottom, each centred across the widest.
CoverDrawing column(const std::vector<CoverDrawing>& parts, double spacing, double padding) {
    CoverDrawing out;
    double width = 0, height = 0;
    for (const auto& part : parts) width = std::max(width, part.width);
    double y = padding;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) y += spacing;
        out.place(parts[i], padding + (width - parts[i].width) / 2, y);
        y += parts[i].height;
    }
    for (const auto& part : parts) height += part.height;
    out.width = width + 2 * padding;
    out.height = height + spacing * static_cast<double>(parts.empty() ? 0 : parts.size() - 1) + 2 * padding;
    return out;
}

// Parts side by side, each centred down the tallest.
CoverDrawing row(const std::vector<CoverDrawing>& parts, double spacing) {
    CoverDrawing out;
    for (const auto& part : parts) out.height = std::max(out.height, part.height);
    double x = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) x += spacing;
        out.place(parts[i], x, (out.height - parts[i].height) / 2);
        x += parts[i].width;
    }
    out.width = x;
    return out;
}

CoverDrawing cap(const HostPrivacyKeycapsView::Cap& cap, Style style, double s, const HostPrivacyOverlayDrawing::Measure& measure) {
    const bool dark = style == Style::dark;
    const CoverColor ink = dark ? (cap.pressed ? CoverColor::white(0) : CoverColor::white(1))
                                : (cap.pressed ? CoverColor::white(1) : label);
    std::vector<CoverDrawing> lines{text(cap.symbol, cap.glyphSize, HostPrivacyOverlayDrawing::medium, ink, measure)};
    if (cap.word) {
        CoverColor faded = ink;
        faded.alpha *= 0.75;
        lines.push_back(text(*cap.word, cap.wordSize, HostPrivacyOverlayDrawing::medium, faded, measure));
    }
    const CoverDrawing content = column(lines, 0.02 * s, 0);
    const double faceWidth = std::max(cap.minimumSide, content.width) + 2 * cap.horizontalPadding;
    const double faceHeight = std::max(cap.minimumSide, content.height);
    const double top = cap.sink;  // a pressed cap sits on its base

    CoverDrawing out;
    out.width = faceWidth;
    out.height = faceHeight + cap.bottomPadding;
    const CoverColor base = dark ? CoverColor::white(0.32) : CoverColor::white(0, 0.16);
    out.items.emplace_back(CoverRoundedRect{{0, top + cap.ledge, faceWidth, faceHeight}, cap.cornerRadius, base, std::nullopt, 0});
    const CoverColor face = dark ? (cap.pressed ? CoverColor::white(1) : CoverColor::white(0.09))
                                 : (cap.pressed ? accent : controlBackground);
    const CoverColor rim = dark ? CoverColor::white(1, cap.pressed ? 1 : 0.7) : (cap.pressed ? accent : CoverColor::white(0, 0.18));
    out.items.emplace_back(CoverRoundedRect{{0, top, faceWidth, faceHeight}, cap.cornerRadius, face, rim, dark ? 1.5 : 1});
    out.place(content, (faceWidth - content.width) / 2, top + (faceHeight - content.height) / 2);
    return out;
}

}  // namespace

CoverDrawing HostPrivacyOverlayDrawing::keycaps(const HostPrivacyKeycapsView& view, const Measure& measure) {
    const auto layout = view.layout();
    const CoverColor plusColour = view.style == Style::dark ? CoverColor::white(1, 0.5) : secondaryLabel;
    std::vector<CoverDrawing> parts;
    for (const auto& laid : layout.caps) {
        if (!parts.empty()) parts.push_back(text("+", layout.separatorSize, light, plusColour, measure));
        parts.push_back(cap(laid, view.style, view.size, measure));
    }
    return row(parts, layout.spacing);
}

CoverDrawing HostPrivacyOverlayDrawing::intro(const HostLocalPrivacyIntroView& view, core::WallPoint now, const Measure& measure) {
    const auto layout = view.layout(now);
    const double side = layout.ringSide, radius = (side - layout.ringLineWidth) / 2;
    CoverDrawing ring;
    ring.width = ring.height = side;
    ring.items.emplace_back(CoverArc{side / 2, side / 2, radius, 0, 360, layout.ringLineWidth,
                                     CoverColor::white(1, layout.ringTrackOpacity), false});
    if (layout.arcFraction > 0)
        ring.items.emplace_back(CoverArc{side / 2, side / 2, radius, 0, 360 * layout.arcFraction, layout.ringLineWidth,
                                         CoverColor::white(1), true});
    const auto number = text(std::to_string(layout.number), layout.numberSize, semibold, CoverColor::white(1), measure);
    ring.place(number, (side - number.width) / 2, (side - number.height) / 2);

    return column({keycaps(layout.keycaps, measure),
                   text(layout.pressKeys, layout.pressKeysSize, medium, CoverColor::white(1), measure), ring,
                   text(layout.countdown, layout.countdownSize, regular, CoverColor::white(1, 0.55), measure)},
                  layout.spacing, layout.padding);
}

CoverDrawing HostPrivacyOverlayDrawing::lockedNotice(const HostLocalPrivacyLockedNoticeView& view, const Measure& measure) {
    const auto layout = view.layout();
    // The closed padlock, drawn: a body under a shackle, one symbol size high.
    const double s = layout.symbolSize;
    CoverDrawing lock;
    lock.width = 0.8 * s;
    lock.height = s;
    const double stroke = 0.12 * s;
    lock.items.emplace_back(CoverArc{0.4 * s, 0.4 * s, 0.25 * s, -90, 180, stroke, CoverColor::white(1), false});
    lock.items.emplace_back(CoverRoundedRect{{0, 0.4 * s, 0.8 * s, 0.6 * s}, 0.1 * s, CoverColor::white(1), std::nullopt, 0});
    return column({lock, text(view.title, layout.titleSize, medium, CoverColor::white(1), measure),
                   text(view.detail, layout.detailSize, regular, CoverColor::white(1, layout.detailOpacity), measure)},
                  layout.spacing, layout.padding);
}

}  // namespace lumorra::host
