#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using Version = RemoteFileTransferProtocolVersion;
using testing::ScriptedSender;

std::vector<std::string> paths(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("/d/n" + std::to_string(i));
    return out;
}

RemoteFileEntry folder(std::string name, std::optional<std::string> target = std::nullopt) {
    return RemoteFileEntry{std::move(name), true, 0, 0, std::nullopt, std::move(target)};
}

// "timeout", or "op:permission_denied[a,b]" for an operation error; "" for success or any other error.
template <class T>
std::string outcome(lumorra::testing::TestTask<T>& task) {
    if (!task.done()) return "running";
    if (!task.error()) return "";
    try {
        std::rethrow_exception(task.error());
    } catch (const RemoteFileTransferFailureError& error) {
        return error.failure().rawValue;
    } catch (const RemoteFileOperationError& error) {
        std::string text = "op:" + error.reason().rawValue + "[";
        for (std::size_t i = 0; i < error.failedNames().size(); ++i) text += (i ? "," : "") + error.failedNames()[i];
        return text + "]";
    } catch (...) {
    }
    return "other";
}

core::Uuid requestIdOf(const M& message) {
    return std::visit(
        [](const auto& m) -> core::Uuid {
            if constexpr (requires { m.requestId; }) return m.requestId;
            else throw std::logic_error("not a request");
        },
        message.value);
}

// A controller whose link the test scripts: it sees the requests and answers them itself.
class RemoteFileTaskEngineRequestsTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    std::shared_ptr<RemoteFileTaskEngine> controller = rig.make(RemoteFileTaskRole::controller, Version::v2, false);

    void SetUp() override { rig.run(controller->attach(link->sender())); }
    void TearDown() override { rig.run(controller->close()); }

    void answer(const M& reply) {
        controller->receive(RemoteFileFrameCodec::encode(reply));
        rig.clock.runUntilIdle();
    }
    core::Uuid lastRequest() const { return requestIdOf(link->messages().back()); }
};

TEST_F(RemoteFileTaskEngineRequestsTest, DeleteSendsBatchesOfFourHundredOneAfterAnother) {
    const auto all = paths(401);
    auto task = rig.start(controller->remove(all));
    ASSERT_EQ(link->messages().size(), 1u);
    EXPECT_EQ(std::get<M::Delete>(link->messages()[0].value).paths, std::vector<std::string>(all.begin(), all.end() - 1));
    answer(M{M::OpDone{lastRequest()}});
    ASSERT_EQ(link->messages().size(), 2u);
    EXPECT_EQ(std::get<M::Delete>(link->messages()[1].value).paths, std::vector<std::string>{all.back()});
    answer(M{M::OpDone{lastRequest()}});
    EXPECT_EQ(outcome(task), "");
}

