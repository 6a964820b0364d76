/*
 * Checks IniFile in memory and on disk, and the software block stored in such a file. The writing
 * test compares the whole text, so comments, blank lines, order and line ends count as much as the
 * values. The last test writes an identity into a file's text, parses that text again and compares
 * the fields.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/ini_file.h"
#include "common/software_identity.h"
#include "tests/support/temp_dir.h"

namespace fiscora {
namespace {

TEST(IniFile, ReadsValuesWithoutRegardToCase)
{
    const auto ini = IniFile::parse(
        "; comment\r\n[Software]\r\nID = ABC \r\nname=Ledgora\r\n\r\n[STATUS_FILE]\r\nDBF=1\r\n");
    EXPECT_TRUE(ini.hasSection("SOFTWARE"));
    // The blanks around the key and the value are dropped, as is the CR.
    EXPECT_EQ(ini.value("SOFTWARE", "id"), "ABC");
    EXPECT_EQ(ini.value("software", "NAME"), "Ledgora");
    EXPECT_EQ(ini.value("STATUS_FILE", "DBF"), "1");
    EXPECT_FALSE(ini.value("SOFTWARE", "DEVNAME").has_value());
    EXPECT_FALSE(ini.hasSection("OTHER"));
    // Names keep the file's spelling and order, though lookups ignore case.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Software", "STATUS_FILE"}));
}

TEST(IniFile, PlainKeyValueFilesReadAsTheUnnamedSection)
{
    const auto ini = IniFile::parse("PATH=/srv/xml\nUSER=x=y\n");
    EXPECT_EQ(ini.value("", "PATH"), "/srv/xml");
    // Only the first = splits the line.
    EXPECT_EQ(ini.value("", "user"), "x=y");
}

TEST(IniFile, WritingOneValueKeepsEverythingElse)
{
    const std::string original = "; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n";
    auto ini = IniFile::parse(original);
    // The existing line is replaced in place and takes the caller's spelling of the key: x=1
    // becomes X=10.
    ini.setValue("a", "X", "10");
    // A new key goes after the section's last key, before the blank line that ends it.
    ini.setValue("A", "z", "3");
    // A missing section is added at the end, with the file's CRLF line ends.
    ini.setValue("C", "w", "4");
    EXPECT_EQ(ini.text(), "; keep me\r\n[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
    // Removal runs from the header to the next header; the blank line above [B] belongs to [A] and
    // stays.
    EXPECT_TRUE(ini.removeSection("B"));
    EXPECT_TRUE(ini.removeKey("A", "Z"));
    EXPECT_EQ(ini.text(), "; keep me\r\n[A]\r\nX=10\r\n\r\n[C]\r\nw=4\r\n");
    EXPECT_EQ(IniFile::parse("a=1\n").text(), "a=1\n"); // LF files stay LF
}

TEST(IniFile, SaveReplacesTheFileWithTheGivenMode)
{
    test::TempDir dir;
    IniFile ini;
    ini.setValue("S", "k", "v");
    // save returns an error text, empty on success.
    ASSERT_EQ(ini.save(dir / "x.ini", 0600), "");

    struct stat info
    {};

    ASSERT_EQ(::stat((dir / "x.ini").c_str(), &info), 0);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(IniFile::load(dir / "x.ini")->value("S", "k"), "v");
    EXPECT_FALSE(IniFile::load(dir / "missing.ini").has_value());
    EXPECT_NE(ini.save(dir / "no" / "such" / "x.ini"), "");
}

TEST(SoftwareBlock, WhatTheServerWritesTheClientReadsUnderTheSameKeys)
{
    const SoftwareIdentity written{.softwareId = "HU12345678FISCORA1",
                                   .softwareName = "Ledgora",
                                   .softwareOperation = "ignored: never written",
                                   .softwareMainVersion = "1.0.0.7",
                                   .softwareDevName = "Példa Fejlesztő Kft.",
                                   .softwareDevContact = "info@example.hu",
                                   .softwareDevCountryCode = "HU",
                                   .softwareDevTaxNumber = "12345678"};
    auto ini = IniFile::parse("[UPDATE]\r\nURL=https://updates.example.hu\r\n");
    writeSoftwareBlock(ini, written);
    // The file's own key names, as the invoicing side and older clients read them.
    EXPECT_EQ(ini.text(),
              "[UPDATE]\r\nURL=https://updates.example.hu\r\n[SOFTWARE]\r\nID=HU12345678FISCORA1\r\n"
              "NAME=Ledgora\r\nMAINVERSION=1.0.0.7\r\nDEVNAME=Példa Fejlesztő Kft.\r\n"
              "DEVCONTACT=info@example.hu\r\nDEVCOUNTRYCODE=HU\r\nDEVTAXNUMBER=12345678\r\n");

    // The second argument turns the file's bytes into text; here they pass unchanged.
    const SoftwareIdentity read = readSoftwareBlock(
        IniFile::parse(ini.text()), [](std::string_view bytes) { return std::string(bytes); });
    // The operation is not stored, so the reader supplies this constant whatever the written
    // identity held.
    EXPECT_EQ(read.softwareOperation, "LOCAL_SOFTWARE");
    // Each entry pairs a file key with a pointer to its field, so an entry added to the table is
    // compared here too.
    for (const SoftwareKey& key : kSoftwareKeys) {
        SCOPED_TRACE(std::string(key.key));
        EXPECT_EQ(read.*key.field, written.*key.field);
    }
    // A missing key reads as empty text.
    const SoftwareIdentity partial = readSoftwareBlock(
        IniFile::parse("[SOFTWARE]\nID=X\n"), [](std::string_view bytes) { return std::string(bytes); });
    EXPECT_EQ(partial.softwareId, "X");
    EXPECT_EQ(partial.softwareDevTaxNumber, "");
}

} // namespace
} // namespace fiscora
