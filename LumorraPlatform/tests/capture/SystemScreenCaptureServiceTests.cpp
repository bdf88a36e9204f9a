/*
 * Runs SystemScreenCaptureService against a real X server, Xvfb, with windows that a test client
 * draws. A test starts the server, asks for the display's number, makes a stream and waits for
 * samples. Samples arrive on a strand of the runtime's workers while the test thread waits, so the
 * recording output locks its state. Where a test must show that no frame came, a second stream
 * acts as witness that grabbing went on.
 */
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraPlatform/media/RowBands.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "tests/capture/X11TestClient.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <filesystem>
#include <unistd.h>

namespace lumorra::platform {
namespace {

namespace asio = core::asio;
using testing::eventually;
using testing::XvfbServer;

// Written as 0xRRGGBB, the form in which rgbAt results are compared.
constexpr std::uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;

// Keeps the first and the latest sample whole (holding no more buffers, so the stream's pool never
// runs dry) and the frame status and time of every one.
class RecordingOutput final : public CaptureStreamOutput, public CaptureStreamDelegate {
public:
    // The status is empty when a sample has no attachments or lacks the key. A check against 0
    // then fails as well.
    struct Seen {
        std::optional<std::int64_t> status;
        double presentationSeconds = 0;
    };

    void didOutputSample(const CaptureSample& sample, CaptureOutputType) override {
        std::scoped_lock hold(lock_);
        // Kept from the first sample on, so a test can look at the opening frame after later ones
        // have arrived.
        if (!first_) first_ = sample;
        last_ = sample;
        seen_.push_back({sample.attachments && !sample.attachments->empty()
                             ? integerValue(sample.attachments->front(), CaptureSample::frameStatusKey)
                             : std::nullopt,
                         sample.presentationSeconds});
    }
    void didStopWithError(std::exception_ptr error) override {
        std::scoped_lock hold(lock_);
        stops_.push_back(error);
    }
    std::size_t count() const {
        std::scoped_lock hold(lock_);
        return seen_.size();
    }
    // Needs at least one sample, as an empty optional is dereferenced. Callers wait for count() >=
    // 1 first. A copy is returned, so it can be examined without the lock.
    CaptureSample first() const {
        std::scoped_lock hold(lock_);
        return *first_;
    }
    CaptureSample last() const {
        std::scoped_lock hold(lock_);
        return *last_;
    }
    std::vector<Seen> seen() const {
        std::scoped_lock hold(lock_);
        return seen_;
    }
    std::size_t stops() const {
        std::scoped_lock hold(lock_);
        return stops_.size();
    }

private:
    // Mutable so that the const readers can lock it. Samples are written on a worker thread and
    // read on the test's.
    mutable std::mutex lock_;
    std::optional<CaptureSample> first_, last_;
    std::vector<Seen> seen_;
    std::vector<std::exception_ptr> stops_;
};

// Turns a call with a completion into a blocking one. Null means success, otherwise the error is
// returned, and a completion that does not come in time gives a "hang" error.
std::exception_ptr waitFor(const std::function<void(CaptureCompletion)>& call) {
    // Shared with the completion, so a late one still finds a living promise after the wait has
    // given up.
    auto done = std::make_shared<std::promise<std::exception_ptr>>();
    call([done](std::exception_ptr error) { done->set_value(error); });
    auto future = done->get_future();
    if (future.wait_for(testing::kHangBound) != std::future_status::ready) return std::make_exception_ptr(std::runtime_error("hang"));
    return future.get();
}

// Reads the pixel at a fraction of the width and height, so one call suits streams of different
// sizes. 0.05 of 1280 x 720 is pixel (64, 36). Fractions must stay below 1.
std::uint32_t centre(const CaptureSample& sample, double fx, double fy) {
    PixelBuffer& buffer = *sample.imageBuffer;
    // The base address is read while the lock is held, which lasts until the function returns.
    PixelBufferLock lock(buffer, PixelBufferLockMode::readOnly);
    return rgbAt(buffer.baseAddress(0), buffer.bytesPerRow(0), static_cast<std::int64_t>(fx * buffer.width()),
                 static_cast<std::int64_t>(fy * buffer.height()));
}

// Looks at each pixel with a tolerance, so a trace of a colour is found even if scaling has mixed
// it a little.
bool holdsColour(const CaptureSample& sample, std::uint32_t rgb) {
    PixelBuffer& buffer = *sample.imageBuffer;
    PixelBufferLock lock(buffer, PixelBufferLockMode::readOnly);
    for (std::int64_t y = 0; y < buffer.height(); ++y) {
        for (std::int64_t x = 0; x < buffer.width(); ++x) {
            if (near(rgbAt(buffer.baseAddress(0), buffer.bytesPerRow(0), x, y), rgb, 24)) return true;
        }
    }
    return false;
}

// The runtime is declared first and so destroyed last. The service goes first, then the client and
// then the server it draws on.
class SystemScreenCaptureServiceTest : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& arguments, const std::string& screen) {
        // The order is fixed: client and service both need the display name, which exists when the
        // server is up.
        server = std::make_unique<XvfbServer>(arguments, screen);
        ASSERT_FALSE(server->display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
        client = std::make_unique<X11TestClient>(server->display);
        ASSERT_TRUE(client->ok());
        service = std::make_unique<SystemScreenCaptureService>(server->display, runtime.blocking());
    }