TEST_F(RemoteFileTaskEngineRequestsTest, RefusalsBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    auto refusal = [this](auto op) {
        auto task = rig.start(std::move(op));
        return outcome(task);
    };
    const Case cases[] = {
        {"delete of nothing", [&] { return refusal(controller->remove({})); }, "op:forbidden[]"},
        {"delete with an empty path", [&] { return refusal(controller->remove({"/a", ""})); }, "op:forbidden[]"},
        {"exists in the empty path", [&] { return refusal(controller->existingNames("", {})); }, "forbidden"},
        {"list of a relative path", [&] { return refusal(controller->list("a/b", 0)); }, "invalid_name"},
        {"list at a negative offset", [&] { return refusal(controller->list("/a", -1)); }, "invalid_name"},
        {"mkdir in the empty path", [&] { return refusal(controller->makeDirectory("", "x")); }, "forbidden"},
        {"mkdir of a bad name", [&] { return refusal(controller->makeDirectory("/a", "x/y")); }, "invalid_name"},
        {"rename to a bad name", [&] { return refusal(controller->rename("/a", "x", "")); }, "invalid_name"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
    auto none = rig.start(controller->existingNames("/a", {}));
    EXPECT_EQ(none.value(), std::vector<std::string>{});
    EXPECT_TRUE(link->messages().empty());
}

TEST_F(RemoteFileTaskEngineRequestsTest, EachOperationChecksTheKindOfItsReply) {
    auto made = rig.start(controller->makeDirectory("/a", "New"));
    answer(M{M::OpDone{lastRequest(), std::nullopt}});
    EXPECT_EQ(made.value(), "New");
    auto renamedFinal = rig.start(controller->makeDirectory("/a", "New"));
    answer(M{M::OpDone{lastRequest(), "New 2"}});
    EXPECT_EQ(renamedFinal.value(), "New 2");

    auto mkdir = rig.start(controller->makeDirectory("/a", "New"));
    answer(M{M::ExistsResult{lastRequest(), {"New"}}});
    EXPECT_EQ(outcome(mkdir), "protocol");
    auto exists = rig.start(controller->existingNames("/a", {"x"}));
    answer(M{M::OpDone{lastRequest()}});
    EXPECT_EQ(outcome(exists), "protocol");
    auto renamed = rig.start(controller->rename("/a", "x", "y"));
    answer(M{M::ExistsResult{lastRequest(), {}}});  // any answer will do
    EXPECT_EQ(outcome(renamed), "");
}

TEST_F(RemoteFileTaskEngineRequestsTest, PeerRefusalsKeepTheirNamesOnlyForDelete) {
    auto renamed = rig.start(controller->rename("/a", "x", "y"));
    answer(M{M::OpFailed{lastRequest(), Failure::exists(), std::vector<std::string>{"y"}}});
    EXPECT_EQ(outcome(renamed), "exists");
    auto removed = rig.start(controller->remove({"/a/x", "/a/y"}));
    answer(M{M::OpFailed{lastRequest(), Failure::permissionDenied(), std::vector<std::string>{"y"}}});
    EXPECT_EQ(outcome(removed), "op:permission_denied[y]");
}

TEST_F(RemoteFileTaskEngineRequestsTest, ARequestTimesOutCountingFromItsSend) {
    link->backpressure(1);  // the frame goes out one pause after the call
    auto task = rig.start(controller->makeDirectory("/a", "x"));
    ASSERT_EQ(link->messages().size(), 0u);
    rig.clock.advance(RemoteFileTaskEngine::backpressurePause);
    ASSERT_EQ(link->messages().size(), 1u);
    const auto late = lastRequest();
    rig.clock.advance(60s - 1ms);
    EXPECT_EQ(outcome(task), "running");
    rig.clock.advance(1ms);
    EXPECT_EQ(outcome(task), "timeout");
    answer(M{M::OpDone{late}});  // finds no waiter
    auto next = rig.start(controller->makeDirectory("/a", "y"));
    answer(M{M::OpDone{lastRequest()}});
    EXPECT_EQ(next.value(), "y");
}

TEST_F(RemoteFileTaskEngineRequestsTest, LosingTheLinkEndsRequests) {
    auto waiting = rig.start(controller->makeDirectory("/a", "x"));
    rig.run(controller->detach());
    EXPECT_EQ(outcome(waiting), "connection_lost");
    auto unlinked = rig.start(controller->makeDirectory("/a", "x"));
    EXPECT_EQ(outcome(unlinked), "connection_lost");
    auto removeUnlinked = rig.start(controller->remove({"/a/x"}));
    EXPECT_EQ(outcome(removeUnlinked), "op:connection_lost[]");

    // A link replaced while the frame waits to go: nothing reaches the new one.
    auto first = ScriptedSender::create();
    rig.run(controller->attach(first->sender()));
    first->backpressure(1);
    auto replaced = rig.start(controller->makeDirectory("/a", "x"));
    auto second = ScriptedSender::create();
    rig.run(controller->attach(second->sender()));
    rig.clock.advance(RemoteFileTaskEngine::backpressurePause);
    EXPECT_EQ(outcome(replaced), "connection_lost");
    EXPECT_TRUE(first->messages().empty());
    EXPECT_TRUE(second->messages().empty());
}

TEST(RemoteFileTaskEngineRequestGatesTest, HostsAndVersionOneLinksRefuse) {
    testing::FileTaskEngineRig rig;
    auto host = rig.make(RemoteFileTaskRole::host);
    auto legacy = rig.make(RemoteFileTaskRole::controller, Version::v1);
    auto sender = ScriptedSender::create();
    rig.run(host->attach(sender->sender()));
    rig.run(legacy->attach(sender->sender()));
    auto hostList = rig.start(host->list("/a", 0));
    auto hostMkdir = rig.start(host->makeDirectory("/a", "x"));
    auto legacyList = rig.start(legacy->list("/a", 0));
    auto legacyMkdir = rig.start(legacy->makeDirectory("/a", "x"));
    auto legacyDelete = rig.start(legacy->remove({"/a/x"}));
    auto legacyScan = rig.start(legacy->scan("/a"));
    EXPECT_EQ(outcome(hostList), "unsupported");
    EXPECT_EQ(outcome(hostMkdir), "unsupported");
    EXPECT_EQ(outcome(legacyList), "not_found");  // not below one of the three version-1 roots
    EXPECT_EQ(outcome(legacyMkdir), "unsupported");
    EXPECT_EQ(outcome(legacyDelete), "op:unsupported[]");
    EXPECT_EQ(outcome(legacyScan), "unsupported");
    EXPECT_EQ(rig.run(legacy->parentPath("/Users")), "");
    EXPECT_EQ(rig.run(legacy->parentPath("/Users/ann")), "/Users");
    EXPECT_TRUE(sender->messages().empty());
    rig.run(host->close());
    rig.run(legacy->close());
}

// A controller and a host joined by a link pair; the host serves the fake file system.
class RemoteFileTaskEngineRequestPairTest : public ::testing::Test {
protected:
    testing::FileTaskEngineRig rig;
    std::shared_ptr<RemoteFileTaskEngine> host = rig.make(RemoteFileTaskRole::host);
    std::shared_ptr<RemoteFileTaskEngine> controller = rig.make(RemoteFileTaskRole::controller, Version::v2, false);

    void SetUp() override {
        rig.run(host->attach(testing::deliverTo(controller)));
        rig.run(controller->attach(testing::deliverTo(host)));
    }
    void TearDown() override {
        rig.run(host->close());
        rig.run(controller->close());
    }
};

TEST_F(RemoteFileTaskEngineRequestPairTest, RootListingMakesItsTargetsTopLevel) {
    rig.fileSystem->onList = [](const std::string& path, std::int64_t offset) {
        if (path.empty()) return RemoteFilePage{"", {folder("Home", "/Users/ann"), folder("Disk")}, 0, 2};
        return RemoteFilePage{path, {}, offset, 0};
    };
    EXPECT_EQ(rig.run(controller->parentPath("/Users/ann")), "/Users");
    EXPECT_EQ(rig.run(controller->parentPath("/Users")), "/");
    EXPECT_EQ(rig.run(controller->parentPath("")), "");
    EXPECT_EQ(rig.run(controller->list("", 0)).entries.size(), 2u);
    EXPECT_EQ(rig.run(controller->parentPath("/Users/ann")), "");
}

TEST_F(RemoteFileTaskEngineRequestPairTest, ListingAllPagesStopsAtAnEmptyPageAndRefusesAHostThatDoesNotMove) {
    std::vector<std::int64_t> asked;
    rig.fileSystem->onList = [&](const std::string& path, std::int64_t offset) {
        asked.push_back(offset);
        if (offset >= 4) return RemoteFilePage{path, {}, offset, 100};  // empty, though more are announced
        return RemoteFilePage{path, {folder("a" + std::to_string(offset)), folder("b" + std::to_string(offset))}, offset, 100};
    };
    EXPECT_EQ(rig.run(controller->listAll("/d")).size(), 4u);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 2, 4}));

    int calls = 0;
    rig.fileSystem->onList = [&](const std::string& path, std::int64_t) {
        // The first page again and again (bounded, so that a missing check shows as a result, not a hang).
        if (++calls > 5) return RemoteFilePage{path, {}, 0, 100};
        return RemoteFilePage{path, {folder("a"), folder("b")}, 0, 100};
    };
    auto echoing = rig.start(controller->listAll("/d"));
    EXPECT_EQ(outcome(echoing), "protocol");
}

