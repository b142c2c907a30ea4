// Runs the scrivelle command line in the test's own process, as a person
// would from a shell, and keeps what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

struct ScrivelleRun {
    int code;
    std::string out;
    std::string err;
};

// `args` without the program name.
inline ScrivelleRun RunScrivelle(std::vector<std::string> args) {
    args.insert(args.begin(), "scrivelle");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = ScrivelleMain(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}
