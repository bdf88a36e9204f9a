#include "LumorraRemoteMac/agent/HostAgentVisualProbe.h"

#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/media/TextRecognizer.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteAgentEngine;

namespace {

bool has(const std::vector<RemoteAgentEngine>& candidates, RemoteAgentEngine engine) {
    return std::find(candidates.begin(), candidates.end(), engine) != candidates.end();
}

// False when the wait was cancelled.
asio::awaitable<bool> waitFor(core::Clock& clock, core::Duration duration) {
    try {
        co_await core::Timer(clock).wait(duration);
    } catch (const boost::system::system_error&) {
        co_return false;
    }
    co_return true;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

bool containsAll(const icu::UnicodeString& text, std::initializer_list<std::string_view> parts) {
    return std::all_of(parts.begin(), parts.end(), [&](std::string_view part) { return text.indexOf(unicode(part)) >= 0; });
}

icu::UnicodeString withoutWhitespace(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (!u_isUWhiteSpace(c)) out.append(c);
        i = text.moveIndex32(i, 1);
    }
    return out;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    std::int32_t begin = 0;
    std::int32_t end = text.length();
    while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const std::int32_t last = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(last))) break;
        end = last;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

// grok's version line: "grok 1.2.3 (model) · mode", with a middle dot or a bullet.
bool isGrokVersionLine(const icu::UnicodeString& line) {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString expression(u"^grok [0-9]+(\\.[0-9]+)* \\([a-z]+\\) [\u00B7\u2022] [a-z][a-z-]*$");
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(expression, 0, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    if (!pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(line, status));
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

double centre(const platform::NormalizedRect& box) { return box.y + box.height / 2; }

}  // namespace

HostAgentVisualProbe::Spacing& HostAgentVisualProbe::processWide() {
    static Spacing spacing;
    return spacing;
}

HostAgentVisualProbe::HostAgentVisualProbe(std::shared_ptr<platform::TextRecognizer> recognizer, core::Clock& clock,
                                           Spacing& spacing)
    : recognizer_(std::move(recognizer)), clock_(clock), spacing_(spacing) {}

asio::awaitable<std::optional<RemoteAgentEngine>> HostAgentVisualProbe::read(
    std::shared_ptr<HostAgentFrameMailbox> frames, std::string displayId, HostRect pane,
    std::vector<RemoteAgentEngine> candidates) const {
    if (!has(candidates, RemoteAgentEngine::claude) && !has(candidates, RemoteAgentEngine::grok)) co_return std::nullopt;
    if (co_await core::isCancelled()) co_return std::nullopt;

    std::optional<core::ContinuousPoint> lastStarted;
    {
        std::scoped_lock hold(spacing_.lock);
        lastStarted = spacing_.lastStarted;
    }
    if (lastStarted) {
        const core::Duration remaining = *lastStarted + minimumSpacing - clock_.continuous();
        if (remaining > toleratedWait) co_return std::nullopt;
        if (remaining > core::Duration::zero() && !co_await waitFor(clock_, remaining)) co_return std::nullopt;
    }

    const core::ContinuousPoint start = clock_.continuous();
    {
        std::scoped_lock hold(spacing_.lock);
        spacing_.lastStarted = start;
    }
    frames->request(std::move(displayId));
    if (!co_await waitFor(clock_, settleDelay)) {
        frames->clear();
        co_return std::nullopt;
    }

    // From the take on, every way out clears the mailbox and lets the frame go.
    struct Release {
        HostAgentFrameMailbox& frames;
        std::optional<HostCapturedFrame> frame;
        ~Release() {
            frames.clear();
            frame.reset();
        }
    } taken{*frames, frames->take()};
    if (!taken.frame || !taken.frame->pixelBuffer) co_return std::nullopt;
    if (co_await core::isCancelled()) co_return std::nullopt;

    platform::PixelBuffer& buffer = *taken.frame->pixelBuffer;
    const std::optional<PixelRect> crop = cropRect(pane, taken.frame->display, buffer.width(), buffer.height());
    if (!crop) co_return std::nullopt;
    const std::optional<platform::BgraImage> image = stripImage(buffer, *crop);
    if (!image) co_return std::nullopt;

    if (co_await core::isCancelled()) co_return std::nullopt;
    const std::optional<RemoteAgentEngine> result = recognize(*image, candidates);
    if (co_await core::isCancelled()) co_return std::nullopt;
    if (clock_.continuous() - start > readBudget) co_return std::nullopt;
    co_return result;
}

std::optional<HostAgentVisualProbe::PixelRect> HostAgentVisualProbe::cropRect(const HostRect& pane,
                                                                             const HostDisplayGeometry& display,
                                                                             std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return std::nullopt;
    const HostRect& f = display.framePoints;
    if (!(f.width > 0 && f.height > 0 && pane.width > 0 && pane.height > 0)) return std::nullopt;
    if (pane.x < f.x || pane.y < f.y || pane.x + pane.width > f.x + f.width || pane.y + pane.height > f.y + f.height) {
        return std::nullopt;
    }
    const double sx = static_cast<double>(width) / f.width;
    const double sy = static_cast<double>(height) / f.height;
    // Measured from the display's bottom edge to the pane's, so in bottom-left image space this is the
    // bottom of the pane.
    const double x = sx * (pane.x - f.x);
    const double y = sy * ((f.y + f.height) - (pane.y + pane.height));
    const double w = sx * pane.width;
    const double h = sy * std::min(stripShare * pane.height, stripHeightLimit);
    const double left = std::floor(x);
    const double bottom = std::floor(y);
    return PixelRect{static_cast<std::int64_t>(left), static_cast<std::int64_t>(bottom),
                     static_cast<std::int64_t>(std::ceil(x + w) - left),
                     static_cast<std::int64_t>(std::ceil(y + h) - bottom)};
}

double HostAgentVisualProbe::scaleFor(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return 1;
    return std::min({1.0, imageWidthLimit / static_cast<double>(width), imageHeightLimit / static_cast<double>(height)});
}

std::optional<platform::BgraImage> HostAgentVisualProbe::stripImage(platform::PixelBuffer& buffer,
                                                                  const PixelRect& crop) {
    if (buffer.format() != platform::PixelFormat::bgra) return std::nullopt;
    // The part of the strip on the buffer, turned into rows from the top.
    const std::int64_t left = std::max<std::int64_t>(crop.x, 0);
    const std::int64_t right = std::min(crop.x + crop.width, buffer.width());
    const std::int64_t bottom = std::max<std::int64_t>(crop.y, 0);
    const std::int64_t top = std::min(crop.y + crop.height, buffer.height());
    if (right <= left || top <= bottom) return std::nullopt;
    const std::int64_t width = right - left;
    const std::int64_t height = top - bottom;
    const std::int64_t firstRow = buffer.height() - top;

    const double scale = scaleFor(width, height);
    platform::BgraImage image;
    image.width = std::max<std::int64_t>(1, std::llround(static_cast<double>(width) * scale));
    image.height = std::max<std::int64_t>(1, std::llround(static_cast<double>(height) * scale));
    image.pixels.resize(static_cast<std::size_t>(image.width * image.height * 4));

    const platform::PixelBufferLock lock(buffer, platform::PixelBufferLockMode::readOnly);
    if (!lock.locked()) return std::nullopt;
    const std::uint8_t* base = buffer.baseAddress(0);
    const std::size_t stride = buffer.bytesPerRow(0);
    if (!base) return std::nullopt;
    const auto source = [&](std::int64_t row, std::int64_t column) {
        return base + static_cast<std::size_t>(firstRow + row) * stride + static_cast<std::size_t>(left + column) * 4;
    };
    // Each target pixel is the mean of the source pixels it covers (a box filter; only ever downwards).
    for (std::int64_t ty = 0; ty < image.height; ++ty) {
        const std::int64_t y0 = ty * height / image.height;
        const std::int64_t y1 = std::max(y0 + 1, (ty + 1) * height / image.height);
        for (std::int64_t tx = 0; tx < image.width; ++tx) {
            const std::int64_t x0 = tx * width / image.width;
            const std::int64_t x1 = std::max(x0 + 1, (tx + 1) * width / image.width);
            std::uint64_t sums[4] = {0, 0, 0, 0};
            for (std::int64_t sy = y0; sy < y1; ++sy) {
                for (std::int64_t sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* pixel = source(sy, sx);
                    for (int c = 0; c < 4; ++c) sums[c] += pixel[c];
                }
            }
            const auto count = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            std::uint8_t* target = image.pixels.data() + static_cast<std::size_t>((ty * image.width + tx) * 4);
            for (int c = 0; c < 4; ++c) target[c] = static_cast<std::uint8_t>((sums[c] + count / 2) / count);
        }
    }
    return image;
}

std::optional<RemoteAgentEngine> HostAgentVisualProbe::recognize(
    const platform::BgraImage& image, const std::vector<RemoteAgentEngine>& candidates) const {
    if (!recognizer_) return std::nullopt;
    const std::optional<std::vector<platform::TextObservation>> observations = recognizer_->recognize(image);
    if (!observations) return std::nullopt;

    std::vector<platform::TextObservation> lower;
    for (const platform::TextObservation& observation : *observations) {
        if (lower.size() == observationLimit) break;
        if (centre(observation.box) < textRegionTop) lower.push_back(observation);
    }
    std::stable_sort(lower.begin(), lower.end(),
                     [](const auto& a, const auto& b) { return centre(a.box) > centre(b.box); });

    std::vector<std::vector<platform::TextObservation>> grouped;
    for (const platform::TextObservation& observation : lower) {
        if (!grouped.empty()) {
            const platform::NormalizedRect& first = grouped.back().front().box;
            const double tolerance = lineTolerance * std::max(first.height, observation.box.height);
            if (std::abs(centre(observation.box) - centre(first)) < tolerance) {
                grouped.back().push_back(observation);
                continue;
            }
        }
        grouped.push_back({observation});
    }

    std::vector<std::string> lines;
    for (std::vector<platform::TextObservation>& line : grouped) {
        std::stable_sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.box.x < b.box.x; });
        std::string text;
        for (const platform::TextObservation& observation : line) {
            if (!observation.text) continue;
            if (!text.empty()) text += ' ';
            text += *observation.text;
        }
        lines.push_back(std::move(text));
    }
    return engine(lines, candidates);
}

