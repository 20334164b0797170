#pragma once
// A temporary platform-tools directory holding the fake adb of the black-box tests.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adb_runtime/adb_runtime.hpp"
#include "support/temp_dir.hpp"

namespace tolven::testing {

// Relies on __FILE__, so the source tree must still be reachable under the path used at compile
// time.
inline std::filesystem::path fake_adb_source() {
    // tests/unit/<module>/this file -> tests/blackbox/fake_adb/adb
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "blackbox" / "fake_adb" / "adb";
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

using test_support::read_file;
using test_support::TempDir;

// <tmp>/platform-tools/{manifest.json, platform-tools/adb (the fake), platform-tools/scenario.json}
struct FakePlatformTools {
    // Declaration order matters: dir is built from root, and adb from dir.
    TempDir root;
    std::filesystem::path dir = root.path / "platform-tools";
    std::filesystem::path adb = dir / "platform-tools" / "adb";

    explicit FakePlatformTools(const std::string& scenario = R"({"devices": []})") {
        std::filesystem::create_directories(dir / "platform-tools");
        std::filesystem::copy_file(fake_adb_source(), adb);
        ::chmod(adb.c_str(), 0755);
        manifest(R"({"adbRelativePath": "platform-tools/adb"})");
        set_scenario(scenario);
    }
    adb_runtime::PlatformToolsLocation location() const { return {dir, dir / "manifest.json"}; }
    void manifest(const std::string& text) const { write_text(dir / "manifest.json", text); }
    void set_scenario(const std::string& text) const { write_text(adb.parent_path() / "scenario.json", text); }
    std::string calls() const { return read_file(adb.parent_path() / "calls.jsonl"); }
};

}  // namespace tolven::testing