    ShareableContent content() {
        // Runs the coroutine on a worker and blocks the test thread until it ends. get() rethrows
        // its exception, which the test without a display relies on.
        return asio::co_spawn(runtime.workers(), service->shareableContent(), asio::use_future).get();
    }

    std::shared_ptr<CaptureStream> stream(const std::shared_ptr<RecordingOutput>& output, CaptureContentFilter filter,
                                          CaptureStreamConfiguration configuration) {
        // The same object is delegate and output. The stream is returned unstarted, so a test
        // decides when frames may begin.
        auto made = service->makeStream(std::move(filter), configuration, output);
        made->addOutput(output, CaptureOutputType::screen, queue);
        return made;
    }

    CaptureStreamConfiguration config(std::int64_t width, std::int64_t height) {
        CaptureStreamConfiguration c;
        c.width = width;
        c.height = height;
        c.minimumFrameIntervalTimescale = 1000;  // 1 ms: a screen that damage does not gate would flood
        return c;
    }

    core::Runtime runtime{2, 1};
    // A strand, so samples are handed over one at a time although the runtime has several threads
    // to run them on.
    asio::any_io_executor queue = asio::make_strand(runtime.workers());
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<X11TestClient> client;
    std::unique_ptr<SystemScreenCaptureService> service;
};

TEST_F(SystemScreenCaptureServiceTest, ContentListsTheDisplayAndTheMappedWindowsFrontToBack) {
    start({"-noreset"}, "1920x1080x24");
    // The windows overlap, and the one made later lies on top. The front one carries this
    // process's own id, so the path of its owner can be checked; 4242 is simply expected back.
    const Window back = client->window(10, 10, 50, 50, red, "back", 4242);
    const Window front = client->window(20, 20, 50, 50, blue, "front", ::getpid());
    const ShareableContent found = content();

    ASSERT_EQ(found.displays.size(), 1U);
    EXPECT_EQ(found.displays[0].width, 1920);
    EXPECT_EQ(found.displays[0].height, 1080);
    EXPECT_EQ(found.displays[0].frame, (PlatformRect{0, 0, 1920, 1080}));
    ASSERT_EQ(found.windows.size(), 2U);
    // The list starts with the topmost window, the reverse of the order in which they were made.
    EXPECT_EQ(found.windows[0].windowID, front);
    EXPECT_EQ(found.windows[0].title, "front");
    EXPECT_EQ(found.windows[0].ownerPID, ::getpid());
    // For a window of this process, the owner's bundle id is the path of the running executable.
    EXPECT_EQ(found.windows[0].ownerBundleID, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(found.windows[1].windowID, back);
    EXPECT_EQ(found.windows[1].title, "back");
    EXPECT_EQ(found.windows[1].ownerPID, 4242);
}

TEST_F(SystemScreenCaptureServiceTest, FramesFollowDamageAndStopWithTheCompletion) {
    start({"-noreset"}, "1920x1080x24");
    // Covers the corner that is sampled below: 0.05 of 1920 x 1080 is (96, 54), inside the 400 x
    // 400 window.
    const Window canvas = client->window(0, 0, 400, 400, red);
    const std::uint32_t display = content().displays.at(0).displayID;
    auto output = std::make_shared<RecordingOutput>();
    // A frame of 1280 x 720 from a screen of 1920 x 1080 is scaled, so colours are compared with
    // near() and not for equality.
    auto capture = stream(output, {display, {}}, config(1280, 720));
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->startCapture(done); }), nullptr);

    // A still screen still gives the first frame.
    ASSERT_TRUE(eventually([&] { return output->count() >= 1; }));
    const CaptureSample first = output->last();
    EXPECT_EQ(first.imageBuffer->width(), 1280);
    EXPECT_EQ(first.imageBuffer->height(), 720);
    EXPECT_EQ(first.imageBuffer->format(), PixelFormat::bgra);
    EXPECT_TRUE(near(centre(first, 0.05, 0.05), red));

    // Nothing changes while other streams start, grab and stop: no frame follows the first.
    for (int round = 0; round < 5; ++round) {
        // The small witness stream forces grabs of its own. Each must get its first frame, while
        // the stream under test stays quiet.
        auto witness = std::make_shared<RecordingOutput>();
        auto other = stream(witness, {display, {}}, config(64, 36));
        ASSERT_EQ(waitFor([&](CaptureCompletion done) { other->startCapture(done); }), nullptr);
        ASSERT_TRUE(eventually([&] { return witness->count() >= 1; }));
        ASSERT_EQ(waitFor([&](CaptureCompletion done) { other->stopCapture(done); }), nullptr);
    }
    // Leaves room for one more frame than the first, while a stream that copied the witnesses'
    // five grabs would exceed it.
    EXPECT_LE(output->count(), 2U) << "frames of a still screen";

    constexpr int draws = 3;
    // Starts with green because the window is red, so each fill really changes the screen.
    const std::uint32_t colours[draws] = {green, blue, red};
    for (int n = 0; n < draws; ++n) {
        client->fill(canvas, 0, 0, 400, 400, colours[n]);
        // Waits until the colour is seen before the next fill, otherwise two fills could end up in
        // one frame.
        ASSERT_TRUE(eventually([&] { return near(centre(output->last(), 0.05, 0.05), colours[n]); })) << n;
    }
    // Every frame after the first answers a change: one grab per damage report, at most a few per fill.
    const auto seen = output->seen();
    // With three fills the limit is 2 + 2 * 3 = 8 frames. At an interval of 1 ms, a stream that
    // ignored damage would go far beyond it.
    EXPECT_LE(seen.size(), 2U + 2U * draws);
    for (const auto& sample : seen) {
        EXPECT_EQ(sample.status, 0);
        EXPECT_TRUE(std::isfinite(sample.presentationSeconds));
    }

    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->stopCapture(done); }), nullptr);
    // Counted after the stop has completed. From then on no sample may arrive, not even one
    // already under way.
    const std::size_t stoppedAt = output->count();
    client->fill(canvas, 0, 0, 400, 400, blue);
    // A second stream's forced first frame shows that grabs went on meanwhile.
    auto witness = std::make_shared<RecordingOutput>();
    auto second = stream(witness, {display, {}}, config(64, 36));
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { second->startCapture(done); }), nullptr);
    ASSERT_TRUE(eventually([&] { return witness->count() >= 1; }));
    client->fill(canvas, 0, 0, 400, 400, green);
    // Seeing green in the witness proves that a change made after the stop was grabbed, so the
    // unchanged count below means something.
    ASSERT_TRUE(eventually([&] { return near(centre(witness->last(), 0.05, 0.05), green); }));
    EXPECT_EQ(output->count(), stoppedAt);
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { second->stopCapture(done); }), nullptr);
    // A stop that was asked for is answered by its completion and not reported to the delegate.
    EXPECT_EQ(output->stops(), 0U);
}

