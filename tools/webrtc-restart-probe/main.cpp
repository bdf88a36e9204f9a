// lumorra-webrtc-restart-probe [--video] [--address A]: the offering side of one peer connection from the
// webrtcbin factory, for an answering peer on the other end of its standard input and output (see
// chromium-answer.mjs). It speaks one JSON value a line: out {"offer":sdp}, {"candidate":..,"sdpMid":..,
// "sdpMLineIndex":..} and {"log":text}; in {"answer":sdp}, {"candidate":..} and {"error":text} (the other side
// could not answer). ICE gathers host candidates on A only (default 127.0.0.1), without TCP.
//
// It opens a reliable "control" channel (and with --video a send-only H.264 screen line fed 30 synthetic
// frames a second), sends 20 numbered texts there and waits for their echoes (with --video, then streams
// three seconds more), restarts ICE, offers again, sends 20 more and waits for those (with --video, then
// streams five seconds more). Every wait is bounded. The last line is {"result":{...}}: the echoes
// that came back before and after the restart, the connection, ICE and channel states seen in each phase,
// the descriptions' ICE and DTLS lines, and errors. Exits 0 only when every echo after the restart arrived.
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace rtc = lumorra::webrtc::rtc;
using json = nlohmann::json;

constexpr auto kWait = std::chrono::seconds(20);
constexpr int kMessages = 20;

int usage() {
    std::cerr << "usage: lumorra-webrtc-restart-probe [--video] [--address A]\n";
    return 2;
}

// Lines from any thread stay whole.
class Output {
public:
    void send(const json& value) {
        const std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace);
        std::scoped_lock lock(mutex_);
        std::cout << line << '\n' << std::flush;
    }
    void log(const std::string& text) { send({{"log", text}}); }

private:
    std::mutex mutex_;
};

// The first line of `sdp` that starts with `key`, without the key; empty when there is none.
std::string sdpLine(const std::string& sdp, const std::string& key) {
    const auto at = sdp.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    return sdp.substr(from, sdp.find_first_of("\r\n", from) - from);
}

json describe(const std::string& sdp) {
    return {{"iceUfrag", sdpLine(sdp, "a=ice-ufrag:")},
            {"setup", sdpLine(sdp, "a=setup:")},
            {"fingerprint", sdpLine(sdp, "a=fingerprint:")},
            {"video", sdpLine(sdp, "m=video ")}};
}

// What the connection and its "control" channel report, and what the other side sent in; every notice
// arrives on the connection's strand, input on the reader thread.
class Probe final : public rtc::RtcPeerConnectionObserver, public rtc::RtcDataChannelObserver {
public:
    explicit Probe(Output& out) : out_(out) {}

    void onNegotiationNeeded() override {
        update([&] { ++negotiationNeeded_; });
    }
    void onConnectionState(rtc::RtcPeerConnectionState state) override {
        out_.log(std::string("connection ") + rtc::toText(state));
        update([&] { connection_[phase_].push_back(rtc::toText(state)); });
    }
    void onIceConnectionState(rtc::RtcIceConnectionState state) override {
        out_.log(std::string("ice ") + rtc::toText(state));
        update([&] { ice_[phase_].push_back(rtc::toText(state)); });
    }
    void onIceCandidate(const rtc::RtcIceCandidate& candidate) override {
        bool now = false;
        update([&] {
            now = offerSent_;
            if (!now) held_.push_back(candidate);
        });
        if (now) sendCandidate(candidate);
    }
    void onSelectedCandidatePair(const rtc::RtcCandidatePair& pair) override {
        out_.log("selected pair " + pair.local.address + ":" + std::to_string(pair.local.port) + " -> " +
                 pair.remote.address + ":" + std::to_string(pair.remote.port) + " (" + pair.remote.candidateType + ")");
    }
    // Both the connection's and the channel's.
    void onError(const std::string& message) override { error("framework: " + message); }

    void onStateChange(rtc::RtcDataChannelState state) override {
        out_.log(std::string("control ") + rtc::toText(state));
        update([&] { channel_[phase_].push_back(rtc::toText(state)); });
    }
    void onMessage(std::vector<std::uint8_t> data, bool isBinary) override {
        std::string text(data.begin(), data.end());
        update([&] { echoes_.insert(std::move(text)); });
    }

