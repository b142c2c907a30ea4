// The command line's install commands where there is no Windows registry.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

TEST(InstallCommands, SayTheyNeedWindows) {
    // The first entry stands for the program name, as in main's argv, so the command is at index
    // 1, which the trace and the expected message use.
    const std::vector<std::vector<const char*>> lines = {
        {"scrivelle", "register", "scrivelle.dll"},
        {"scrivelle", "unregister"},
    };
    for (const auto& argv : lines) {
        SCOPED_TRACE(argv[1]);
        std::ostringstream out, err;
        EXPECT_EQ(ScrivelleMain(static_cast<int>(argv.size()), argv.data(), out, err), kExitFailed);
        EXPECT_EQ(out.str(), "");
        // For the second line this looks for "unregister needs Windows".
        EXPECT_NE(err.str().find(std::string(argv[1]) + " needs Windows"), std::string::npos) << err.str();
    }
}

}  // namespace
