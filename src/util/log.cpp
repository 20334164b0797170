/*
 * Decides by a comma-separated filter which log messages are printed, and writes those to standard
 * output. The filter text is parsed into directives, and a message's level and target are weighed
 * against the directive that fits best. Installation reads the environment and sets the shared
 * filter, colour and installed flag under one mutex, which writing takes as well. Until an
 * installation succeeds, messages are dropped. Checking or trying out a filter text uses the same
 * parser on a local filter and leaves the shared state alone.
 */
#include "util/log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/utc_time.hpp"
#include "util/text.hpp"

namespace tolven::log {

struct Directive {
    std::string target;  // empty: every target
    Level level;
};

struct Filter {
    std::vector<Directive> directives;
};

namespace {

// Guards the three variables below as well as the output itself.
std::mutex output_mutex;
bool installed = false;
bool colour = true;
Filter active;

std::optional<Level> parse_level(std::string_view text) {
    const std::string word = text::to_ascii_lower(text);
    if (word == "trace") return Level::Trace;
    if (word == "debug") return Level::Debug;
    if (word == "info") return Level::Info;
    if (word == "warn" || word == "warning") return Level::Warn;
    if (word == "error") return Level::Error;
    if (word == "off") return Level::Off;
    return std::nullopt;
}

bool is_target_text(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Parses the filter text, or answers why it cannot be parsed.
std::optional<std::string> parse_filter(std::string_view text, Filter& out) {
    for (auto raw : text::split(text, ',')) {
        const std::string_view item = text::trim(raw);
        // Empty items are skipped, so "" or "," parses to a filter without directives, which lets
        // INFO and above pass.
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is tried as a level first, so "info" sets the level for all targets.
            // Another word such as "net" is taken as a target and opens it down to TRACE.
            if (auto level = parse_level(item)) {
                out.directives.push_back({"", *level});
            } else if (is_target_text(item)) {
                out.directives.push_back({std::string(item), Level::Trace});
            } else {
                return "invalid filter directive `" + std::string(item) + "`";
            }
            continue;
        }
        const std::string_view target = text::trim(item.substr(0, eq));
        const std::string_view level_text = text::trim(item.substr(eq + 1));
        auto level = parse_level(level_text);
        // The split is at the first "=", so "net=info" works while "a=b=info" fails, its level
        // text being "b=info". An empty target is refused too; a level for all targets is written
        // without "=".
        if (!is_target_text(target) || !level)
            return "invalid filter directive `" + std::string(item) + "`";
        out.directives.push_back({std::string(target), *level});
    }
    return std::nullopt;
}

bool target_matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (target.substr(0, directive.size()) != directive) return false;
    // A prefix counts only when it ends at a "::" boundary: "net" matches "net" and "net::http"
    // but not "network".
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

bool allows(const Filter& filter, Level level, std::string_view target) {
    // The most specific matching directive decides; without one, INFO and above pass when the filter
    // names nothing at all, and nothing passes otherwise.
    const Directive* best = nullptr;
    for (const auto& d : filter.directives) {
        if (!target_matches(d.target, target)) continue;
        // A longer target is more specific. The >= lets the later of two equal targets win, so
        // "net=info,net=debug" ends at DEBUG.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    if (best == nullptr) return filter.directives.empty() ? level >= Level::Info : false;
    // Off is tested by itself, so it blocks a target without relying on its place in the level
    // order.
    return best->level != Level::Off && level >= best->level;
}

const char* level_text(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        // The leading space pads the name to five characters, which keeps the columns after it
        // aligned.
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
        case Level::Off: break;
    }
    return "";
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
        case Level::Off: break;
    }
    return "";
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    // The remainder keeps the microseconds within the current second, and the format pads them to
    // six digits: 7 becomes ".000007".
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const std::tm tm = platform::utc_calendar_time(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(micros));
    return buf;
}

}  // namespace

std::optional<std::string> check_filter(std::string_view text) {
    Filter f;
    return parse_filter(text, f);
}

bool filter_allows(std::string_view filter_text, Level level, std::string_view target) {
    Filter f;
    // The parser answers an error text on failure, so a true result means that the filter is
    // invalid, and nothing is allowed.
    if (parse_filter(filter_text, f)) return false;
    return allows(f, level, target);
}

void install_from_environment() {
    std::lock_guard lock(output_mutex);
    const char* no_colour = std::getenv("NO_COLOR");
    // NO_COLOR turns colour off only when it holds some text; set but empty, it leaves colour on.
    colour = !(no_colour != nullptr && *no_colour != '\0');
    // Parsing fills a local filter because a failure can leave the directives before the bad item
    // in it; the active filter must not receive such a part.
    Filter filter;
    if (const char* value = std::getenv(kFilterVariable)) {
        if (auto error = parse_filter(value, filter)) {
            std::fprintf(stderr, "%s: %s\n", kFilterVariable, error->c_str());
            std::fflush(stderr);
            // An invalid filter also switches off logging that an earlier call had installed, and
            // its error goes to stderr.
            installed = false;
            return;
        }
    }
    // Without the variable this stores an empty filter, and the INFO default applies.
    active = std::move(filter);
    installed = true;
}

void write(Level level, std::string_view target, std::string_view message) {
    // Held from the filter test to the flush, so the filter cannot change midway and lines from
    // several threads do not mix.
    std::lock_guard lock(output_mutex);
    if (!installed || !allows(active, level, target)) return;
    std::string line = timestamp();
    line += ' ';
    if (colour) line += level_colour(level);
    line += level_text(level);
    if (colour) line += "\x1b[0m";
    line += ' ';
    if (colour) line += "\x1b[2m";
    line += target;
    line += ':';
    if (colour) line += "\x1b[0m";
    line += ' ';
    line += message;
    line += '\n';
    // The line is written by its length, so a NUL inside the message does not cut it short.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tolven::log
