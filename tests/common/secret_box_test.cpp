/*
 * Checks that SecretBox seals and reveals text with a key kept in a folder. A box opened again on
 * the same folder reveals the earlier value, while a box on another folder gets no value. Text
 * without the seal's prefix comes back unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/secret_box.h"
#include "tests/support/temp_dir.h"

namespace fiscora {
namespace {

TEST(SecretBox, ProtectsAndRevealsWithAnOwnerOnlyKey)
{
    test::TempDir dir;
    const auto box = SecretBox::open(dir / "keys");
    const std::string stored = box.protect("s3cret-ÁÉ");
    EXPECT_TRUE(SecretBox::isProtected(stored));
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_NE(stored, box.protect("s3cret-ÁÉ")); // fresh nonce each time
    EXPECT_EQ(box.reveal(stored), "s3cret-ÁÉ");
    EXPECT_EQ(box.reveal(box.protect("")), "");

    struct stat info
    {};

    ASSERT_EQ(::stat((dir / "keys" / "machine.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "keys").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The same folder gives the same key.
    EXPECT_EQ(SecretBox::open(dir / "keys").reveal(stored), "s3cret-ÁÉ");
}

TEST(SecretBox, PlainValuesReadAsTheyStandAndForeignSealsFail)
{
    test::TempDir dir;
    const auto box = SecretBox::open(dir / "a");
    EXPECT_EQ(box.reveal("plain text"), "plain text");
    const auto other = SecretBox::open(dir / "b");
    EXPECT_FALSE(other.reveal(box.protect("x")).has_value());
    std::string damaged = box.protect("value");
    // Writes A, or B where an A already stands, so the stored text is sure to differ.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(box.reveal(damaged).has_value());
    // The prefix marks the text as sealed, so a body that cannot be unsealed fails instead of
    // passing as plain text.
    EXPECT_FALSE(box.reveal(std::string(SecretBox::kPrefix) + "!!").has_value());
}

} // namespace
} // namespace fiscora
