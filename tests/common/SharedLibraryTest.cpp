/*
 * Opens shared libraries by name, looks functions up in them and fills a caller's table of
 * function pointers in one call. Failures come back as values with a domain, a code and a
 * sentence: 1 when the library cannot be loaded, 2 when a function is missing. One Status is
 * passed through a whole series of lookups, so the caller tests it once at the end. The names that
 * resolve are taken from libc.so.6.
 */
#include "common/SharedLibrary.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace cvii {
namespace {

TEST(SharedLibraryTest, AMissingLibraryIsAnErrorNamingIt)
{
    const auto library = SharedLibrary::open("libcvii-absent.so.7");
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().domain, "SharedLibrary");
    EXPECT_EQ(library.error().code, 1);
    EXPECT_TRUE(library.error().message.starts_with("libcvii-absent.so.7 could not be loaded: "))
        << library.error().message;
    EXPECT_TRUE(library.error().message.ends_with(".")) << library.error().message;
}

TEST(SharedLibraryTest, FunctionsResolveAndTheFirstMissingOneIsTheError)
{
    const auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_EQ(library->soname(), "libc.so.6");

    Status status;
    decltype(&::strlen) length = nullptr;
    library->resolve("strlen", length, status);
    ASSERT_TRUE(status);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4U);

    // Both pointers start out non-null, so the null checks below prove that a failed lookup clears
    // its target.
    decltype(&::strlen) absent = &::strlen;
    decltype(&::strlen) alsoAbsent = &::strlen;
    library->resolve("cvii_absent_function", absent, status);
    library->resolve("cvii_other_absent_function", alsoAbsent, status);
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(alsoAbsent, nullptr);
    ASSERT_FALSE(status);
    // The second failed lookup leaves the first one's error in place.
    EXPECT_EQ(status.error(), (Error{"SharedLibrary", 2, "libc.so.6 has no cvii_absent_function."}));
}

TEST(SharedLibraryTest, ATableIsFilledWholeOrNotAtAll)
{
    struct Table {
        decltype(&::strlen) length = nullptr;
        decltype(&::strlen) absent = nullptr;
    };
    const auto whole =
        SharedLibrary::loadTable<Table>("libc.so.6", [](const SharedLibrary& library, Table& table, Status& complete) {
            library.resolve("strlen", table.length, complete);
        });
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->length("three"), 5U);

    const auto partial =
        SharedLibrary::loadTable<Table>("libc.so.6", [](const SharedLibrary& library, Table& table, Status& complete) {
            // strlen resolves, yet the one missing function turns the whole result into an error,
            // so no half-filled table reaches the caller.
            library.resolve("strlen", table.length, complete);
            library.resolve("cvii_absent_function", table.absent, complete);
        });
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error(), (Error{"SharedLibrary", 2, "libc.so.6 has no cvii_absent_function."}));

    const auto missing =
        SharedLibrary::loadTable<Table>("libcvii-absent.so.7", [](const SharedLibrary&, Table&, Status&) {});
    // The filler records nothing, so this error comes from opening the library.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 1);
}

} // namespace
} // namespace cvii
