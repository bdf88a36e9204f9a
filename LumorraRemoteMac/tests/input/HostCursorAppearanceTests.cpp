#include "LumorraRemoteMac/input/HostCursorAppearance.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/input/XCursorSource.h"
#include "LumorraPlatform/testing/input/SettableCursorSource.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {
namespace {

using lumorra::testing::SettableCursorSource;
using platform::CursorImage;
using platform::StandardCursor;

CursorImage image(std::uint8_t fill, double hotspot = 4, double size = 16) {
    return CursorImage{std::vector<std::uint8_t>(8, fill), hotspot, hotspot, size, size};
}

// Every standard cursor has an image of its own.
std::shared_ptr<SettableCursorSource> standardSource() {
    auto source = std::make_shared<SettableCursorSource>();
    for (int i = 0; i <= static_cast<int>(StandardCursor::dragLink); ++i)
        source->standards[static_cast<StandardCursor>(i)] = image(static_cast<std::uint8_t>(i + 1));
    return source;
}

TEST(HostCursorAppearanceTest, EachStandardCursorGivesItsKindAndAnyOtherImageIsAnArrow) {
    const struct {
        StandardCursor cursor;
        std::string kind;
    } cases[] = {
        {StandardCursor::iBeam, "ibeam"},
        {StandardCursor::iBeamVertical, "ibeam"},
        {StandardCursor::pointingHand, "pointingHand"},
        {StandardCursor::openHand, "openHand"},
        {StandardCursor::closedHand, "closedHand"},
        {StandardCursor::resizeLeftRight, "resizeHorizontal"},
        {StandardCursor::resizeLeft, "resizeHorizontal"},
        {StandardCursor::resizeRight, "resizeHorizontal"},
        {StandardCursor::resizeUpDown, "resizeVertical"},
        {StandardCursor::resizeUp, "resizeVertical"},
        {StandardCursor::resizeDown, "resizeVertical"},
        {StandardCursor::crosshair, "crosshair"},
        {StandardCursor::operationNotAllowed, "notAllowed"},
        {StandardCursor::dragCopy, "pointingHand"},
        {StandardCursor::dragLink, "pointingHand"},
    };
    auto source = standardSource();
    HostCursorAppearance appearance(source);
    for (const auto& c : cases) {
        source->currentImage = source->standards[c.cursor];
        EXPECT_EQ(appearance.kind(), c.kind) << static_cast<int>(c.cursor);
    }
    source->currentImage = image(0xEE);  // an application's own cursor
    EXPECT_EQ(appearance.kind(), "arrow");
    // A standard image with another hot spot is no standard cursor.
    source->currentImage = image(1, 5);
    EXPECT_EQ(appearance.kind(), "arrow");
}

TEST(HostCursorAppearanceTest, AnUnchangedCursorIsClassifiedOnceButReadEachTime) {
    auto source = standardSource();
    source->currentImage = image(3);  // the pointing hand: three comparisons
    HostCursorAppearance appearance(source);
    EXPECT_EQ(appearance.kind(), "pointingHand");
    EXPECT_EQ(source->standardReads, 3);
    EXPECT_EQ(appearance.kind(), "pointingHand");
    EXPECT_EQ(source->standardReads, 3);
    EXPECT_EQ(source->currentReads, 2);

    // A new hot spot alone, or new bytes alone, classify again.
    source->currentImage = image(3, 5);
    EXPECT_EQ(appearance.kind(), "arrow");
    EXPECT_EQ(source->standardReads, 18);
    source->currentImage = image(1, 5);
    appearance.kind();
    EXPECT_EQ(source->standardReads, 33);
}

TEST(HostCursorAppearanceTest, TheCacheTellsAbsentRepresentationsApart) {
    auto source = standardSource();
    source->currentImage = image(0xEE, 4, 20);  // no standard size
    source->currentImage.representation.reset();
    HostCursorAppearance appearance(source);
    appearance.kind();
    appearance.kind();  // both absent: equal
    EXPECT_EQ(source->standardReads, 15);
    source->currentImage = image(0xEE, 4, 20);  // one absent: different
    appearance.kind();
    EXPECT_EQ(source->standardReads, 30);
}

TEST(HostCursorAppearanceTest, ImagesWithoutRepresentationMatchOnEqualSizeOnly) {
    CursorImage bare{std::nullopt, 4, 4, 16, 16};
    EXPECT_TRUE(HostCursorAppearance::matches(bare, image(1)));
    EXPECT_TRUE(HostCursorAppearance::matches(image(1), bare));
    EXPECT_FALSE(HostCursorAppearance::matches(bare, image(1, 4, 24)));
    EXPECT_FALSE(HostCursorAppearance::matches(bare, image(1, 5)));
    EXPECT_FALSE(HostCursorAppearance::matches(image(1), image(2)));
    EXPECT_TRUE(HostCursorAppearance::matches(image(1), image(1)));

    // A standard cursor the system lacks matches nothing, so the next one is found.
    auto source = standardSource();
    source->standards.erase(StandardCursor::iBeam);
    source->currentImage = bare;  // equal in size to every standard image: the first present one wins
    EXPECT_EQ(HostCursorAppearance::classify(bare, *source), "ibeam");  // the vertical one
    source->standards.erase(StandardCursor::iBeamVertical);
    EXPECT_EQ(HostCursorAppearance::classify(bare, *source), "pointingHand");
}

// The window's cursor and the source's reference must come from the theme at one size. The size
// libXcursor derives for a display was seen to change once other X clients had run in this process
// (a whole-program run), so the test names it.
class PinnedCursorSize {
public:
    PinnedCursorSize() {
        if (const char* value = std::getenv("XCURSOR_SIZE")) previous_ = value;
        ::setenv("XCURSOR_SIZE", "24", 1);
    }
    ~PinnedCursorSize() {
        if (previous_) ::setenv("XCURSOR_SIZE", previous_->c_str(), 1);
        else ::unsetenv("XCURSOR_SIZE");
    }

private:
    std::optional<std::string> previous_;
};

TEST(HostCursorAppearanceXTest, TheThemesTextCursorUnderThePointerIsAnIBeam) {
    const PinnedCursorSize size;
    lumorra::testing::XvfbServer server({"-noreset"}, "320x240x24");
    if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    const lumorra::testing::XDisplayConnection connection = lumorra::testing::openXDisplay(server.display);
    Display* d = connection.get();
    ASSERT_TRUE(d);
    auto source = std::make_shared<platform::XCursorSource>(server.display);
    HostCursorAppearance appearance(source);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 100, 100);
    XSync(d, False);
    EXPECT_EQ(appearance.kind(), "arrow");  // the server's own root cursor is no standard one

    const Cursor xterm = XcursorLibraryLoadCursor(d, "xterm");
    if (xterm == 0 || !source->standard(StandardCursor::iBeam)) {
        LUMORRA_MISSING_REAL_PART("the cursor theme has no text cursor");
    }
    XSetWindowAttributes attributes{};
    attributes.cursor = xterm;
    const Window window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWCursor, &attributes);
    XMapWindow(d, window);
    XSync(d, False);
    EXPECT_EQ(appearance.kind(), "ibeam");
}

}  // namespace
}  // namespace lumorra::host
