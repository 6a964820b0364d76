/*
 * Checks the launcher text for the program and the file that carries it. The first two tests look
 * at desktopEntryText() alone: one at the quoting of the program path, the other at the whole
 * text. The last lets writeDesktopEntry() work in a temporary folder and compares the file with
 * what desktopEntryText() gives for the same arguments.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "client/ui/desktop_entry.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using fiscora::client::shell::desktopEntryText;
using fiscora::client::shell::writeDesktopEntry;

namespace {

// Needs an Exec line that is not the first line, as the search includes the newline before it. The
// 6 skips "\nExec=", and the search for the line's end starts at at + 1 to pass that newline.
std::string execLine(const std::string& text)
{
    const auto at = text.find("\nExec=");
    return text.substr(at + 6, text.find('\n', at + 1) - at - 6);
}

} // namespace

TEST(DesktopEntry, QuotesTheProgramPathAsLaunchersReadIt)
{
    struct Case
    {
        const char* path;
        const char* exec;
    };

    // Inside the quotes ", `, $ and \ take a backslash, % is doubled; then every backslash of the
    // line is doubled once more as in any value.
    const Case cases[] = {
        {"/opt/fiscora/Fiscora", "\"/opt/fiscora/Fiscora\""},
        {"/home/kata/Számlák mappa/Fiscora", "\"/home/kata/Számlák mappa/Fiscora\""},
        {"/tmp/a\"b/Fiscora", "\"/tmp/a\\\\\"b/Fiscora\""},
        {"/tmp/$HOME/Fiscora", "\"/tmp/\\\\$HOME/Fiscora\""},
        {"/tmp/a`b`/Fiscora", "\"/tmp/a\\\\`b\\\\`/Fiscora\""},
        {"/tmp/back\\slash/Fiscora", "\"/tmp/back\\\\\\\\slash/Fiscora\""},
        {"/tmp/100%/Fiscora", "\"/tmp/100%%/Fiscora\""},
    };
    // One backslash in the path becomes two by quoting and four by value escaping.
    for (const Case& c : cases)
        EXPECT_EQ(execLine(desktopEntryText(c.path, "/opt/fiscora")), c.exec) << c.path;
}

TEST(DesktopEntry, NamesTheProgramFolderAndNoArguments)
{
    const std::string text = desktopEntryText("/opt/fiscora/Fiscora", "/opt/fiscora/");
    EXPECT_EQ(text,
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Fiscora\nComment=Fiscora\n"
              "Exec=\"/opt/fiscora/Fiscora\"\nPath=/opt/fiscora/\nTerminal=false\n");
}

TEST(DesktopEntry, WrittenIntoAnExistingDesktopFolderOnly)
{
    fiscora::test::TempDir dir;
    const fs::path desktop = dir / "Asztal";
    // No desktop folder: nothing is created.
    EXPECT_TRUE(writeDesktopEntry(desktop, "/opt/fiscora/Fiscora", "/opt/fiscora/"));
    // A missing folder counts as success, not as an error.
    EXPECT_FALSE(fs::exists(desktop));

    fs::create_directory(desktop);
    fiscora::test::writeFile(desktop / "Fiscora.desktop", "old launcher");
    ASSERT_TRUE(writeDesktopEntry(desktop, "/opt/fiscora/Fiscora", "/opt/fiscora/"));
    EXPECT_EQ(fiscora::test::readFile(desktop / "Fiscora.desktop"),
              desktopEntryText("/opt/fiscora/Fiscora", "/opt/fiscora/"));
    const auto perms = fs::status(desktop / "Fiscora.desktop").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    // The count of one proves that the old launcher was replaced and no temporary file stayed
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop), fs::directory_iterator()), 1);
}
