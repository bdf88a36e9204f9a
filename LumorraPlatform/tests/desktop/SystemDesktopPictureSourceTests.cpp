/*
 * Checks how the desktop's picture is found, first through pure string parsing and then through
 * whole lookups against fake settings in a temporary home. The parsing tests cover the two steps a
 * gsettings answer goes through: the quoted text is unwrapped, then the URI becomes a local path.
 * The lookup tests write a shell script in place of gsettings, an XFCE settings file, or neither,
 * and then call current(), which runs the coroutine to its end. GNOME's answer comes first, XFCE's
 * file serves when that gives no usable path, and nullopt is the result when neither does.
 */
#include "LumorraPlatform/desktop/SystemDesktopPictureSource.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace lumorra::platform {
namespace {

using Source = SystemDesktopPictureSource;

TEST(SystemDesktopPictureSource, ReadsGVariantStringsAndLocalLocations) {
    EXPECT_EQ(Source::gvariantString("'file:///a/b.png'"), "file:///a/b.png");
    EXPECT_EQ(Source::gvariantString(R"("it's here")"), "it's here");
    EXPECT_EQ(Source::gvariantString(R"('it\'s \\ here')"), R"(it's \ here)");
    // Refused in turn: no quotes at all, a lone quote, an unclosed string, a value of another
    // type, text after the closing quote, an array, and an escape that is not known.
    for (const char* refused : {"", "'", "'open", "uint32 5", "'a'b'", "@as []", R"('bad\q')"}) {
        EXPECT_EQ(Source::gvariantString(refused), std::nullopt) << refused;
    }

    EXPECT_EQ(Source::localPath("file:///usr/share/my%20picture.jpg"), "/usr/share/my picture.jpg");
    // The scheme matches in any case, and localhost counts as this machine; another host name is
    // refused below.
    EXPECT_EQ(Source::localPath("FILE://localhost/a.png"), "/a.png");
    EXPECT_EQ(Source::localPath("/plain/path.png"), "/plain/path.png");
    // A percent sign needs two hex digits after it, so "%2" at the end and "%zz" fail. "%00"
    // decodes to a NUL, which would cut the path short in C calls, so it is refused too.
    for (const char* refused : {"", "relative.png", "https://example.com/a.png", "file://otherhost/a.png",
                                "file:///a%2", "file:///a%zz", "file:///a%00b"}) {
        EXPECT_EQ(Source::localPath(refused), std::nullopt) << refused;
    }
}

struct DesktopPictureFixture : ::testing::Test {
    // Declared before the two paths, whose initializers read it: members are initialized in order
    // of declaration.
    testing::TemporaryHome home;
    std::filesystem::path gsettings = home.path() / "gsettings";
    std::filesystem::path config = home.path() / ".config";

    // A stand-in for gsettings that prints the value of "<schema> <key>" from a table, exits 1 for others.
    void fakeGsettings(const std::string& cases) {
        // The temporary stream closes at the end of this statement, which matters because Linux
        // refuses to execute a file still open for writing. Opening it truncates, so a second call
        // replaces the whole table. The catch-all stands last because the shell takes the first
        // pattern that matches.
        std::ofstream(gsettings) << "#!/bin/sh\ncase \"$2 $3\" in\n" << cases << "*) exit 1 ;;\nesac\n";
        ::chmod(gsettings.c_str(), 0755);
    }
    void xfceSettings(const std::string& xml) {
        const auto folder = config / "xfce4" / "xfconf" / "xfce-perchannel-xml";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "xfce4-desktop.xml") << xml;
    }
    std::optional<std::filesystem::path> current() {
        Source source(gsettings, config);
        boost::asio::io_context io;
        std::optional<std::filesystem::path> result;
        // Spawning only queues the coroutine; run() below drives it and returns once no work is
        // left, so the locals captured by reference outlive the handler. An exception thrown in
        // the coroutine arrives here as error.
        boost::asio::co_spawn(io, source.currentPicture(), [&](std::exception_ptr error, auto value) {
            EXPECT_FALSE(error);
            result = std::move(value);
        });
        io.run();
        return result;
    }
};

TEST_F(DesktopPictureFixture, GnomeNamesThePictureOfTheColourSchemeInUse) {
    fakeGsettings(
        "'org.gnome.desktop.background picture-uri') echo \"'file:///pictures/light%20one.png'\" ;;\n"
        "'org.gnome.desktop.background picture-uri-dark') echo \"'file:///pictures/dark.png'\" ;;\n"
        "'org.gnome.desktop.interface color-scheme') echo \"'default'\" ;;\n");
    EXPECT_EQ(current(), "/pictures/light one.png");

    fakeGsettings(
        "'org.gnome.desktop.background picture-uri') echo \"'file:///pictures/light.png'\" ;;\n"
        "'org.gnome.desktop.background picture-uri-dark') echo \"'file:///pictures/dark.png'\" ;;\n"
        "'org.gnome.desktop.interface color-scheme') echo \"'prefer-dark'\" ;;\n");
    EXPECT_EQ(current(), "/pictures/dark.png");

    // Dark preferred but no dark picture set: the one picture.
    fakeGsettings(
        "'org.gnome.desktop.background picture-uri') echo \"'file:///pictures/light.png'\" ;;\n"
        "'org.gnome.desktop.background picture-uri-dark') echo \"''\" ;;\n"
        "'org.gnome.desktop.interface color-scheme') echo \"'prefer-dark'\" ;;\n");
    EXPECT_EQ(current(), "/pictures/light.png");
}

TEST_F(DesktopPictureFixture, XfceSettingsServeWhenGnomeNamesNothing) {
    xfceSettings(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-desktop" version="1.0">
  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitorVirtual-1" type="empty">
        <property name="workspace0" type="empty">
          <property name="color-style" type="int" value="0"/>
          <property name="last-image" type="string" value="/home/u/Pictures/sea &amp; sky.jpg"/>
        </property>
        <property name="workspace1" type="empty">
          <property name="last-image" type="string" value="/home/u/Pictures/other.jpg"/>
        </property>
      </property>
    </property>
  </property>
</channel>
)");
    // The file names two pictures, and the one of workspace0 is expected over that of workspace1.
    // The entity &amp; in the XML comes back as a plain ampersand.
    EXPECT_EQ(current(), "/home/u/Pictures/sea & sky.jpg");  // no gsettings program at all
    // GNOME does answer now, but with a web address, which localPath refuses, so the lookup still
    // has to go on to XFCE.
    fakeGsettings("'org.gnome.desktop.background picture-uri') echo \"'https://example.com/a.png'\" ;;\n");
    EXPECT_EQ(current(), "/home/u/Pictures/sea & sky.jpg");
}

TEST_F(DesktopPictureFixture, NothingNamedIsNone) {
    EXPECT_EQ(current(), std::nullopt);
    fakeGsettings("");
    EXPECT_EQ(current(), std::nullopt);
    // A last-image property without a value attribute has to count as no picture, not as an empty
    // path.
    xfceSettings(R"(<channel name="xfce4-desktop"><property name="last-image" type="string"/></channel>)");
    EXPECT_EQ(current(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
