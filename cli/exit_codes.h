// The exit codes of the scrivelle command line, which every command returns.
#pragma once

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;        // bad input, refused parameters, write failure
constexpr int kExitUsage = 2;         // unknown option, bad option value
constexpr int kExitInterrupted = 130; // stopped by Ctrl-C; by another signal, 128 + its number
