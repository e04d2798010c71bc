// A directory of a test's own below the system's temporary directory, named after the test and
// removed at the end, and the files and directories below a path as one map, so that a test compares
// whole trees. Header-only, on the standard library alone, for every test target.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace keb_test {

// Every file and directory below `base`: "name/" for a directory, with "", and a file's name with
// its bytes; names relative to `base`, with '/' between parts. Empty when `base` does not exist.
inline std::map<std::string, std::string> treeBelow(const std::filesystem::path& base) {
    std::map<std::string, std::string> found;
    if (!std::filesystem::exists(base)) return found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
        const std::string name = std::filesystem::relative(item.path(), base).generic_string();
        if (item.is_directory()) {
            found[name + "/"] = "";
        } else {
            std::ifstream in(item.path(), std::ios::binary);
            found[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return found;
}

class Scratch {
public:
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                (std::string("keb_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }
    std::string pathText(const std::string& relative) const { return path(relative).string(); }
    void write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(path(relative).parent_path());
        std::ofstream(path(relative), std::ios::binary) << bytes;
    }
    // Every file and directory below `relative` (see treeBelow).
    std::map<std::string, std::string> tree(const std::string& relative) const { return treeBelow(path(relative)); }

private:
    std::filesystem::path root_;
};

}  // namespace keb_test