    void error(const std::string& message) {
        out_.log("error: " + message);
        update([&] { errors_.push_back(message); });
    }

    // A new offer is on its way: this connection's candidates wait for it.
    void beginOffer() {
        update([&] {
            offerSent_ = false;
            answer_.reset();
            answerError_.reset();
        });
    }
    void offerSent(const std::string& sdp) {
        std::vector<rtc::RtcIceCandidate> held;
        out_.send({{"offer", sdp}});
        update([&] {
            offerSent_ = true;
            held.swap(held_);
        });
        for (const auto& candidate : held) sendCandidate(candidate);
    }
    void answered(std::string sdp) {
        update([&] { answer_ = std::move(sdp); });
    }
    void notAnswered(std::string message) {
        error("answerer: " + message);
        update([&] { answerError_ = std::move(message); });
    }
    void inputEnded() {
        update([&] { inputEnded_ = true; });
    }
    void setPhase(const std::string& phase) {
        update([&] { phase_ = phase; });
    }

    bool waitForNegotiationNeeded() {
        return waitFor([&] { return negotiationNeeded_ > 0; });
    }
    // The answer, or none when the other side refused, the input ended or the wait ran out.
    std::optional<std::string> waitForAnswer() {
        std::optional<std::string> answer;
        waitFor([&] {
            answer = answer_;
            return answer_ || answerError_ || inputEnded_;
        });
        return answer;
    }
    bool waitForEchoes(const std::string& phase) {
        return waitFor([&] { return echoesOf(phase) == kMessages; });
    }
    int echoes(const std::string& phase) const {
        std::scoped_lock lock(mutex_);
        return echoesOf(phase);
    }
    bool sawConnected(const std::string& phase) const {
        std::scoped_lock lock(mutex_);
        const auto& states = connection_[phase];
        return std::find(states.begin(), states.end(), "connected") != states.end();
    }
    bool waitForConnected(const std::string& phase) {
        return waitFor([&] {
            const auto& states = connection_[phase];
            return std::find(states.begin(), states.end(), "connected") != states.end();
        });
    }
    bool waitForControlOpen() {
        return waitFor([&] {
            const auto& states = channel_["initial"];
            return std::find(states.begin(), states.end(), "open") != states.end();
        });
    }
    json findings() const {
        std::scoped_lock lock(mutex_);
        return {{"connectionStates", connection_}, {"iceStates", ice_}, {"controlStates", channel_}, {"errors", errors_}};
    }

private:
    template <class Change>
    void update(Change change) {
        {
            std::scoped_lock lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    template <class Done>
    bool waitFor(Done done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, done);
    }
    int echoesOf(const std::string& phase) const {
        int count = 0;
        for (int i = 0; i < kMessages; ++i) count += echoes_.count(phase + "-" + std::to_string(i)) ? 1 : 0;
        return count;
    }
    void sendCandidate(const rtc::RtcIceCandidate& candidate) {
        json line = {{"candidate", candidate.sdp}};
        line["sdpMid"] = candidate.sdpMid ? json(*candidate.sdpMid) : json(nullptr);
        line["sdpMLineIndex"] = candidate.sdpMLineIndex ? json(*candidate.sdpMLineIndex) : json(nullptr);
        out_.send(line);
    }

    Output& out_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string phase_ = "initial";
    int negotiationNeeded_ = 0;
    bool offerSent_ = false;
    bool inputEnded_ = false;
    std::vector<rtc::RtcIceCandidate> held_;
    std::optional<std::string> answer_;
    std::optional<std::string> answerError_;
    std::set<std::string> echoes_;
    mutable json connection_ = json::object();
    mutable json ice_ = json::object();
    mutable json channel_ = json::object();
    std::vector<std::string> errors_;
};

// Reads the other side's lines until the input ends.
void readInput(Probe& probe, rtc::RtcPeerConnection& connection) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        json value;
        try {
            value = lumorra::core::parseStrictJson(line);
        } catch (const std::exception& error) {
            probe.error(std::string("input: ") + error.what());
            continue;
        }
        if (!value.is_object()) {
            probe.error("input: not an object");
        } else if (value.contains("answer") && value["answer"].is_string()) {
            probe.answered(value["answer"].get<std::string>());
        } else if (value.contains("error")) {
            probe.notAnswered(value["error"].is_string() ? value["error"].get<std::string>() : value["error"].dump());
        } else if (value.contains("candidate") && value["candidate"].is_string()) {
            rtc::RtcIceCandidate candidate{value["candidate"].get<std::string>(), std::nullopt, std::nullopt};
            if (candidate.sdp.empty()) continue;  // the end of the other side's candidates
            if (value.contains("sdpMid") && value["sdpMid"].is_string()) candidate.sdpMid = value["sdpMid"].get<std::string>();
            if (value.contains("sdpMLineIndex") && value["sdpMLineIndex"].is_number_integer())
                candidate.sdpMLineIndex = value["sdpMLineIndex"].get<int>();
            connection.addIceCandidate(candidate);
        } else {
            probe.error("input: unknown line");
        }
    }
    probe.inputEnded();
}

