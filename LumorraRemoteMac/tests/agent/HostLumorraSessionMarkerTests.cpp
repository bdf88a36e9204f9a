#include "LumorraRemoteMac/agent/HostLumorraSessionMarker.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

class TestWindow final : public MarkableWindow {
public:
    explicit TestWindow(std::optional<std::string> identifier = std::nullopt) : identifier(std::move(identifier)) {}
    std::optional<std::string> accessibilityIdentifier() const override { return identifier; }
    void setAccessibilityIdentifier(const std::optional<std::string>& value) override { identifier = value; }
    std::optional<std::string> identifier;
};

void move(HostLumorraSessionMarker& marker, const std::shared_ptr<TestWindow>& window) {
    marker.viewWillMove(window);
    marker.viewDidMoveToWindow();
}

TEST(HostLumorraSessionMarker, PublishesInItsWindowAndRestoresOnLeaving) {
    auto first = std::make_shared<TestWindow>("own-1");
    auto second = std::make_shared<TestWindow>();
    auto marker = HostLumorraSessionMarker::make();
    marker->setSessionIdentifier("identity");  // no window yet
    EXPECT_EQ(first->identifier, "own-1");

    move(*marker, first);
    EXPECT_EQ(first->identifier, "identity");
    move(*marker, second);
    EXPECT_EQ(first->identifier, "own-1");
    EXPECT_EQ(second->identifier, "identity");

    marker->setSessionIdentifier("changed");
    EXPECT_EQ(second->identifier, "changed");
    marker->setSessionIdentifier(std::nullopt);
    EXPECT_EQ(second->identifier, std::nullopt);

    marker->setSessionIdentifier("again");
    move(*marker, nullptr);
    EXPECT_EQ(second->identifier, std::nullopt);
    EXPECT_EQ(marker->sessionIdentifier(), "again");
}

TEST(HostLumorraSessionMarker, AnIdentifierWrittenBySomeoneElseIsKept) {
    auto window = std::make_shared<TestWindow>("own");
    auto marker = HostLumorraSessionMarker::make();
    move(*marker, window);
    marker->setSessionIdentifier("identity");
    window->identifier = "theirs";
    marker->setSessionIdentifier(std::nullopt);
    EXPECT_EQ(window->identifier, "theirs");
}

TEST(HostLumorraSessionMarker, ASecondMarkerTakesTheWindowOverWithItsOwnIdentifier) {
    auto window = std::make_shared<TestWindow>("own");
    auto first = HostLumorraSessionMarker::make();
    auto second = HostLumorraSessionMarker::make();
    first->setSessionIdentifier("one");
    second->setSessionIdentifier("two");
    move(*first, window);
    move(*second, window);
    EXPECT_EQ(window->identifier, "two");

    // The first no longer owns the window: it leaves it alone.
    move(*first, nullptr);
    EXPECT_EQ(window->identifier, "two");
    // The second gives back the window's own identifier, not the first marker's.
    move(*second, nullptr);
    EXPECT_EQ(window->identifier, "own");

    // A marker that goes is forgotten: a new one on the window reads the window's identifier afresh.
    {
        auto gone = HostLumorraSessionMarker::make();
        gone->setSessionIdentifier("gone");
        move(*gone, window);
    }
    window->identifier = "own-2";
    auto third = HostLumorraSessionMarker::make();
    third->setSessionIdentifier("three");
    move(*third, window);
    move(*third, nullptr);
    EXPECT_EQ(window->identifier, "own-2");
}

}  // namespace
}  // namespace lumorra::host