std::optional<RemoteAgentEngine> HostAgentVisualProbe::engine(const std::vector<std::string>& lines,
                                                              const std::vector<RemoteAgentEngine>& candidates) {
    icu::UnicodeString text = lines.empty() ? icu::UnicodeString() : unicode(lines.back());
    text.toLower(icu::Locale::getRoot());
    static constexpr std::pair<std::string_view, std::string_view> repairs[] = {
        {"dypass", "bypass"},     {"pernissions", "permissions"},   {"permessions", "permissions"},
        {"ctrltt", "ctrl+t"},     {"ctrlte", "ctrl+e"},             {"+ ror adents", "+ for agents"},
        {"esc co", "esc to"},
    };
    for (const auto& [from, to] : repairs) text.findAndReplace(unicode(from), unicode(to));

    if (has(candidates, RemoteAgentEngine::claude)) {
        if (containsAll(text, {"bypass permissions", "esc to interrupt", "ctrl+t", "tasks"}) ||
            containsAll(text, {"bypass permissions on", "to cycle", "+ for agents"})) {
            return RemoteAgentEngine::claude;
        }
    }
    const icu::UnicodeString compact = withoutWhitespace(text);
    if (!has(candidates, RemoteAgentEngine::grok) || lines.size() < 2) return std::nullopt;
    if (!containsAll(compact, {"enter:expand", "ctrl+e:expandthinking", "ctrl+c:cancel", "shortcuts"})) {
        return std::nullopt;
    }
    icu::UnicodeString versionLine = trimmed(unicode(lines[lines.size() - 2]));
    versionLine.toLower(icu::Locale::getRoot());
    if (!isGrokVersionLine(versionLine)) return std::nullopt;
    return RemoteAgentEngine::grok;
}

}  // namespace lumorra::host