std::optional<std::string> await(const std::function<void(rtc::RtcCompletion)>& step) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    step([promise](std::optional<std::string> error) { promise->set_value(std::move(error)); });
    if (future.wait_for(kWait) != std::future_status::ready) return "no completion within the limit";
    return future.get();
}

std::pair<std::optional<rtc::RtcSessionDescription>, std::optional<std::string>> awaitDescription(
    const std::function<void(rtc::RtcDescriptionCompletion)>& step) {
    using Result = std::pair<std::optional<rtc::RtcSessionDescription>, std::optional<std::string>>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    step([promise](std::optional<rtc::RtcSessionDescription> description, std::optional<std::string> error) {
        promise->set_value({std::move(description), std::move(error)});
    });
    if (future.wait_for(kWait) != std::future_status::ready) return {std::nullopt, "no completion within the limit"};
    return future.get();
}

// One offer and its answer; false (the reason recorded) when a step failed. The descriptions' ICE and DTLS
// lines go into `record`.
bool negotiate(Probe& probe, rtc::RtcPeerConnection& connection, json& record) {
    probe.beginOffer();
    const auto offered = awaitDescription([&](auto done) { connection.createOffer(done); });
    if (!offered.first) {
        probe.error("createOffer: " + offered.second.value_or("no offer"));
        return false;
    }
    if (auto error = await([&](auto done) { connection.setLocalDescription(*offered.first, done); })) {
        probe.error("setLocalDescription: " + *error);
        return false;
    }
    record["offer"] = describe(offered.first->sdp);
    probe.offerSent(offered.first->sdp);
    const auto answer = probe.waitForAnswer();
    if (!answer) {
        probe.error("no answer");
        return false;
    }
    record["answer"] = describe(*answer);
    if (auto error = await([&](auto done) {
            connection.setRemoteDescription({rtc::RtcSdpType::answer, *answer}, done);
        })) {
        probe.error("setRemoteDescription: " + *error);
        return false;
    }
    return true;
}

void sendNumbered(Probe& probe, rtc::RtcDataChannel& channel, const std::string& phase) {
    for (int i = 0; i < kMessages; ++i)
        if (!channel.sendText(phase + "-" + std::to_string(i))) probe.error("control refused " + phase + "-" + std::to_string(i));
}

json member(const rtc::RtcStatsMember& value) {
    return std::visit([](const auto& v) { return json(v); }, value);
}

// The transport entries of the connection's statistics, for the DTLS and ICE states the framework reports.
json transports(rtc::RtcPeerConnection& connection) {
    auto promise = std::make_shared<std::promise<std::vector<rtc::RtcStatsEntry>>>();
    auto future = promise->get_future();
    connection.statistics([promise](std::vector<rtc::RtcStatsEntry> entries) { promise->set_value(std::move(entries)); });
    json out = json::array();
    if (future.wait_for(kWait) != std::future_status::ready) return out;
    for (const auto& entry : future.get()) {
        if (entry.type != "transport") continue;
        json members = json::object();
        for (const auto& [name, value] : entry.members) members[name] = member(value);
        out.push_back(members);
    }
    return out;
}

