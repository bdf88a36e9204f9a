#include "LumorraRemoteMac/agent/HostAgentVisualProbe.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/media/SystemTextRecognizer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using protocol::RemoteAgentEngine;

// A terminal's bottom lines, dark on light, in the system's monospaced font: the last row of text sits in
// the lower part of the picture, as in a pane's strip.
platform::BgraImage renderedLines(const std::vector<std::string>& lines) {
    constexpr int width = 1100;
    constexpr int height = 200;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 24);
    double baseline = height - 24.0 - 44.0 * static_cast<double>(lines.size() - 1);
    for (const std::string& line : lines) {
        cairo_move_to(cr, 20, baseline);
        cairo_show_text(cr, line.c_str());
        baseline += 44;
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Opaque ARGB32 in native order is BGRA bytes on a little-endian machine.
    platform::BgraImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width * height * 4));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < height; ++row) {
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(row * width * 4), data + row * stride,
                    static_cast<std::size_t>(width * 4));
    }
    cairo_surface_destroy(surface);
    return image;
}

TEST(HostAgentVisualProbeRecognitionTest, TheSystemRecogniserReadsARenderedClaudeStatusLine) {
    lumorra::testing::ManualClock clock;
    const HostAgentVisualProbe probe(std::make_shared<platform::SystemTextRecognizer>(), clock);
    const std::vector<RemoteAgentEngine> candidates{RemoteAgentEngine::claude, RemoteAgentEngine::grok};
    EXPECT_EQ(probe.recognize(renderedLines({"bypass permissions on (shift+tab to cycle) + for agents"}), candidates),
              RemoteAgentEngine::claude);
    EXPECT_FALSE(probe.recognize(renderedLines({"bypass permissions on (shift+tab to cycle) + for agents", "$ ls"}),
                                 candidates));
    EXPECT_FALSE(probe.recognize(renderedLines({"nothing of an agent here"}), candidates));
}

// The word boxes come as fractions from the bottom-left: the one line sits low and starts at the left margin.
TEST(HostAgentVisualProbeRecognitionTest, TheSystemRecogniserGivesBottomLeftWordBoxes) {
    platform::SystemTextRecognizer recognizer;
    const auto observations = recognizer.recognize(renderedLines({"permissions tasks"}));
    ASSERT_TRUE(observations);
    ASSERT_EQ(observations->size(), 2u);
    const platform::TextObservation& first = observations->front();
    EXPECT_EQ(first.text, "permissions");
    EXPECT_NEAR(first.box.x, 20.0 / 1100, 0.01);
    EXPECT_GT(first.box.y, 0.05);
    EXPECT_LT(first.box.y + first.box.height, 0.25);
    EXPECT_GT(observations->back().box.x, first.box.x + first.box.width);

    EXPECT_FALSE(recognizer.recognize(platform::BgraImage{2, 2, {0, 0, 0, 0}}));  // pixels missing
}

}  // namespace
}  // namespace lumorra::host