TEST_F(RemoteFileTaskEngineRequestPairTest, ScanGathersPagesAndRefusesAHostThatDoesNotMove) {
    const auto item = [](std::string name) { return RemoteFileScanItem{{std::move(name)}, false, 1, 0}; };
    rig.fileSystem->onScan = [&](const std::string&, std::int64_t offset) {
        return RemoteFileScanPage{{item("f" + std::to_string(offset))}, offset, 3};
    };
    EXPECT_EQ(rig.run(controller->scan("/d")).size(), 3u);
    int calls = 0;
    rig.fileSystem->onScan = [&](const std::string&, std::int64_t) {
        if (++calls > 5) return RemoteFileScanPage{{}, 0, 3};
        return RemoteFileScanPage{{item("f")}, 0, 3};
    };
    auto echoing = rig.start(controller->scan("/d"));
    EXPECT_EQ(outcome(echoing), "protocol");
}

TEST_F(RemoteFileTaskEngineRequestPairTest, HostRefusalsReachTheController) {
    rig.fileSystem->onRemove = [](const std::vector<std::string>&) {
        throw RemoteFileOperationError(Failure::permissionDenied(), {"x"});
    };
    auto removed = rig.start(controller->remove({"/d/x"}));
    EXPECT_EQ(outcome(removed), "op:permission_denied[x]");
    rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>& names) {
        return std::vector<std::string>{names.front()};
    };
    EXPECT_EQ(rig.run(controller->existingNames("/d", {"x", "y"})), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace lumorra::protocol