// 30 synthetic BGRA frames a second into the screen source, until stopped.
class Feeder {
public:
    explicit Feeder(rtc::RtcVideoSource& source) : source_(source) {}
    ~Feeder() { stop(); }
    void start() {
        thread_ = std::thread([this] {
            constexpr int kWidth = 640, kHeight = 360;
            auto next = std::chrono::steady_clock::now();
            for (std::uint64_t i = 0; !stopping_; ++i) {
                auto pixels = std::make_shared<std::vector<std::uint8_t>>(
                    rtc::RtcVideoFrame::packedSize(rtc::RtcPixelFormat::bgra, kWidth, kHeight));
                for (std::size_t p = 0; p < pixels->size(); ++p) (*pixels)[p] = static_cast<std::uint8_t>(p % 251 + i * 8);
                source_.pushFrame(rtc::RtcVideoFrame::packed(rtc::RtcPixelFormat::bgra, kWidth, kHeight, pixels));
                next += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    rtc::RtcVideoSource& source_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

int run(bool video, const std::string& address) {
    Output out;
    rtc::RtcPeerConnectionFactoryOptions options;
    options.localAddresses = std::vector<std::string>{address};
    options.iceTcp = false;
    rtc::WebrtcbinPeerConnectionFactory factory(options);

    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    std::thread worker([&] { context.run(); });
    auto probe = std::make_shared<Probe>(out);
    auto connection = factory.create(lumorra::webrtc::WebRTCIceConfiguration::make({}, false), probe,
                                     boost::asio::make_strand(context));
    json result = {{"video", video}};
    json negotiations = json::object();
    std::shared_ptr<rtc::RtcVideoSource> source;
    std::optional<Feeder> feeder;
    std::thread reader;
    bool restarted = false;

    [&] {
        if (!connection || !connection->start()) {
            probe->error("the peer connection could not be made or started");
            return;
        }
        reader = std::thread([&] { readInput(*probe, *connection); });
        if (video) {
            source = factory.createVideoSource();
            auto track = source ? factory.createVideoTrack(source, "screen") : nullptr;
            if (!track || !connection->addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly)) {
                probe->error("no video line");
                return;
            }
            feeder.emplace(*source);
            feeder->start();
        }
        auto control = connection->createDataChannel("control", {true, -1}, probe);
        if (!control) {
            probe->error("no control channel");
            return;
        }
        if (!probe->waitForNegotiationNeeded()) {
            probe->error("no negotiation-needed notice");
            return;
        }
        if (!negotiate(*probe, *connection, negotiations["initial"])) return;
        if (!probe->waitForConnected("initial")) probe->error("not connected before the restart");
        if (!probe->waitForControlOpen()) probe->error("control did not open");
        sendNumbered(*probe, *control, "before");
        if (!probe->waitForEchoes("before")) probe->error("echoes before the restart missing");
        if (video) {
            // Three seconds of pictures before the restart, for the other side to count.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            result["framesPushedAtRestart"] = source->framesPushed();
        }
        result["transportsBefore"] = transports(*connection);

        out.log("restarting ICE");
        probe->setPhase("restart");
        if (!connection->restartIce()) {
            probe->error("restartIce refused");
            return;
        }
        restarted = true;
        if (!negotiate(*probe, *connection, negotiations["restart"])) return;
        sendNumbered(*probe, *control, "after");
        if (!probe->waitForEchoes("after")) probe->error("echoes after the restart missing");
        if (!probe->waitForConnected("restart")) probe->error("not connected again after the restart");
        // Five seconds more of pictures, for the other side to count.
        if (video) std::this_thread::sleep_for(std::chrono::seconds(5));
        result["transportsAfter"] = transports(*connection);
        result["controlStateAfter"] = rtc::toText(control->readyState());
    }();

    result["restarted"] = restarted;
    result["negotiations"] = negotiations;
    result["echoesBefore"] = probe->echoes("before");
    result["echoesAfter"] = probe->echoes("after");
    result["connectedAgain"] = probe->sawConnected("restart");
    if (source) result["framesPushed"] = source->framesPushed();
    result.update(probe->findings());
    const bool ok = restarted && probe->echoes("after") == kMessages;
    result["ok"] = ok;
    out.send({{"result", result}});

    // Closing first ends a push that waits on a send line which never drains.
    if (connection) connection->close();
    if (feeder) feeder->stop();
    // The other side ends the input once it has the result.
    if (reader.joinable()) reader.join();
    work.reset();
    context.stop();
    worker.join();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    bool video = false;
    std::string address = "127.0.0.1";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--video") {
            video = true;
        } else if (arguments[i] == "--address" && i + 1 < arguments.size()) {
            address = arguments[++i];
        } else {
            return usage();
        }
    }
    return run(video, address);
}
