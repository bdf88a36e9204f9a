// Clients of the network agent's local socket, as the server's request-line reader hands them to the agent
// core: the core runs over its tests' scripted ports and peers, a memory keychain, pins and activity in
// memory and a manual clock. Nothing may crash. A line longer than the limit is answered
// "request_too_large" and one that is no JSON object "invalid_request", both before the core sees it; input
// without a line feed is closed unanswered; every line written is one JSON object, the first with a boolean
// "ok"; once the clock has passed every wait of the core, every connection is served to its end and closed.
//
// Input: a flag byte, then the connections' bytes separated by NUL bytes (a request line never holds one).
// Bit 0 of the flag signs the core in, bit 1 also gives it the full-access policy, bit 5 also reports the
// cloud connected; bits 2-4 choose the size of the pieces each connection's bytes arrive in.
#include "support/AsioWarmUp.h"
#include "support/FuzzInput.h"
#include "support/MemoryFileSystem.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraNetwork/agent/NetworkAgentCore.h"
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"
#include "LumorraNetwork/local/NetworkLocalError.h"
#include "LumorraNetwork/local/NetworkLocalPolicy.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "local/NetworkLocalRequestLine.h"
#include "tests/support/ScriptedAgentPorts.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace lumorra;
using network::NetworkLocalConnection;
using Bytes = NetworkLocalConnection::Bytes;
using json = nlohmann::json;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "NetworkLocalRequestFuzz: %s\n", what);
    std::abort();
}

// A client that sends its bytes in pieces of a fixed size, then ends its side; it keeps what it is sent.
class FeedConnection final : public NetworkLocalConnection {
public:
    FeedConnection(Bytes input, std::size_t piece) : input_(std::move(input)), piece_(piece) {}

    std::uint32_t peerUID() const override { return 1000; }
    bool isClosed() const override { return closed_; }
    core::asio::awaitable<std::optional<Bytes>> readChunk() override;
    void pushBack(Bytes data) override { pushed_.insert(pushed_.begin(), data.begin(), data.end()); }
    core::asio::awaitable<void> write(Bytes data) override;
    core::asio::awaitable<void> finishWriting() override { co_return; }
    void close() override { closed_ = true; }

    const std::string& written() const { return written_; }

private:
    Bytes input_;
    std::size_t piece_;
    std::size_t at_ = 0;
    Bytes pushed_;
    std::string written_;
    bool closed_ = false;
};

core::asio::awaitable<std::optional<Bytes>> FeedConnection::readChunk() {
    if (closed_) co_return std::nullopt;
    if (!pushed_.empty()) co_return std::exchange(pushed_, {});
    if (at_ >= input_.size()) co_return std::nullopt;
    const std::size_t count = std::min(piece_, input_.size() - at_);
    Bytes piece(input_.begin() + static_cast<std::ptrdiff_t>(at_),
                input_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    co_return piece;
}

core::asio::awaitable<void> FeedConnection::write(Bytes data) {
    if (closed_) throw network::NetworkLocalError::closed();
    written_.append(data.begin(), data.end());
    co_return;
}

// What lives as long as the process: the contexts, the clock, the keychain and the identity store.
struct Rig {
    Rig()
        : keychain(std::make_shared<lumorra::testing::MemoryKeychain>()),
          identity(std::make_shared<network::NetworkIdentityStore>(
              std::make_shared<network::NetworkLoginKeychain>(keychain, "svc"),
              std::make_shared<network::SoftwareNetworkKeyFactory>(), nullptr, io.get_executor())) {
        clock.attach(io);
        fuzzing::fillStrandLocks(io);
    }

    std::shared_ptr<network::NetworkAgentCore> makeCore() {
        network::NetworkAgentCore::Options options;
        options.identity = identity;
        options.pins = std::make_shared<network::NetworkPeerPins>("/home/fuzz/.lumorra/network/peers.json", files);
        options.activity = std::make_shared<network::NetworkActivityWriter>("/home/fuzz/activity", clock, files);
        options.ports = std::make_shared<network::testing::ScriptedAgentPorts>(clock);
        options.log = [](const std::string&) {};
        options.pool = io.get_executor();
        options.blocking = io.get_executor();
        options.clock = &clock;
        return std::make_shared<network::NetworkAgentCore>(std::move(options));
    }

    template <class T>
    void run(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(io.get_executor(), std::move(op));
        clock.runUntilIdle();
        if (!task.done()) fail("a set-up step waits");
    }

    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    fuzzing::MemoryFileSystem files;
    std::shared_ptr<lumorra::testing::MemoryKeychain> keychain;
    std::shared_ptr<network::NetworkIdentityStore> identity;
};

void checkAnswers(const Bytes& input, const FeedConnection& connection) {
    const std::string& written = connection.written();
    const auto newline = std::find(input.begin(), input.end(), std::uint8_t('\n'));
    const auto line = static_cast<std::size_t>(newline - input.begin());
    const std::string tooLarge = R"({"error":"request_too_large","ok":false})" "\n";
    const std::string invalid = R"({"error":"invalid_request","ok":false})" "\n";
    if (line > network::NetworkLocalPolicy::maxRequestBytes) {
        if (written != tooLarge) fail("a line past the limit is not answered request_too_large");
        return;
    }
    if (newline == input.end()) {
        if (!written.empty()) fail("input without a line feed is answered");
        return;
    }
    if (!core::parseStrictJsonObject(std::span<const std::uint8_t>(input.data(), line))) {
        if (written != invalid) fail("a line that is no JSON object is not answered invalid_request");
        return;
    }
    if (written.empty() || written.back() != '\n') fail("a request is not answered with whole lines");
    std::size_t start = 0;
    for (bool first = true; start < written.size(); first = false) {
        const std::size_t end = written.find('\n', start);
        const auto answer =
            core::parseStrictJsonObject(core::asBytes(std::string_view(written).substr(start, end - start)));
        if (!answer) fail("an answer line is no JSON object");
        if (first && (!answer->contains("ok") || !(*answer)["ok"].is_boolean())) fail("an answer without a boolean ok");
        start = end + 1;
    }
}

Rig& sharedRig() {
    static Rig* const rig = new Rig;
    return *rig;
}

}  // namespace

