#include "platform/constants.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

namespace nuvak::platform {
namespace {

// The build's own target, as the kernel running it names the machine.
TEST(PlatformConstants, ArchitectureIsTheBuildsAndTheTextJoinsBoth) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(kPlatformArch, std::string(u.machine));
    EXPECT_EQ(kPlatformText, std::string(kPlatformOs) + "-" + std::string(kPlatformArch));
}

}  // namespace
}  // namespace nuvak::platform
