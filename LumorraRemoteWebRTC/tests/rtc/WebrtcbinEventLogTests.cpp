#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace lumorra::webrtc::rtc {
namespace {

using lumorra::testing::eventually;
using testing::RtcLoopbackPair;

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Seen {
    std::set<std::string> stages;
    std::set<double> rtpSsrcs;  // of sent RTP
    std::string last;
    bool complete = false;  // decoded to its end without an error
};

// What the log holds so far; a log still being written decodes up to its last whole event.
Seen seen(const std::filesystem::path& path) {
    Seen result;
    try {
        NativePacketLog::decode(readFile(path), 0, 0,
                                [&](std::string_view stage, double, const NativePacketLog::Values& values) {
                                    result.stages.emplace(stage);
                                    result.last = stage;
                                    if (stage == "nativeRtpSend") result.rtpSsrcs.insert(values.at("ssrc"));
                                });
        result.complete = true;
    } catch (const NativePacketLog::Invalid&) {
    }
    return result;
}

// The SSRCs of the video sender records.
std::set<double> videoSenderSsrcs(const std::filesystem::path& path) {
    const auto data = readFile(path);
    std::set<double> ssrcs;
    NativePacketLog::Cursor stream(data);
    while (!stream.atEnd()) {
        const auto event = NativePacketLog::fields(*stream.field().bytes);
        if (event.at(2).integer == 9u)
            ssrcs.insert(static_cast<double>(*NativePacketLog::fields(*event.at(9).bytes).at(1).integer));
    }
    return ssrcs;
}

class FramePusher {
public:
    explicit FramePusher(RtcVideoSource& source)
        : thread_([this, &source] {
              auto pixels = std::make_shared<std::vector<std::uint8_t>>(
                  RtcVideoFrame::packedSize(RtcPixelFormat::bgra, 320, 240), 0x40);
              auto next = std::chrono::steady_clock::now();
              while (!stopping_) {
                  source.pushFrame(RtcVideoFrame::packed(RtcPixelFormat::bgra, 320, 240, pixels));
                  next += std::chrono::milliseconds(33);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~FramePusher() {
        stopping_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct EventLogPair {
    boost::asio::io_context pool;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{pool.get_executor()};
    std::thread poolThread{[this] { pool.run(); }};
    lumorra::testing::TemporaryHome home;
    std::unique_ptr<RtcLoopbackPair> pair;

    EventLogPair() {
        RtcPeerConnectionFactoryOptions options;
        options.eventLogPool = pool.get_executor();
        pair = std::make_unique<RtcLoopbackPair>(options);
    }
    ~EventLogPair() {
        pair.reset();
        work.reset();
        poolThread.join();
    }
};

TEST(WebrtcbinEventLog, ALoopbackSessionLogsRtpRtcpAndTheSelectedPairOfBothSides) {
    EventLogPair fixture;
    auto& pair = *fixture.pair;
    const auto offererLog = fixture.home.path() / "offerer.tmp";
    const auto answererLog = fixture.home.path() / "answerer.tmp";
    ASSERT_TRUE(pair.start());
    auto source = pair.factory().createVideoSource();
    auto video = pair.offerer().addTransceiver(pair.factory().createVideoTrack(source, "screen"),
                                               RtcTransceiverDirection::sendOnly);
    ASSERT_TRUE(video);
    ASSERT_TRUE(pair.offerer().startRtcEventLog(offererLog, 16'777'216));
    ASSERT_TRUE(pair.answerer().startRtcEventLog(answererLog, 16'777'216));
    EXPECT_FALSE(pair.offerer().startRtcEventLog(fixture.home.path() / "second.tmp", 16'777'216))
        << "one log at a time";
    FramePusher pusher(*source);
    ASSERT_EQ(pair.negotiate(), std::nullopt);

    // Sender and receiver reports come every few seconds; wait for both kinds on both sides.
    const std::set<std::string> offererWants = {"nativeLogStart", "nativeRtpSend", "nativeRtcpSend",
                                                "nativeRtcpReceive", "nativeIceConfig"};
    const std::set<std::string> answererWants = {"nativeLogStart", "nativeRtpReceive", "nativeRtcpSend",
                                                 "nativeRtcpReceive", "nativeIceConfig"};
    const auto holds = [](const std::filesystem::path& path, const std::set<std::string>& wants) {
        const auto stages = seen(path).stages;
        return std::includes(stages.begin(), stages.end(), wants.begin(), wants.end());
    };
    EXPECT_TRUE(eventually([&] { return holds(offererLog, offererWants) && holds(answererLog, answererWants); }));
    pair.offerer().stopRtcEventLog();
    pair.answerer().stopRtcEventLog();
    pair.offerer().stopRtcEventLog();  // a second stop changes nothing

    const Seen offerer = seen(offererLog);
    const Seen answerer = seen(answererLog);
    EXPECT_TRUE(offerer.complete && answerer.complete);
    EXPECT_EQ(offerer.last, "nativeLogEnd");
    EXPECT_EQ(answerer.last, "nativeLogEnd");
    EXPECT_FALSE(answerer.stages.contains("nativeRtpSend")) << "the answerer only receives";
    // The video sender record names the SSRC the RTP went out with.
    ASSERT_EQ(offerer.rtpSsrcs.size(), 1u);
    EXPECT_EQ(videoSenderSsrcs(offererLog), offerer.rtpSsrcs);
}

TEST(WebrtcbinEventLog, WithoutAPoolNoLogStarts) {
    lumorra::testing::TemporaryHome home;
    RtcLoopbackPair pair;
    EXPECT_FALSE(pair.offerer().startRtcEventLog(home.path() / "log.tmp", 16'777'216));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "log.tmp"));
    pair.offerer().stopRtcEventLog();
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