TEST_F(SystemScreenCaptureServiceTest, AConfigurationUpdateDeliversAFrameOfTheNewSizeAtOnce) {
    start({"-noreset"}, "640x480x24");
    const std::uint32_t display = content().displays.at(0).displayID;
    auto output = std::make_shared<RecordingOutput>();
    auto capture = stream(output, {display, {}}, config(320, 240));
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->startCapture(done); }), nullptr);
    ASSERT_TRUE(eventually([&] { return output->count() >= 1; }));

    // Nothing is drawn in this test, so a frame 160 wide can come from the update alone and not
    // from damage.
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->updateConfiguration(config(160, 90), done); }), nullptr);
    ASSERT_TRUE(eventually([&] { return output->last().imageBuffer->width() == 160; }));
    EXPECT_EQ(output->last().imageBuffer->height(), 90);
    // A width of 0 is refused through the completion, and the stream can still be stopped normally
    // afterwards.
    EXPECT_NE(waitFor([&](CaptureCompletion done) { capture->updateConfiguration(config(0, 90), done); }), nullptr);
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->stopCapture(done); }), nullptr);
}

TEST_F(SystemScreenCaptureServiceTest, ThePointerIsDrawnOnlyWhenAsked) {
    start({"-noreset"}, "640x480x24");
    // Fills the screen with one colour, so a pixel that differs near the pointer must belong to
    // the pointer.
    client->window(0, 0, 640, 480, red);
    XWarpPointer(client->display(), None, DefaultRootWindow(client->display()), 0, 0, 0, 0, 100, 100);
    // Xlib buffers requests. XSync waits until the server has handled the move, so the pointer is
    // in place before the first grab.
    XSync(client->display(), False);
    const std::uint32_t display = content().displays.at(0).displayID;
    // Checks a square of 40 x 40 pixels around (100, 100). The stream has the size of the screen,
    // so pixels are screen positions and colours can be compared exactly.
    const auto redAround = [](const CaptureSample& sample) {
        PixelBuffer& buffer = *sample.imageBuffer;
        PixelBufferLock lock(buffer, PixelBufferLockMode::readOnly);
        for (std::int64_t y = 80; y < 120; ++y) {
            for (std::int64_t x = 80; x < 120; ++x) {
                if (rgbAt(buffer.baseAddress(0), buffer.bytesPerRow(0), x, y) != red) return false;
            }
        }
        return true;
    };
    for (const bool showsCursor : {false, true}) {
        auto output = std::make_shared<RecordingOutput>();
        CaptureStreamConfiguration configuration = config(640, 480);
        configuration.showsCursor = showsCursor;
        auto capture = stream(output, {display, {}}, configuration);
        ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->startCapture(done); }), nullptr);
        ASSERT_TRUE(eventually([&] { return output->count() >= 1; }));
        ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->stopCapture(done); }), nullptr);
        // The square is pure red exactly when the pointer was not asked for.
        EXPECT_EQ(redAround(output->first()), !showsCursor) << showsCursor;
    }
}

