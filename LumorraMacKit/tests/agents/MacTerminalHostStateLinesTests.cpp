/*
 * Checks when state lines reach the output: reports made during a start are held until release()
 * and then go out in order, while fail() replaces them with a single "failed" line. Each test
 * reads everything back from a pipe and compares the whole text, so a missing, extra or misplaced
 * line shows.
 */
#include "LumorraMacKit/agents/MacTerminalHostStateLines.h"

#include "LumorraMacKit/agents/MacTerminalHostAgent.h"
#include "LumorraMacKit/server/NativeStdout.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace lumorra::mackit {
namespace {

// The lines on a pipe; a marker written straight to the output shows where held lines went out.
class MacTerminalHostStateLinesTest : public ::testing::Test {
protected:
    MacTerminalHostStateLinesTest() {
        EXPECT_EQ(::pipe(fds_), 0);
        out_ = std::make_shared<NativeStdout>(fds_[1]);
    }
    ~MacTerminalHostStateLinesTest() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    void mark(const std::string& name) { out_->write(name + "\n"); }
    // Everything written so far: the marker "end" comes last, so the read stops there.
    std::string written() {
        mark("end");
        std::string text;
        char buffer[4096];
        // One read may bring only part of the text. The write end is still open, so a read after
        // the marker would block instead of reporting the end.
        while (!text.ends_with("end\n")) {
            const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    static std::string line(std::string_view state) { return MacTerminalHostAgent::stateLine(state); }

    int fds_[2] = {-1, -1};
    std::shared_ptr<NativeStdout> out_;
};

TEST_F(MacTerminalHostStateLinesTest, StatesToldDuringTheStartGoOutOnceTheHostIsInItsSlot) {
    MacTerminalHostStateLines states(out_);
    states.report("ready");
    states.report("policy_unavailable");
    // Written after both reports yet expected before them, which proves that they were held.
    mark("started");
    states.release();
    states.report("closed");
    EXPECT_EQ(written(), "started\n" + line("ready") + line("policy_unavailable") + line("closed") + "end\n");
}

TEST_F(MacTerminalHostStateLinesTest, AFailedStartEndsWithFailedAlone) {
    MacTerminalHostStateLines states(out_);
    states.report("closed");
    states.fail();
    states.report("closed");
    // Neither the report held before the failure, nor the one after it, nor this release adds a
    // line.
    states.release();
    EXPECT_EQ(written(), line("failed") + "end\n");
}

}  // namespace
}  // namespace lumorra::mackit
