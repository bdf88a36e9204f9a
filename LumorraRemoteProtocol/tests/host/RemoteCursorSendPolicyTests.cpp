#include "LumorraRemoteProtocol/host/RemoteCursorSendPolicy.h"

#include <gtest/gtest.h>

#include <functional>

using lumorra::protocol::RemoteCursorSendPolicy;
using lumorra::protocol::RemoteCursorState;
using lumorra::protocol::RemoteInputReceipt;

namespace {
RemoteCursorState at(double x, double y, double side) { return {1, "1", x, y, side, side, true, "arrow"}; }
}  // namespace

TEST(RemoteCursorSendPolicy, PublishesVisibleChanges) {
    const struct {
        const char* name;
        RemoteCursorState previous;
        std::function<void(RemoteCursorState&)> change;
        bool publish;
    } cases[] = {
        {"nothing changed", at(0.5, 0.5, 1024), [](RemoteCursorState&) {}, false},
        {"another kind", at(0.5, 0.5, 1024), [](RemoteCursorState& s) { s.kind = "ibeam"; }, true},
        {"another display", at(0.5, 0.5, 1024), [](RemoteCursorState& s) { s.displayId = "2"; }, true},
        {"hidden", at(0.5, 0.5, 1024), [](RemoteCursorState& s) { s.isVisible = false; }, true},
        {"0.25 units", at(0.5, 0.5, 1024), [](RemoteCursorState& s) { s.normalizedX += 1.0 / 4096; }, false},
        {"0.5 units", at(0.5, 0.5, 1024), [](RemoteCursorState& s) { s.normalizedX += 1.0 / 2048; }, true},
        {"0.5 units upwards", at(0.5, 0.5, 1024), [](RemoteCursorState& s) { s.normalizedY -= 1.0 / 2048; }, true},
        {"diagonal 0.3 and 0.3 units", at(0.5, 0.5, 100),
         [](RemoteCursorState& s) { s.normalizedX += 0.003; s.normalizedY += 0.003; }, false},
        {"diagonal 0.36 and 0.36 units", at(0.5, 0.5, 100),
         [](RemoteCursorState& s) { s.normalizedX += 0.0036; s.normalizedY -= 0.0036; }, true},
        {"logical size 0.5 counts as 1", at(0.1, 0.1, 0.5), [](RemoteCursorState& s) { s.normalizedX += 0.4; }, false},
        {"logical size 1 counts as 1", at(0.25, 0.25, 1), [](RemoteCursorState& s) { s.normalizedX += 0.5; }, true},
        {"the new state's size scales", at(0.5, 0.5, 1), [](RemoteCursorState& s) {
             s.logicalWidth = s.logicalHeight = 1024;
             s.normalizedX += 1.0 / 2048;
         }, true},
        {"sequence and receipt are ignored", at(0.5, 0.5, 1024), [](RemoteCursorState& s) {
             s.sequence = 99;
             s.inputReceipt = RemoteInputReceipt{5, 1};
         }, false},
    };
    for (const auto& c : cases) {
        RemoteCursorState next = c.previous;
        c.change(next);
        EXPECT_EQ(RemoteCursorSendPolicy::shouldPublish(c.previous, next), c.publish) << c.name;
    }
    EXPECT_TRUE(RemoteCursorSendPolicy::shouldPublish(std::nullopt, at(0.5, 0.5, 1024)));
}