// The rig is made before libFuzzer counts what inputs allocate.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sharedRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig* const rig = &sharedRig();
    fuzzing::FuzzInput input({data, size});
    const std::uint8_t flags = input.byte();
    static constexpr std::array<std::size_t, 8> kPieces = {1, 3, 16, 100, 1024, 4096, 16'385, 1u << 20};
    const std::size_t piece = kPieces[(flags >> 2) & 7];

    auto core = rig->makeCore();
    if (flags & 0x23) {
        const json account = {{"op", "account"}, {"accountId", "acct-1"}, {"deviceId", "dev-1"},
                              {"cloud", "https://cloud.example"}};
        rig->run(core->setAccount(account));
    }
    if (flags & 0x02) rig->run(core->receive({network::NetworkAgentFrame::Policy{"full", 1, 30'000}}));
    if (flags & 0x20) rig->run(core->cloudStateChanged(network::NetworkCloudState::connected));

    struct Client {
        Bytes input;
        std::shared_ptr<FeedConnection> connection;
        std::unique_ptr<lumorra::testing::TestTask<void>> task;
    };
    std::vector<Client> clients;
    const std::span<const std::uint8_t> rest = input.rest();
    for (std::size_t start = 0; start <= rest.size() && clients.size() < 8;) {
        const auto separator = std::find(rest.begin() + static_cast<std::ptrdiff_t>(start), rest.end(), std::uint8_t(0));
        const auto end = static_cast<std::size_t>(separator - rest.begin());
        Client client;
        client.input.assign(rest.begin() + static_cast<std::ptrdiff_t>(start), separator);
        client.connection = std::make_shared<FeedConnection>(client.input, piece);
        std::shared_ptr<network::NetworkLocalHandler> handler = core;
        client.task = std::make_unique<lumorra::testing::TestTask<void>>(
            rig->io.get_executor(), network::serveRequestLine(std::move(handler), client.connection, rig->clock));
        rig->clock.runUntilIdle();
        clients.push_back(std::move(client));
        start = end + 1;
    }
    // Past every wait of the core a connection may be in: the request limit, a connect's wait for its
    // session, an accept's and an offer's wait for the indicator; most inputs wait for nothing.
    const auto served = [&clients] {
        return std::all_of(clients.begin(), clients.end(), [](const Client& client) { return client.task->done(); });
    };
    for (int step = 0; step < 4 && !served(); ++step) rig->clock.advance(std::chrono::seconds(35));

    for (const Client& client : clients) {
        if (!client.task->done()) fail("a connection is still being served");
        if (client.task->error()) fail("serving a connection failed");
        if (!client.connection->isClosed()) fail("a connection is left open");
        checkAnswers(client.input, *client.connection);
    }
    clients.clear();
    core.reset();
    rig->clock.runUntilIdle();
    // Emptied before the input ends: what an input leaves allocated is a leak to libFuzzer.
    rig->files.clear();
    return 0;
}
