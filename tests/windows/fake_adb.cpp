// A stand-in for adb.exe on Windows, for the black-box tests under wine. Beside it:
//   answers.txt   what to answer, written by the tests: blocks of four lines, each
//                 <argument list> <exit code> <stdout> <stderr>, the texts in hexadecimal UTF-8 and the
//                 arguments joined by U+001F before encoding; the first block whose arguments equal the
//                 call's answers. No block: exit code 1 and a line on standard error. The exit code
//                 "hang" writes the output, starts a grandchild and never exits; the grandchild appends
//                 a byte to heartbeat.txt every 100 ms for as long as it lives.
//   calls.jsonl   one JSON line per call: the arguments as the system's own parser splits the command
//                 line, the raw command line, the environment block, whether a console is attached and
//                 whether the standard streams are pipes.

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* text, int length) {
    if (length == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), static_cast<int>(text.size())); }

std::string unhex(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(value(text[i]) * 16 + value(text[i + 1]));
    return out;
}

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::wstring own_directory() {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::string read_file(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    ::CloseHandle(file);
    return out;
}

void append_line(const std::wstring& path, const std::string& line) {
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);  // one write: one line
    ::CloseHandle(file);
}

void write_all(DWORD which, const std::string& bytes) {
    HANDLE h = ::GetStdHandle(which);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0) return;
        done += n;
    }
}

bool is_pipe(DWORD which) { return ::GetFileType(::GetStdHandle(which)) == FILE_TYPE_PIPE; }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

constexpr wchar_t kHeartbeatSwitch[] = L"--fake-adb-heartbeat";

[[noreturn]] void heartbeat(const std::wstring& dir) {
    for (;;) {
        append_line(dir + L"\\heartbeat.txt", ".");
        ::Sleep(100);
    }
}

void start_grandchild() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    std::wstring line = L"\"" + path + L"\" " + kHeartbeatSwitch;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                         &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
}

int wmain() {
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (parsed != nullptr && count == 2 && std::wstring(parsed[1]) == kHeartbeatSwitch) heartbeat(own_directory());
    std::vector<std::string> args;
    for (int i = 1; parsed != nullptr && i < count; ++i) args.push_back(narrow(parsed[i], lstrlenW(parsed[i])));

    std::string key;
    std::string log = "{\"argv\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) {
            key += '\x1f';
            log += ',';
        }
        key += args[i];
        log += json_text(args[i]);
    }
    log += "],\"cmdline\":" + json_text(narrow(std::wstring(::GetCommandLineW())));
    log += ",\"env\":{";
    wchar_t* block = ::GetEnvironmentStringsW();
    bool first = true;
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += lstrlenW(entry) + 1) {
        const std::wstring text(entry);
        const auto eq = text.find(L'=', 1);  // a leading "=" belongs to the name (per-drive directories)
        if (!first) log += ',';
        first = false;
        log += json_text(narrow(text.substr(0, eq))) + ":" +
               json_text(eq == std::wstring::npos ? std::string() : narrow(text.substr(eq + 1)));
    }
    if (block != nullptr) ::FreeEnvironmentStringsW(block);
    log += "},\"console\":";
    log += ::GetConsoleWindow() != nullptr ? "true" : "false";
    log += ",\"stdout_pipe\":";
    log += is_pipe(STD_OUTPUT_HANDLE) ? "true" : "false";
    log += ",\"stderr_pipe\":";
    log += is_pipe(STD_ERROR_HANDLE) ? "true" : "false";
    log += "}\n";

    const std::wstring dir = own_directory();
    append_line(dir + L"\\calls.jsonl", log);

    const auto lines = split_lines(read_file(dir + L"\\answers.txt"));
    for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
        if (unhex(lines[i]) != key) continue;
        write_all(STD_OUTPUT_HANDLE, unhex(lines[i + 2]));
        write_all(STD_ERROR_HANDLE, unhex(lines[i + 3]));
        if (lines[i + 1] == "hang") {
            start_grandchild();
            ::Sleep(INFINITE);
        }
        return static_cast<int>(std::strtol(lines[i + 1].c_str(), nullptr, 10));
    }
    write_all(STD_ERROR_HANDLE, "fake adb: no answer for this call\n");
    return 1;
}
