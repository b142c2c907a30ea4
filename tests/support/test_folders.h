// A folder of files for each test case, made anew when the case starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// <working folder>/<group>/<name of the running test>, emptied of what an
// earlier run left there.
inline std::filesystem::path FreshTestFolder(const std::string& group) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = std::filesystem::current_path() / group / info->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
