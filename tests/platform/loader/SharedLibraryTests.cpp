#include "platform/loader/SharedLibrary.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SharedLibrary, OpensTheFirstNameThatLoadsAndFindsItsFunctions) {
    const auto library = platform::SharedLibrary::open({"libtolvane-none.so.9", "libm.so.6"});
    EXPECT_EQ(library.name(), "libm.so.6");
    const auto cosine = library.symbol<double(double)>("cos");
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(SharedLibrary, FailuresNameWhatWasMissing) {
    try {
        (void)platform::SharedLibrary::open({"libtolvane-none.so.9"});
        FAIL() << "opened";
    } catch (const platform::SharedLibraryError& error) {
        EXPECT_TRUE(error.description().starts_with("Could not load libtolvane-none.so.9: ")) << error.description();
    }
    const auto library = platform::SharedLibrary::open({"libm.so.6"});
    try {
        (void)library.symbol<void()>("tolvane_no_such_function");
        FAIL() << "found";
    } catch (const platform::SharedLibraryError& error) {
        EXPECT_TRUE(error.description().starts_with("Could not load tolvane_no_such_function from libm.so.6: "))
            << error.description();
    }
}

}  // namespace