std::size_t threadCount() {
    std::size_t count = 0;
    // Linux keeps one entry here for each thread of the process, so the number of entries is the
    // number of threads.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST_F(SystemScreenCaptureServiceTest, ADroppedStreamEndsItsWorker) {
    start({"-noreset"}, "640x480x24");
    const std::uint32_t display = content().displays.at(0).displayID;
    RowBands::shared();  // its threads serve every frame pass for the life of the process
    // Taken after the runtime, the service and the shared row threads exist, so the stream's own
    // worker is the one difference.
    const std::size_t before = threadCount();
    auto output = std::make_shared<RecordingOutput>();
    auto capture = stream(output, {display, {}}, config(64, 48));
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->startCapture(done); }), nullptr);
    ASSERT_TRUE(eventually([&] { return output->count() >= 1; }));
    EXPECT_EQ(threadCount(), before + 1);
    capture.reset();  // the last reference (or a delivery finishing just now) joins the worker
    // Dropping the pointer may leave a delivery holding the stream for a moment, so the count is
    // polled, not read once.
    EXPECT_TRUE(eventually([&] { return threadCount() == before; }));
}

// A cover over a red rectangle, excluded from the stream.
class CaptureExclusionTest : public SystemScreenCaptureServiceTest {
protected:
    // Both windows fill the same area, from 100 to 300 in each direction. The cover is made later
    // and hides the red one completely.
    void coverOverRed(const std::vector<std::string>& arguments) {
        start(arguments, "640x480x24");
        client->window(100, 100, 200, 200, red, "under");
        cover = client->window(100, 100, 200, 200, green, "Lumorra Local Privacy", ::getpid());
        display = content().displays.at(0).displayID;
    }
    CaptureSample firstFrame(CaptureContentFilter filter) {
        auto output = std::make_shared<RecordingOutput>();
        auto capture = stream(output, std::move(filter), config(640, 480));
        // A function that returns a value cannot use the fatal ASSERT macros, so these checks are
        // non-fatal.
        EXPECT_EQ(waitFor([&](CaptureCompletion done) { capture->startCapture(done); }), nullptr);
        EXPECT_TRUE(eventually([&] { return output->count() >= 1; }));
        EXPECT_EQ(waitFor([&](CaptureCompletion done) { capture->stopCapture(done); }), nullptr);
        return output->first();
    }

