/*
 * Compares cleaned-up paths with a table of expected strings, and checks which strings pass as the
 * name of a single folder entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Path.h"

namespace {

TEST(PathTest, PlainPathFoldsDoubledSlashesAndDotsButKeepsDotDot) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/me/docs/", "/home/me/docs/"},
        {"/home//me///docs", "/home/me/docs"},
        {"/home/./me/.", "/home/me/"},
        {"/././/", "/"},
        {"/home/me/../x/", "/home/me/../x/"},
        {"/home/.hidden/..x/", "/home/.hidden/..x/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PlainPath(c.in), c.out) << c.in;
}

}  // namespace

namespace {

TEST(PathTest, APlainNameNamesOneEntryOfAFolder) {
    using namespace std::string_literals;
    for (const std::string& name : {"a.doc"s, ".hidden"s, "..x"s, "2008-06-02 09-37-18"s})
        EXPECT_TRUE(IsPlainName(name)) << name;
    // The s suffix keeps the NUL inside "a\0b"; read as a plain C string it would end after "a",
    // which is an acceptable name.
    for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "/"s, "a\0b"s})
        EXPECT_FALSE(IsPlainName(name)) << name;
}

}  // namespace
