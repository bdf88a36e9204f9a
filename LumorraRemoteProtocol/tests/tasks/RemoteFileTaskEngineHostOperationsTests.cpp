#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using M = RemoteFileMessage;
using Event = RemoteFileHostAuditEvent;
using Failure = RemoteFileTransferFailure;
using testing::Frame;
using testing::ScriptedSender;

[[noreturn]] void fail(const Failure& reason) { throw RemoteFileTransferFailureError(reason); }

std::vector<std::string> names(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("n" + std::to_string(i));
    return out;
}

class RemoteFileTaskEngineHostOperationsTest : public ::testing::Test {
protected:
    explicit RemoteFileTaskEngineHostOperationsTest(unsigned blockingThreads = 0) : rig(blockingThreads) {}

    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    std::shared_ptr<RemoteFileTaskEngine> engine;
    const core::Uuid request = core::Uuid::random();

    void SetUp() override {
        engine = rig.make(RemoteFileTaskRole::host);
        rig.run(engine->attach(link->sender()));
    }
    void TearDown() override { rig.run(engine->close()); }

    void handle(const M& message) { rig.deliver(engine, message); }
    Event event(Event::Action action, Event::Outcome outcome, const std::string& path,
                std::optional<std::string> reason = std::nullopt) const {
        return Event{0, action, outcome, path, std::nullopt, std::move(reason), request};
    }
    // The audit events with their timestamps cleared.
    std::vector<Event> audits() const {
        auto out = rig.audits;
        for (auto& e : out) e.timestampMs = 0;
        return out;
    }
};

TEST_F(RemoteFileTaskEngineHostOperationsTest, BrowsingIsAuditedOnlyWhenForbidden) {
    rig.fileSystem->onList = [](const std::string& path, std::int64_t) -> RemoteFilePage {
        fail(path == "/secret" ? Failure::forbidden() : Failure::notFound());
    };
    handle(M{M::Ls{request, "/gone", 0}});
    EXPECT_TRUE(rig.audits.empty());
    handle(M{M::Ls{request, "/secret", 0}});
    EXPECT_EQ(audits(), std::vector<Event>{event(Event::Action::browse, Event::Outcome::denied, "/secret", "forbidden")});
    EXPECT_EQ(link->messages(), (std::vector<M>{M{M::OpFailed{request, Failure::notFound(), std::nullopt}},
                                                M{M::OpFailed{request, Failure::forbidden(), std::nullopt}}}));
}

