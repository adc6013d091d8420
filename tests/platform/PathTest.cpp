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
