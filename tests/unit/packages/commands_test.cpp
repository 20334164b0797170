#include <gtest/gtest.h>

#include "packages/packages.hpp"

namespace tolven::packages {
namespace {

// Splits a command line the way the remote's shell splits quoted words (single quotes and backslash
// escapes only: enough to tell one literal word from several).
std::vector<std::string> shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '\'') quoted = false; else word += c;
        } else if (c == '\'') {
            quoted = in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == ' ') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// What adb makes of the words: each quoted, joined with blanks.
std::string remote_command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        if (!line.empty()) line += ' ';
        line += adb_runtime::quote_for_remote_shell(w);
    }
    return line;
}

TEST(Commands, ExactWords) {
    EXPECT_EQ(list_packages_words(), (std::vector<std::string>{"pm", "list", "packages", "-f", "--show-versioncode"}));
    EXPECT_EQ(list_packages_words("com.a"),
              (std::vector<std::string>{"pm", "list", "packages", "-f", "--show-versioncode", "com.a"}));
    EXPECT_EQ(dumpsys_package_words("com.a"), (std::vector<std::string>{"dumpsys", "package", "com.a"}));
    EXPECT_EQ(uninstall_words("com.a"), (std::vector<std::string>{"pm", "uninstall", "com.a"}));
    EXPECT_EQ(remote_command_line(uninstall_words("com.a")), "'pm' 'uninstall' 'com.a'");
}

TEST(Commands, ListedNamesReachTheRemoteAsOneLiteralWord) {
    // Names come from the remote's own listing too; whatever they hold, each stays one word.
    const char* names[] = {"com.odd'name", "a b", "$(reboot)", "`id`", "x;reboot", "''", "'\\'", "-k", "\\", "*"};
    for (const char* name : names) {
        const auto words = dumpsys_package_words(name);
        EXPECT_EQ(shell_words(remote_command_line(words)), words) << name;
    }
    EXPECT_EQ(remote_command_line(dumpsys_package_words("com.odd'name")), "'dumpsys' 'package' 'com.odd'\\''name'");
}

}  // namespace
}  // namespace tolven::packages