TEST_F(RemoteFileTaskEngineHostOperationsTest, ChangesAreAuditedWithTheJoinedPath) {
    struct Row {
        std::string name;
        M request;
        std::optional<Failure> failure;
        Event expected;
        M reply;
    };
    const core::Uuid r = request;
    const std::vector<Row> rows{
        {"mkdir", M{M::Mkdir{r, "/a", "new"}}, std::nullopt, event(Event::Action::mkdir, Event::Outcome::ok, "/a/new"),
         M{M::OpDone{r, "new"}}},
        {"mkdir exists", M{M::Mkdir{r, "/a", "new"}}, Failure::exists(),
         event(Event::Action::mkdir, Event::Outcome::failed, "/a/new", "exists"), M{M::OpFailed{r, Failure::exists(), std::nullopt}}},
        {"mkdir forbidden", M{M::Mkdir{r, "/", "new"}}, Failure::forbidden(),
         event(Event::Action::mkdir, Event::Outcome::denied, "/new", "forbidden"), M{M::OpFailed{r, Failure::forbidden(), std::nullopt}}},
        {"rename", M{M::Rename{r, "/a", "old", "fresh"}}, std::nullopt,
         event(Event::Action::rename, Event::Outcome::ok, "/a/fresh"), M{M::OpDone{r, "fresh"}}},
        {"rename refused", M{M::Rename{r, "/a", "old", "fresh"}}, Failure::notFound(),
         event(Event::Action::rename, Event::Outcome::failed, "/a/fresh", "not_found"), M{M::OpFailed{r, Failure::notFound(), std::nullopt}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.audits.clear();
        const auto before = link->messages().size();
        rig.fileSystem->onMakeDirectory = [&](const std::string&, const std::string& name) {
            if (row.failure) fail(*row.failure);
            return name;
        };
        rig.fileSystem->onRename = [&](const std::string&, const std::string&, const std::string&) {
            if (row.failure) fail(*row.failure);
        };
        handle(row.request);
        EXPECT_EQ(audits(), std::vector<Event>{row.expected});
        const auto messages = link->messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(), row.reply);
    }
}

// Each deleted path is audited; the wire carries at most 400 of them, and a request with more never
// reaches the file system.
TEST_F(RemoteFileTaskEngineHostOperationsTest, DeleteAuditsEachPath) {
    std::vector<std::string> paths;
    for (const auto& name : names(400)) paths.push_back("/d/" + name);
    rig.fileSystem->onRemove = [](const std::vector<std::string>&) {};
    handle(M{M::Delete{request, paths}});
    const auto events = audits();
    ASSERT_EQ(events.size(), 400u);
    EXPECT_EQ(events.front(), event(Event::Action::delete_, Event::Outcome::ok, "/d/n0"));
    EXPECT_EQ(events.back(), event(Event::Action::delete_, Event::Outcome::ok, "/d/n399"));
    EXPECT_EQ(link->messages(), (std::vector<M>{M{M::OpDone{request, std::nullopt}}}));

    std::string json = R"({"paths":[)";
    for (std::size_t i = 0; i < 401; ++i) json += (i ? ",\"/d/" : "\"/d/") + std::to_string(i) + "\"";
    json += R"(],"requestId":")" + core::Uuid::random().upperText() + R"(","type":"delete"})";
    Frame frame{0x01};
    frame.insert(frame.end(), json.begin(), json.end());
    engine->receive(frame);
    rig.clock.runUntilIdle();
    EXPECT_EQ(rig.fileSystem->calls().size(), 1u);
    EXPECT_EQ(audits().size(), 400u);
    EXPECT_EQ(link->messages().size(), 1u);
}

TEST_F(RemoteFileTaskEngineHostOperationsTest, DeleteFailuresCarryAtMostFourHundredNames) {
    struct Row {
        std::string name;
        std::vector<std::string> paths;
        std::function<void()> failure;
        M reply;
        Event audit;
    };
    const core::Uuid r = request;
    std::vector<std::string> first400 = names(400);
    const std::vector<Row> rows{
        {"500 failed names", {"/x/a"},
         [] { throw RemoteFileOperationError(Failure::permissionDenied(), names(500)); },
         M{M::OpFailed{r, Failure::permissionDenied(), first400}},
         event(Event::Action::delete_, Event::Outcome::failed, "/x/a", "permission_denied")},
        {"no names", {"/x/a"}, [] { throw RemoteFileOperationError(Failure::forbidden(), {}); },
         M{M::OpFailed{r, Failure::forbidden(), std::nullopt}},
         event(Event::Action::delete_, Event::Outcome::denied, "/x/a", "forbidden")},
        {"another error", {"/x/a", "/x/b"}, [] { fail(Failure::ioError()); },
         M{M::OpFailed{r, Failure::ioError(), std::nullopt}},
         event(Event::Action::delete_, Event::Outcome::failed, "/x/a", "io_error")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.audits.clear();
        rig.fileSystem->onRemove = [&](const std::vector<std::string>&) { row.failure(); };
        handle(M{M::Delete{request, row.paths}});
        EXPECT_EQ(audits(), std::vector<Event>{row.audit});
        EXPECT_EQ(link->messages().back(), row.reply);
    }
}

// The wire refuses a delete of nothing, so no peer reaches the file system with one.
TEST_F(RemoteFileTaskEngineHostOperationsTest, ADeleteOfNoPathsIsNeverServed) {
    rig.fileSystem->onRemove = [](const std::vector<std::string>&) {};
    const std::string json = R"({"paths":[],"requestId":")" + request.upperText() + R"(","type":"delete"})";
    Frame frame{0x01};
    frame.insert(frame.end(), json.begin(), json.end());
    engine->receive(frame);
    rig.clock.runUntilIdle();
    EXPECT_TRUE(rig.fileSystem->calls().empty());
    EXPECT_TRUE(rig.audits.empty());
    EXPECT_EQ(link->calls(), 0u);
}

TEST_F(RemoteFileTaskEngineHostOperationsTest, AReplyTooLargeToFrameIsAProtocolFailure) {
    rig.fileSystem->onList = [](const std::string& path, std::int64_t) {
        RemoteFilePage page{path, {}, 0, 400};
        for (const auto& name : names(400))
            page.entries.push_back(RemoteFileEntry{name, true, 0, 0, std::nullopt, "/" + std::string(4000, 't')});
        return page;
    };
    handle(M{M::Ls{request, "/big", 0}});
    EXPECT_EQ(link->messages(), (std::vector<M>{M{M::OpFailed{request, Failure::protocolError(), std::nullopt}}}));
}

TEST_F(RemoteFileTaskEngineHostOperationsTest, TheAuditEventPrecedesTheReply) {
    std::vector<std::string> journal;
    link->onCall([&] { journal.push_back("reply"); });
    rig.onAudit = [&] { journal.push_back("audit"); };
    rig.fileSystem->onMakeDirectory = [](const std::string&, const std::string& name) { return name; };
    handle(M{M::Mkdir{request, "/a", "b"}});
    EXPECT_EQ(journal, (std::vector<std::string>{"audit", "reply"}));
}

// Operations run on a pool of their own, so the test holds one of them at will.
class RemoteFileTaskEngineSlowOperationsTest : public RemoteFileTaskEngineHostOperationsTest {
protected:
    RemoteFileTaskEngineSlowOperationsTest() : RemoteFileTaskEngineHostOperationsTest(2) {}
    // A held operation must end before the pool is joined, also when an assertion left early.
    ~RemoteFileTaskEngineSlowOperationsTest() override {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    }

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    bool settlesTo(std::size_t messages, std::size_t audits) {
        return lumorra::testing::eventually([&] {
            rig.clock.runUntilIdle();
            return link->messages().size() == messages && rig.audits.size() == audits;
        });
    }
};

TEST_F(RemoteFileTaskEngineSlowOperationsTest, ASlowListingDoesNotHoldBackALaterReply) {
    rig.fileSystem->onList = [this](const std::string& path, std::int64_t) {
        released.wait();
        return RemoteFilePage{path, {}, 0, 0};
    };
    rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>& asked) { return asked; };
    const core::Uuid later = core::Uuid::random();
    engine->receive(RemoteFileFrameCodec::encode(M{M::Ls{request, "/slow", 0}}));
    engine->receive(RemoteFileFrameCodec::encode(M{M::Exists{later, "/", {"a"}}}));
    ASSERT_TRUE(settlesTo(1, 0));
    EXPECT_EQ(link->messages().front(), (M{M::ExistsResult{later, {"a"}}}));
    release.set_value();
    ASSERT_TRUE(settlesTo(2, 0));
    EXPECT_EQ(link->messages().back(), (M{M::LsResult{request, "/slow", {}, 0, 0}}));
}

TEST_F(RemoteFileTaskEngineSlowOperationsTest, ALinkChangeDuringAnOperationStillAuditsAndDropsTheReply) {
    rig.fileSystem->onMakeDirectory = [this](const std::string&, const std::string& name) {
        released.wait();
        return name;
    };
    engine->receive(RemoteFileFrameCodec::encode(M{M::Mkdir{request, "/a", "b"}}));
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        rig.clock.runUntilIdle();
        return rig.fileSystem->calls().size() == 1;
    }));
    auto replacement = ScriptedSender::create();
    rig.run(engine->attach(replacement->sender()));
    release.set_value();
    ASSERT_TRUE(settlesTo(0, 1));
    EXPECT_EQ(audits(), std::vector<Event>{event(Event::Action::mkdir, Event::Outcome::ok, "/a/b")});
    EXPECT_EQ(replacement->calls(), 0u);
}

}  // namespace
}  // namespace lumorra::protocol
