// The adb command lines of the diagnostics: "shell" words handed over unquoted, the bug report path as
// one argument.

#include "adb_runtime/adb_runtime.hpp"
#include "diagnostics/diagnostics.hpp"

namespace tolven::diagnostics {

std::vector<std::string> diagnostic_arguments(DiagnosticKind kind) {
    switch (kind) {
        case DiagnosticKind::Logs: return {"logcat", "-b", "all", "-d", "-t", "1200", "-v", "threadtime"};
        case DiagnosticKind::Context: return {std::string(kContextScript)};
        case DiagnosticKind::Relaunch: return {std::string(kRelaunchCommand)};
    }
    return {};
}

platform::ProcessCommand adb_shell_command(const std::filesystem::path& adb, std::string_view serial,
                                           const std::vector<std::string>& words) {
    platform::ProcessCommand command = adb_runtime::pinned_adb_command(adb);
    command.arg("-s").arg(std::string(serial)).arg("shell");
    for (const auto& word : words) command.arg(word);
    return command;
}

platform::ProcessCommand adb_bugreport_command(const std::filesystem::path& adb, std::string_view serial,
                                               const std::filesystem::path& report_file) {
    platform::ProcessCommand command = adb_runtime::pinned_adb_command(adb);
    // Child arguments are UTF-8 on every platform (a Windows user name may lie outside the ANSI page).
    const std::u8string path = report_file.u8string();
    command.arg("-s").arg(std::string(serial)).arg("bugreport").arg(std::string(path.begin(), path.end()));
    return command;
}

}  // namespace tolven::diagnostics