    Window cover = 0;
    std::uint32_t display = 0;
};

TEST_F(CaptureExclusionTest, WithCompositeWhatLiesUnderTheCoverShows) {
    coverOverRed({"-noreset"});
    const CaptureSample plain = firstFrame({display, {}});
    // 200.0 / 640 of a frame 640 wide is pixel 200, in the middle of the cover. The frame is not
    // scaled, so the colour must match exactly.
    EXPECT_EQ(centre(plain, 200.0 / 640, 200.0 / 480), green);

    // Xlib's Window type is wider than the filter's 32-bit numbers, hence the cast.
    const CaptureSample excluded = firstFrame({display, {static_cast<std::uint32_t>(cover)}});
    EXPECT_EQ(centre(excluded, 200.0 / 640, 200.0 / 480), red);
    // One point is not enough: no pixel of the frame may show the cover, its edges included.
    EXPECT_FALSE(holdsColour(excluded, green));
}

TEST_F(CaptureExclusionTest, WithoutCompositeTheCoverIsBlack) {
    // Starts the server without the Composite extension, which the service would need to read the
    // window under the cover.
    coverOverRed({"-noreset", "-extension", "Composite"});
    const CaptureSample excluded = firstFrame({display, {static_cast<std::uint32_t>(cover)}});
    // The hidden area turns black, so the excluded window's own content still does not appear.
    EXPECT_EQ(centre(excluded, 200.0 / 640, 200.0 / 480), 0x000000U);
    EXPECT_FALSE(holdsColour(excluded, green));
}

TEST_F(CaptureExclusionTest, AFilterUpdateAppliesWithoutARestart) {
    coverOverRed({"-noreset"});
    auto output = std::make_shared<RecordingOutput>();
    auto capture = stream(output, {display, {}}, config(640, 480));
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->startCapture(done); }), nullptr);
    ASSERT_TRUE(eventually([&] { return output->count() >= 1; }));
    // Shows that the cover was visible before the update, so the red below is the work of the new
    // filter.
    EXPECT_EQ(centre(output->last(), 200.0 / 640, 200.0 / 480), green);

    ASSERT_EQ(waitFor([&](CaptureCompletion done) {
                  capture->updateContentFilter({display, {static_cast<std::uint32_t>(cover)}}, done);
              }),
              nullptr);
    // The test draws nothing after the update, so the update itself must lead to a new frame.
    ASSERT_TRUE(eventually([&] { return centre(output->last(), 200.0 / 640, 200.0 / 480) == red; }));
    ASSERT_EQ(waitFor([&](CaptureCompletion done) { capture->stopCapture(done); }), nullptr);
}

TEST_F(SystemScreenCaptureServiceTest, WithoutADisplayQueriesAndStartsFail) {
    // No server runs under this name. start() is skipped, because it would set up a server and a
    // client.
    service = std::make_unique<SystemScreenCaptureService>(":4711", runtime.blocking());
    EXPECT_THROW(content(), PlatformError);
    auto output = std::make_shared<RecordingOutput>();
    // Making the stream and adding an output work without a display. The failure comes later,
    // through the completion of startCapture.
    auto capture = stream(output, {1, {}}, config(64, 64));
    const auto error = waitFor([&](CaptureCompletion done) { capture->startCapture(done); });
    ASSERT_NE(error, nullptr);
    try {
        // An error of another type, such as the "hang" from waitFor, is not caught below and fails
        // the test.
        std::rethrow_exception(error);
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), "X11ErrorDomain");
    }
}

}  // namespace
}  // namespace lumorra::platform
