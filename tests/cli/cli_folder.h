// A fixture for runs of the command line on files of the test's own folder:
// in a run's arguments, names starting with '@' are files there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_scrivelle.h"
#include "tests/support/test_folders.h"
#include "pictures/pictures.h"

class CliFolder : public ::testing::Test {
protected:
    // The test's folder, made anew under `group`.
    void MakeFolder(const std::string& group) { dir_ = FreshTestFolder(group); }

    // A file of the test's folder, as UTF-8.
    std::string Path(const std::string& name) const {
        return (dir_ / std::filesystem::u8path(name)).u8string();
    }

    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string error;
        ASSERT_TRUE(WriteFileReplacing(Path(name), bytes, &error)) << error;
    }
    std::vector<uint8_t> ReadBytes(const std::string& name) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(ReadFileBytes(Path(name), &bytes, &error)) << name << ": " << error;
        return bytes;
    }

    ScrivelleRun Run(std::vector<std::string> args) {
        for (std::string& a : args)
            if (!a.empty() && a[0] == '@') a = Path(a.substr(1));
        return RunScrivelle(args);
    }

    std::filesystem::path dir_;
};
