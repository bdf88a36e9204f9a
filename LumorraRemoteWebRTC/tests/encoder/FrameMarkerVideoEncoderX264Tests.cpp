/*
 * Sends a marked picture through the default H.264 encoder and a separate GStreamer decoder, and
 * checks that the token registered with the tracker can be read from the decoded pixels. The
 * factory under test and the test share one tracker: the test registers a pixel buffer with its
 * token, then encodes a frame wrapping that same buffer. Encoded images arrive through a callback,
 * so the test polls for the first one and decodes it after releasing the encoder.
 */
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraRemoteWebRTC/encoder/EncoderWarmupResource.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lumorra::webrtc {
namespace {

// The token read back from one H.264 access unit decoded by avdec_h264.
std::optional<std::uint32_t> decodeToken(const std::vector<std::uint8_t>& accessUnit) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src caps=video/x-h264,stream-format=byte-stream,alignment=au format=bytes ! h264parse ! "
        "avdec_h264 ! videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=false",
        &error);
    if (!pipeline) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Each lookup by name returns a reference of its own, which is why src and sink are released
    // separately from the pipeline at the end.
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBuffer* buffer = gst_buffer_new_memdup(accessUnit.data(), accessUnit.size());
    // The push takes ownership of the buffer, so it is not unreferenced here.
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    // Ending the stream makes the decoder give out a picture it may be holding back for
    // reordering, and lets the pull below return even when nothing was decoded.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    std::optional<std::uint32_t> token;
    // Blocks until a picture or the end of the stream; a null sample leaves the token empty.
    if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            // Detection reads the luma plane alone and needs its stride, since rows can be padded
            // beyond the picture width.
            token = RemoteVideoFrameMarker::detect(static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                                   GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                                   GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    }
    // An element must be back in the null state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return token;
}

TEST(FrameMarkerVideoEncoderX264, AMarkedFrameDecodesToItsToken) {
    auto inner = std::shared_ptr<VideoEncoderFactory>(makeDefaultVideoEncoderFactory());
    if (inner->supportedCodecs().empty()) LUMORRA_MISSING_REAL_PART("x264enc is not installed");
    gst_init(nullptr, nullptr);
    if (GstElementFactory* decoder = gst_element_factory_find("avdec_h264"))
        gst_object_unref(decoder);
    else
        LUMORRA_MISSING_REAL_PART("avdec_h264 is not installed");

    auto tracker = std::make_shared<OutboundFrameMarkerTracker>(8, nullptr);
    FrameMarkerVideoEncoderFactory factory(inner, tracker, false, nullptr, {}, [](std::string_view) {});
    auto encoder = factory.createEncoder({"H264", {}});
    ASSERT_NE(encoder, nullptr);
    std::mutex lock;
    std::vector<EncodedImage> images;
    // The list is locked here and in the polling below because images may be delivered while the
    // test is looking at it.
    encoder->setCallback([&](const EncodedImage& image) {
        std::lock_guard guard(lock);
        images.push_back(image);
        return true;
    });
    auto settings = NativeEncoderWarmupResource::warmupSettings("H264");
    settings.width = 1280;
    settings.height = 720;
    settings.startBitrate = 2000;
    ASSERT_EQ(encoder->startEncode(settings, 2), VideoEncoderStatus::ok);

    auto pixels = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{1280, 720, platform::PixelFormat::bgra});
    {
        // The scope ends the write lock before the buffer is registered and encoded.
        platform::PixelBufferLock pixelLock(*pixels, platform::PixelBufferLockMode::readWrite);
        // Dividing x by 4 gives the four bytes of a pixel the same value, so the picture is a grey
        // diagonal ramp from 0 to 127. Pixel 100 in row 50 gets 150 & 127 = 22.
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280 * 4; ++x)
                pixels->baseAddress(0)[y * pixels->bytesPerRow(0) + x] = static_cast<std::uint8_t>((x / 4 + y) & 0x7F);
    }
    int calls = 0;
    // Registration comes before encode and names the very buffer the frame wraps; the callback
    // must report the token exactly once.
    tracker->registerFrame(pixels, 0x5EED1234, [&](std::uint32_t token) {
        EXPECT_EQ(token, 0x5EED1234u);
        ++calls;
    });
    VideoFrame frame;
    frame.buffer = std::make_shared<PixelBufferVideoBuffer>(pixels);
    frame.timeStampNs = 1'000'000'000;
    ASSERT_EQ(encoder->encode(frame, std::nullopt, {VideoFrameType::key}), VideoEncoderStatus::ok);
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        std::lock_guard guard(lock);
        return !images.empty();
    }));
    EXPECT_EQ(calls, 1);
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard guard(lock);
        bytes.assign(images.front().bytes.begin(), images.front().bytes.end());
    }
    EXPECT_EQ(encoder->release(), VideoEncoderStatus::ok);
    EXPECT_EQ(decodeToken(bytes), 0x5EED1234u);
}

}  // namespace
}  // namespace lumorra::webrtc
