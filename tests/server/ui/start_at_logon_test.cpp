// Start at logon through the desktop's autostart folder: the entry names exactly this program,
// whatever its path holds, and only this program's entry is ever removed.
#include <gtest/gtest.h>

#include "server/ui/start_at_logon.h"
#include "tests/support/temp_dir.h"

namespace fiscora::server::shell {
namespace {

namespace fs = std::filesystem;

TEST(StartAtLogon, ExecValuesNameExactlyTheProgramWhateverItsPathHolds)
{
    struct Case
    {
        const char* path;
        const char* exec;
    };

    const Case cases[] = {
        {"/opt/fiscora/FiscoraServer", "/opt/fiscora/FiscoraServer"},
        {"/home/kata/Fiscora Server/FiscoraServer", "\"/home/kata/Fiscora Server/FiscoraServer\""},
        {"/srv/a\"b/FiscoraServer", "\"/srv/a\\\\\"b/FiscoraServer\""},
        {"/srv/$HOME/FiscoraServer", "\"/srv/\\\\$HOME/FiscoraServer\""},
        {"/srv/back\\slash/FiscoraServer", "\"/srv/back\\\\\\\\slash/FiscoraServer\""},
        {"/srv/100%/FiscoraServer", "\"/srv/100%%/FiscoraServer\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string exec = desktopExecValue(c.path);
        EXPECT_EQ(exec, c.exec);
        EXPECT_EQ(programOfExecValue(exec), c.path);
    }
    // A line break cannot stand in an entry.
    EXPECT_EQ(desktopExecValue("/srv/a\nb/FiscoraServer"), "");
}

TEST(StartAtLogon, TheEntryIsWrittenAndRemovedAndAnotherProgramsEntryStays)
{
    test::TempDir dir;
    const fs::path program = dir / "Fiscora Server" / "FiscoraServer";
    const StartAtLogon ours(program, dir / "autostart");
    EXPECT_FALSE(ours.enabled());

    EXPECT_EQ(ours.setEnabled(true), "");
    EXPECT_TRUE(ours.enabled());
    const std::string text = test::readFile(ours.entryFile());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"" + program.string() + "\"\n"), std::string::npos) << text;

    // The entry of another copy of the program is not taken for ours and is left alone.
    const StartAtLogon other(dir / "other" / "FiscoraServer", dir / "autostart");
    EXPECT_FALSE(other.enabled());
    EXPECT_EQ(other.setEnabled(false), "");
    EXPECT_TRUE(fs::exists(ours.entryFile()));

    EXPECT_EQ(ours.setEnabled(false), "");
    EXPECT_FALSE(fs::exists(ours.entryFile()));
    EXPECT_FALSE(ours.enabled());
    EXPECT_EQ(ours.setEnabled(false), ""); // nothing to remove is no error
}

} // namespace
} // namespace fiscora::server::shell
