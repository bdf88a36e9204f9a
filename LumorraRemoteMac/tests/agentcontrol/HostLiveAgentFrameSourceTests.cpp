#include "LumorraRemoteMac/agentcontrol/HostLiveAgentFrameSource.h"

#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

class HostLiveAgentFrameSourceTest : public ::testing::Test {
protected:
    HostLiveAgentFrameSourceTest() {
        encoder.geometry = [this](std::uint32_t id) -> std::optional<HostDisplayGeometry> {
            asked.push_back(id);
            const auto found = geometries.find(id);
            if (found == geometries.end()) return std::nullopt;
            return found->second;
        };
        encoder.grab = [this](std::uint32_t id) -> std::optional<platform::BGRAPicture> {
            grabbed.push_back(id);
            return std::nullopt;
        };
        encoder.pointer = [] { return std::optional<HostPoint>(); };
    }

    static HostDisplayGeometry display(std::uint32_t id, double width, double height) {
        return {std::to_string(id), {0, 0, width, height}, static_cast<std::int64_t>(width) * 2,
                static_cast<std::int64_t>(height) * 2};
    }

    HostLiveAgentFrameSource source() { return HostLiveAgentFrameSource(encoder, windows); }

    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windows =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::map<std::uint32_t, HostDisplayGeometry> geometries;
    std::vector<std::uint32_t> asked, grabbed;
    HostAgentFrameEncoder encoder;
};

TEST_F(HostLiveAgentFrameSourceTest, DisplaysInTheSystemsOrderWithOneMain) {
    geometries = {{9, display(9, 1440.9, 900.2)}, {3, display(3, 1920, 1080)}};
    windows->activeDisplays = std::vector<std::uint32_t>{9, 5, 3};  // 5 has no geometry
    windows->mainDisplay = 3;
    EXPECT_EQ(source().displays(), (std::vector<HostAgentDisplay>{{"9", 1440, 900, false}, {"3", 1920, 1080, true}}));
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{9, 5, 3}));

    windows->activeDisplays = std::vector<std::uint32_t>{};
    EXPECT_TRUE(source().displays().empty());
    windows->activeDisplays.reset();
    windows->activeDisplaysFail = true;
    EXPECT_TRUE(source().displays().empty());
}

TEST_F(HostLiveAgentFrameSourceTest, OnlyPlainDecimalIdsNameADisplay) {
    geometries = {{7, display(7, 800, 600)}, {0, display(0, 10, 10)}, {4294967295U, display(4294967295U, 5, 5)}};
    const std::pair<std::string, std::optional<std::uint32_t>> rows[] = {
        {"7", 7}, {"+7", 7}, {"007", 7}, {"0", 0}, {"4294967295", 4294967295U},
        {"", std::nullopt}, {"+", std::nullopt}, {"abc", std::nullopt}, {"7a", std::nullopt},
        {" 7", std::nullopt}, {"7 ", std::nullopt}, {"-7", std::nullopt}, {"++7", std::nullopt},
        {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt}, {"main", std::nullopt},
    };
    for (const auto& [text, number] : rows) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(HostLiveAgentFrameSource::displayNumber(text), number);
        const auto geometry = source().geometry(text);
        EXPECT_EQ(geometry.has_value(), number.has_value());
        if (geometry) {
            EXPECT_EQ(geometry->id, std::to_string(*number));
        }
    }
    EXPECT_EQ(source().geometry("8"), std::nullopt);  // a number, but no display
}

TEST_F(HostLiveAgentFrameSourceTest, CaptureOfANonNumberIsDisplayLostWithoutTheEncoder) {
    geometries = {{7, display(7, 800, 600)}};
    auto live = source();
    for (const std::string id : {"main", "", "7a"}) {
        SCOPED_TRACE(id);
        try {
            live.capture(id, 1, 1440, {}, false, 0);
            ADD_FAILURE() << "captured";
        } catch (const HostAgentFrameError& error) {
            EXPECT_EQ(error.kind(), HostAgentFrameFault::displayLost);
        }
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(grabbed.empty());

    // A number goes to the encoder, whose own failure comes back.
    try {
        live.capture("+7", 1, 1440, {}, false, 0);
        ADD_FAILURE() << "captured";
    } catch (const HostAgentFrameError& error) {
        EXPECT_EQ(error.kind(), HostAgentFrameFault::captureFailed);
    }
    EXPECT_EQ(grabbed, std::vector<std::uint32_t>{7});
}

}  // namespace
}  // namespace lumorra::host
