/*
 * Passes the arguments and console streams to ScrivelleMain and returns its exit code.
 */
#include <iostream>

#include "tools/scrivelle/cli.h"

int main(int argc, char** argv) { return ScrivelleMain(argc, argv, std::cout, std::cerr); }
