// The loader of the libraries the program opens at run time: what it finds works, and what it cannot
// find is said in words that name the file or the function.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "engine/catalogue/SharedLibrary.h"

namespace {

struct CLoadCase {
    const char* name;
    const char* file;
    const char* function;
    bool loads;
    bool finds;
    const char* reason;  // part of Reason() on failure
};

class SharedLibraryTest : public ::testing::TestWithParam<CLoadCase> {};

TEST_P(SharedLibraryTest, LoadsWhatIsThereAndNamesWhatIsNot) {
    const CLoadCase& c = GetParam();
    CSharedLibrary library(c.file);
    EXPECT_EQ(library.ok(), c.loads) << library.Reason();
    std::size_t (*length)(const char*) = nullptr;
    EXPECT_EQ(library.Find(c.function, length), c.finds);
    if (c.finds) {
        ASSERT_NE(length, nullptr);
        EXPECT_EQ(length("quillarc"), 8u);
        EXPECT_EQ(library.Reason(), "");
    } else {
        EXPECT_EQ(length, nullptr);
        EXPECT_NE(library.Reason().find(c.reason), std::string::npos) << library.Reason();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loader, SharedLibraryTest,
    ::testing::Values(
        CLoadCase{"There", "libc.so.6", "strlen", true, true, ""},
        CLoadCase{
            "NoSuchFile", "libquillarc-none.so.1", "strlen", false, false,
            "libquillarc-none.so.1 cannot be loaded (libquillarc-none.so.1: cannot open shared object file"},
        CLoadCase{"NoSuchFunction", "libc.so.6", "quillarc_none", true, false,
                  "libc.so.6 has no function quillarc_none"}),
    [](const ::testing::TestParamInfo<CLoadCase>& test) { return std::string(test.param.name); });

}  // namespace
