// Report directories (name, counter, private mode, refusal of existing paths, removal), the ZIP check
// and the reply forms.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <regex>

#include "diagnostics/diagnostics.hpp"
#include "platform/private_dir.hpp"
#include "support/temp_dir.hpp"
#include "test_support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tolven::diagnostics;
using tolven::test_support::TempDir;

// Reads the number after the last dash of the directory name, where the counter stands: a name
// ending in "-1700000000123456789-12" gives 12. std::stoull throws if no digits follow the dash,
// so a malformed name fails the calling test.
std::uint64_t counter_of(const fs::path& dir) {
    const std::string name = dir.filename().string();
    return std::stoull(name.substr(name.rfind('-') + 1));
}

TEST(ReportDirName, PidNanosecondsCounter) {
    EXPECT_EQ(report_dir_name(4242, "1700000000123456789", 0), "tolven-vx24-report-4242-1700000000123456789-0");
    // This counter is 2^64 - 1, the largest 64-bit value, so it has to be printed as unsigned and
    // without narrowing.
    EXPECT_EQ(report_dir_name(7, "0", 18446744073709551615ULL), "tolven-vx24-report-7-0-18446744073709551615");
}

TEST(ReportDirName, NanosecondsSinceEpochInPlainDecimal) {
    using std::chrono::system_clock;
    const auto epoch = system_clock::time_point{};
    EXPECT_EQ(*nanoseconds_since_epoch(epoch), "0");
    EXPECT_EQ(*nanoseconds_since_epoch(epoch + 5ns), "5");
    // The fraction fills nine digits after the seconds: 1 s and 5 ns give "1" followed by
    // "000000005". Joining the two numbers without padding would give "15".
    EXPECT_EQ(*nanoseconds_since_epoch(epoch + 1s + 5ns), "1000000005");
    EXPECT_EQ(*nanoseconds_since_epoch(epoch + 1'700'000'000s + 120ms), "1700000000120000000");
    auto before = nanoseconds_since_epoch(epoch - 1ns);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "second time provided was later than self");
}

TEST(ReportDir, CreatedPrivateEmptyAndNamed) {
    TempDir scratch;
    const mode_t old_mask = ::umask(0);
    auto dir = create_report_dir_in(scratch.path);
    ::umask(old_mask);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->path().parent_path(), scratch.path);
    const std::regex name("tolven-vx24-report-" + std::to_string(::getpid()) + "-[1-9][0-9]*-(0|[1-9][0-9]*)");
    EXPECT_TRUE(std::regex_match(dir->path().filename().string(), name)) << dir->path();
    struct stat info {};
    ASSERT_EQ(::lstat(dir->path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(dir->path()));
    EXPECT_EQ(dir->report_file(), dir->path() / "vx24-startup.zip");
}

TEST(ReportDir, CounterAdvancesAlsoWhenCreationFails) {
    TempDir scratch;
    auto first = create_report_dir_in(scratch.path);
    ASSERT_TRUE(first);
    auto refused = create_report_dir_in(scratch.path / "missing");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not create report directory: " + std::system_category().message(ENOENT));
    auto third = create_report_dir_in(scratch.path);
    ASSERT_TRUE(third);
    EXPECT_EQ(counter_of(third->path()), counter_of(first->path()) + 2);
}

TEST(PrivateDirectory, RefusesEveryExistingEntry) {
    TempDir scratch;
    const fs::path target = scratch.path / "elsewhere";
    fs::create_directory(target);
    fs::create_directory_symlink(target, scratch.path / "link");
    { std::ofstream(scratch.path / "file") << "x"; }
    const std::string exists = std::system_category().message(EEXIST);
    for (const char* name : {"elsewhere", "link", "file"}) {
        auto made = tolven::platform::create_private_directory(scratch.path / name);
        ASSERT_FALSE(made) << name;
        EXPECT_EQ(made.error(), exists) << name;
    }
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(tolven::platform::create_private_directory(scratch.path / "a" / "b"));
    EXPECT_FALSE(fs::exists(scratch.path / "a"));
}

TEST(ReportDir, RemovalTakesTheTreeButNotWhatLinksPointTo) {
    TempDir scratch;
    const fs::path outside = scratch.path / "outside";
    fs::create_directory(outside);
    { std::ofstream(outside / "keep") << "keep"; }
    auto dir = create_report_dir_in(scratch.path);
    ASSERT_TRUE(dir);
    const fs::path path = dir->path();
    fs::create_directories(path / "nested" / "deeper");
    { std::ofstream(dir->report_file()) << "PK"; }
    fs::create_directory_symlink(outside, path / "nested" / "link");
    remove_report_dir(std::move(*dir));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST(ReportDir, GivenUpOwnerRemovesAndAGoneDirectoryIsNoError) {
    TempDir scratch;
    fs::path path;
    {
        auto dir = create_report_dir_in(scratch.path);
        ASSERT_TRUE(dir);
        path = dir->path();
        ReportDir moved = std::move(*dir);
        EXPECT_TRUE(dir->path().empty());
        fs::remove(path);
        moved.remove();
        moved.remove();
    }
    EXPECT_FALSE(fs::exists(path));
    {
        auto dir = create_report_dir_in(scratch.path);
        ASSERT_TRUE(dir);
        path = dir->path();
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(ZipCheck, LocalFileHeaderSignature) {
    EXPECT_TRUE(is_zip_archive(std::string_view("PK\x03\x04", 4)));
    // The explicit length keeps the embedded zero byte, at which a plain C string would end. Bytes
    // after the first four do not affect the answer.
    EXPECT_TRUE(is_zip_archive(std::string("PK\x03\x04\x00\xFF", 6)));
    EXPECT_FALSE(is_zip_archive(std::string_view("PK\x03", 3)));
    // These bytes open the end record with which an empty ZIP starts, so an archive without
    // entries is refused.
    EXPECT_FALSE(is_zip_archive(std::string_view("PK\x05\x06", 4)));
    EXPECT_FALSE(is_zip_archive(std::string_view("pk\x03\x04", 4)));
    EXPECT_FALSE(is_zip_archive(""));
}

TEST(Replies, FailureIsJsonMessageWithoutCaching) {
    auto reply = diagnostic_failure_reply("say \"no\"\n");
    EXPECT_EQ(reply.status, 502u);
    // In the raw string \" and \n are two characters each: the quotes and the line break of the
    // message arrive escaped.
    EXPECT_EQ(reply.body, R"({"message":"say \"no\"\n"})");
    ASSERT_NE(reply.headers.first("content-type"), nullptr);
    EXPECT_EQ(*reply.headers.first("content-type"), "application/json");
    EXPECT_EQ(reply.headers.first("cache-control"), nullptr);
    EXPECT_EQ(diagnostic_failure_reply("").body, R"({"message":""})");
}

TEST(Replies, StartupSuccessIsNotCachedFirmwareIs) {
    auto startup = startup_success_reply("a\tb");
    EXPECT_EQ(startup.status, 200u);
    EXPECT_EQ(startup.body, R"({"output":"a\tb"})");
    ASSERT_NE(startup.headers.first("cache-control"), nullptr);
    EXPECT_EQ(*startup.headers.first("cache-control"), "no-store");
    auto firmware = firmware_reply("VX24.3");
    EXPECT_EQ(firmware.body, R"({"build":"VX24.3"})");
    EXPECT_EQ(firmware.headers.first("cache-control"), nullptr);
}

TEST(Replies, BugReportBytesUnchangedWithItsHeadersInOrder) {
    std::string bytes("PK\x03\x04", 4);
    // The body holds each byte value once after the signature, zero included, so cutting at a zero
    // or converting as text would show.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    auto reply = bug_report_reply(bytes);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, bytes);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& h : reply.headers.all()) headers.emplace_back(h.name, h.value);
    EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                           {"content-type", "application/zip"},
                           {"content-disposition", "attachment; filename=\"vx24-startup.zip\""},
                           {"cache-control", "no-store"}}));
}

}  // namespace
