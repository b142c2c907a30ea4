/*
 * Runs ScrivelleMain on the standard streams, with arguments from ProgramArguments.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "pictures/file_names.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    // These point into `arguments`, which must stay unchanged until ScrivelleMain returns.
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    return ScrivelleMain(static_cast<int>(pointers.size()), pointers.data(), std::cout, std::cerr);
}
