#include "LumorraMacKit/runtime/SystemLaunchAtLoginService.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/jobs/MacAppExecutable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lumorra::mackit {
namespace {

std::string textOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SystemLaunchAtLoginServiceTest, RegisteringWritesAnOwnerOnlyEntryThatRunsTheBundleExecutable) {
    lumorra::testing::TemporaryHome home;
    const std::filesystem::path folder = home.path() / ".config" / "autostart";
    const std::string executable = MacAppExecutable::path("/opt/Lumorra Dev.app", "Lumorra");
    SystemLaunchAtLoginService service(folder, executable);
    EXPECT_EQ(service.status(), 0);

    service.registerApp();
    EXPECT_EQ(service.status(), 1);
    const std::filesystem::path entry = folder / "lumorra.desktop";
    EXPECT_NE(textOf(entry).find("\nExec=\"/opt/Lumorra Dev.app/Contents/MacOS/Lumorra\"\n"), std::string::npos);
    struct ::stat status {};
    ASSERT_EQ(::stat(entry.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_EQ(SystemLaunchAtLoginService(folder, "/usr/lib/other").status(), 0) << "an entry for another program";
    const std::filesystem::path elsewhere = home.path() / "elsewhere.desktop";
    std::filesystem::rename(entry, elsewhere);
    std::filesystem::create_symlink(elsewhere, entry);
    EXPECT_EQ(service.status(), 0) << "a link is not ours, whatever it points at";
    std::ofstream(elsewhere, std::ios::trunc).flush();
    service.registerApp();
    EXPECT_EQ(service.status(), 1) << "the link is replaced, not written through";
    EXPECT_TRUE(textOf(elsewhere).empty());
}

}  // namespace
}  // namespace lumorra::mackit
