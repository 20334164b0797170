// Report directories: a fresh, private directory per bug report under the system temporary directory,
// named from the process id, the time and a process-wide counter, and removed with everything in it.

#include <atomic>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "platform/paths.hpp"
#include "platform/private_dir.hpp"

namespace tolven::diagnostics {

ReportDir& ReportDir::operator=(ReportDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void ReportDir::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    // remove_all deletes a symbolic link inside the tree itself, never what it points to.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

Result<std::string> nanoseconds_since_epoch(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero()) return fail(std::string(kClockBeforeEpoch));
    // Whole seconds and the nanoseconds below them, written side by side: the exact decimal of the
    // full count without any wider integer type.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto below = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    const std::string fraction = std::to_string(below);
    if (seconds.count() == 0) return fraction;
    return std::to_string(seconds.count()) + std::string(9 - fraction.size(), '0') + fraction;
}

std::string report_dir_name(std::uint32_t pid, std::string_view nanoseconds, std::uint64_t counter) {
    std::string name(kReportDirPrefix);
    name += std::to_string(pid);
    name += '-';
    name += nanoseconds;
    name += '-';
    name += std::to_string(counter);
    return name;
}

std::uint64_t next_report_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

Result<ReportDir> create_report_dir_in(const std::filesystem::path& parent) {
    auto nanoseconds = nanoseconds_since_epoch(std::chrono::system_clock::now());
    if (!nanoseconds) return fail(std::move(nanoseconds).error());
    const std::uint64_t counter = next_report_counter();
    std::filesystem::path path = parent / report_dir_name(platform::current_process_id(), *nanoseconds, counter);
    // One call that fails on any existing entry: a directory or link planted under this name is never used.
    if (auto made = platform::create_private_directory(path); !made)
        return fail(std::string(kReportDirFailed) + made.error());
    return ReportDir(std::move(path));
}

Result<ReportDir> create_report_dir() { return create_report_dir_in(platform::temporary_directory()); }

void remove_report_dir(ReportDir dir) { dir.remove(); }

bool is_zip_archive(std::string_view bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == '\x03' && bytes[3] == '\x04';
}

}  // namespace tolven::diagnostics
