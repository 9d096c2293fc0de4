// The Finder's attributes on real files of the test disk.
#include "platform/finder/FinderAttributes.h"

#include <cerrno>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "common/UniqueFd.h"
#include "tests/support/Sandbox.h"

namespace cvii::platform::finder {
namespace {

using test::SandboxedTest;

class FinderAttributesTest : public SandboxedTest {};

TEST_F(FinderAttributesTest, MacNamesLiveUnderTheUserNamespace)
{
    // The macOS name is kept whole behind "user.", the namespace in which Linux lets ordinary
    // programs store attributes.
    EXPECT_EQ(linuxAttributeName(kFinderInfoAttribute), "user.com.apple.FinderInfo");
    EXPECT_EQ(linuxAttributeName(kTagsAttribute), "user.com.apple.metadata:_kMDItemUserTags");

    // What another program reads with the Linux name is what was written under the macOS name.
    const auto file = sandbox().writeFile("a", "contents");
    // The length is given because the value has a zero byte in the middle; as a plain C string it
    // would end after "r".
    ASSERT_TRUE(writeAttribute(file, kResourceForkAttribute, std::string("r\0s", 3)));
    char value[8] = {};
    // getxattr returns the number of bytes stored, so 3 also shows that no terminator was added.
    EXPECT_EQ(::getxattr(file.c_str(), "user.com.apple.ResourceFork", value, sizeof value), 3);
    EXPECT_EQ(std::string(value, 3), std::string("r\0s", 3));
}

TEST_F(FinderAttributesTest, ValuesRoundTripWholeAndAreReplacedAndRemoved)
{
    const auto file = sandbox().writeFile("a", "contents");
    // An attribute that was never set is an error with ENODATA, which keeps it apart from one that
    // is set but empty.
    Result<std::string> missing = readAttribute(file, kFinderInfoAttribute);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "POSIX");
    EXPECT_EQ(missing.error().code, ENODATA);

    // Eight bytes: two zeros, 01, FF and the four letters of "tail". They show that a value is
    // neither cut at a zero nor treated as text.
    const std::string binary("\0\x01\xff\0tail", 8);
    ASSERT_TRUE(writeAttribute(file, kFinderInfoAttribute, binary));
    EXPECT_EQ(readAttribute(file, kFinderInfoAttribute).value_or(""), binary);
    // Going from eight bytes to five shows that a write replaces the value, with nothing of the
    // longer one left behind it.
    ASSERT_TRUE(writeAttribute(file, kFinderInfoAttribute, "short"));
    EXPECT_EQ(readAttribute(file, kFinderInfoAttribute).value_or(""), "short");
    ASSERT_TRUE(writeAttribute(file, kFinderInfoAttribute, ""));
    // The fallback is "x" and not an empty string, so a failed read can't pass for an empty value.
    EXPECT_EQ(readAttribute(file, kFinderInfoAttribute).value_or("x"), "");

    ASSERT_TRUE(removeAttribute(file, kFinderInfoAttribute));
    EXPECT_EQ(readAttribute(file, kFinderInfoAttribute).error().code, ENODATA);
    // Removing what is not there is no failure.
    EXPECT_TRUE(removeAttribute(file, kFinderInfoAttribute));
    EXPECT_EQ(readAttribute(file, kFinderInfoAttribute).error().code, ENODATA);
    // The file's contents are never touched.
    EXPECT_EQ(test::Sandbox::readFile(file), "contents");
}

TEST_F(FinderAttributesTest, LinksAreFollowedAndMissingItemsReportTheirErrno)
{
    const auto folder = sandbox().makeFolder("folder");
    const auto link = sandbox().makeSymlink("link", folder);
    // Written through the link and read from the folder: the attribute belongs to the link's
    // target, and folders can carry one as well as files.
    ASSERT_TRUE(writeAttribute(link, kTagsAttribute, "tags"));
    EXPECT_EQ(readAttribute(folder, kTagsAttribute).value_or(""), "tags");
    ASSERT_TRUE(removeAttribute(link, kTagsAttribute));
    EXPECT_EQ(readAttribute(folder, kTagsAttribute).error().code, ENODATA);

    const auto gone = sandbox().path("gone");
    EXPECT_EQ(readAttribute(gone, kTagsAttribute).error().code, ENOENT);
    EXPECT_EQ(writeAttribute(gone, kTagsAttribute, "x").error().code, ENOENT);
    // Removal forgives a missing attribute but not a missing item: ENODATA counts as success,
    // ENOENT does not.
    EXPECT_EQ(removeAttribute(gone, kTagsAttribute).error().code, ENOENT);
    const auto dangling = sandbox().makeSymlink("dangling", gone);
    // A link to nothing fails like a missing file, and the write does not create the target.
    EXPECT_EQ(writeAttribute(dangling, kTagsAttribute, "x").error().code, ENOENT);
}

TEST_F(FinderAttributesTest, ValuesBeyondTheSystemLimitAreRefused)
{
    const auto file = sandbox().writeFile("a", "");
    // 70 * 1024 is 71680 bytes, above the 65536 that Linux allows for one value. A file system
    // with less room for attributes may answer ENOSPC instead of E2BIG, so both are accepted.
    const Status tooLarge = writeAttribute(file, kResourceForkAttribute, std::string(70 * 1024, 'x'));
    ASSERT_FALSE(tooLarge);
    EXPECT_TRUE(tooLarge.error().code == E2BIG || tooLarge.error().code == ENOSPC) << tooLarge.error().message;
    // A refused write leaves no shortened value behind.
    EXPECT_EQ(readAttribute(file, kResourceForkAttribute).error().code, ENODATA);
}

TEST_F(FinderAttributesTest, DescriptorFormsWorkOnTheOpenedItem)
{
    const auto file = sandbox().writeFile("a", "contents");
    // Opening for reading is enough even for the writes below: Linux checks the right to write on
    // the file itself, not the mode of the descriptor.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(readDescriptorAttribute(fd.get(), kFinderInfoAttribute).error().code, ENODATA);
    ASSERT_TRUE(writeDescriptorAttribute(fd.get(), kFinderInfoAttribute, "info"));
    // The item opened, even after its name has moved on to another file.
    const auto moved = sandbox().path("moved");
    std::filesystem::rename(file, moved);
    // Now the old name belongs to a new file, so a form that went back to the path would read or
    // change the wrong one.
    sandbox().writeFile("a", "another");
    EXPECT_EQ(readAttribute(moved, kFinderInfoAttribute).value_or(""), "info");
    EXPECT_EQ(readAttribute(file, kFinderInfoAttribute).error().code, ENODATA);
    EXPECT_EQ(readDescriptorAttribute(fd.get(), kFinderInfoAttribute).value_or(""), "info");
    ASSERT_TRUE(removeDescriptorAttribute(fd.get(), kFinderInfoAttribute));
    // The second removal succeeds as well, the same rule as for the forms that take a path.
    EXPECT_TRUE(removeDescriptorAttribute(fd.get(), kFinderInfoAttribute));
    EXPECT_EQ(readAttribute(moved, kFinderInfoAttribute).error().code, ENODATA);
    EXPECT_EQ(readDescriptorAttribute(-1, kFinderInfoAttribute).error().code, EBADF);
}

} // namespace
} // namespace cvii::platform::finder
