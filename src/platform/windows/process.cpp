// Child processes on Windows: CreateProcessW without a console window, only the three standard handles
// inherited (an explicit handle list), the child in a job object so a time limit ends it and whatever
// it started, both pipes read by threads of their own.

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace tolven::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDrainAfterExit{2000};

std::string describe(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

ProcessFailure failure(ProcessFailure::Kind kind, DWORD error) { return ProcessFailure{kind, describe(error)}; }

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (*this) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// The quoting that CommandLineToArgvW and the C runtime undo: each argument arrives as one word.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

void drain(HANDLE pipe, std::string* out, bool* truncated, std::size_t cap) {
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
        std::size_t room = cap > out->size() ? cap - out->size() : 0;
        std::size_t take = std::min<std::size_t>(room, n);
        out->append(buffer, take);
        if (take < n) *truncated = true;
    }
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    std::wstring wname = widen(name);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    int len = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), utf8.data(), len, nullptr, nullptr);
    return utf8;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

Result<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command, const RunLimits& limits) {
    using Kind = ProcessFailure::Kind;
    const auto started = Clock::now();
    const std::wstring program = command.program.wstring();
    if (program.empty() || program.find(L'\0') != std::wstring::npos)
        return fail(failure(Kind::Start, ERROR_INVALID_PARAMETER));
    for (const auto& a : command.args)
        if (has_nul(a)) return fail(failure(Kind::Start, ERROR_INVALID_PARAMETER));
    for (const auto& v : command.environment)
        if (v.name.empty() || has_nul(v.name) || has_nul(v.value) || v.name.find('=') != std::string::npos)
            return fail(failure(Kind::Start, ERROR_INVALID_PARAMETER));

    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : command.args) {
        line += L' ';
        append_quoted(line, widen(a));
    }
    std::wstring env;
    for (const auto& v : command.environment) {
        env += widen(v.name) + L"=" + widen(v.value);
        env += L'\0';
    }
    env += L'\0';
    if (command.environment.empty()) env += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_in) return fail(failure(Kind::Start, ::GetLastError()));
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &inherit, 0)) return fail(failure(Kind::Start, ::GetLastError()));
    Handle out_read(r), out_write(w);
    if (!::CreatePipe(&r, &w, &inherit, 0)) return fail(failure(Kind::Start, ::GetLastError()));
    Handle err_read(r), err_write(w);
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);

    // Only these three handles reach the child, whatever else is inheritable at this moment.
    HANDLE inherited[3] = {null_in.get(), out_write.get(), err_write.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attr_buffer(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return fail(failure(Kind::Start, ::GetLastError()));
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr))
        return fail(failure(Kind::Start, ::GetLastError()));

    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return fail(failure(Kind::Start, ::GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = err_write.get();
    si.lpAttributeList = attrs;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    if (command.no_console_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr,
                          &si.StartupInfo, &pi))
        return fail(failure(Kind::Start, ::GetLastError()));
    Handle process(pi.hProcess), thread(pi.hThread);
    ::AssignProcessToJobObject(job.get(), process.get());
    ::ResumeThread(thread.get());
    null_in.reset();
    out_write.reset();
    err_write.reset();

    ProcessOutput output;
    std::thread out_thread(drain, out_read.get(), &output.stdout_bytes, &output.stdout_truncated, limits.max_output_bytes);
    std::thread err_thread(drain, err_read.get(), &output.stderr_bytes, &output.stderr_truncated, limits.max_output_bytes);

    DWORD wait_ms = INFINITE;
    if (limits.time_limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + *limits.time_limit - Clock::now());
        wait_ms = static_cast<DWORD>(std::max<long long>(0, left.count()));
    }
    HANDLE threads[2] = {out_thread.native_handle(), err_thread.native_handle()};
    // Stops the readers without waiting for the pipes' end (a grandchild outside the job may hold them).
    auto stop_readers = [&](DWORD grace_ms) {
        while (::WaitForMultipleObjects(2, threads, TRUE, grace_ms) == WAIT_TIMEOUT) {
            ::CancelSynchronousIo(threads[0]);
            ::CancelSynchronousIo(threads[1]);
            grace_ms = 10;
        }
        out_thread.join();
        err_thread.join();
    };
    if (::WaitForSingleObject(process.get(), wait_ms) == WAIT_TIMEOUT) {
        ::TerminateJobObject(job.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        stop_readers(0);
        return fail(ProcessFailure{Kind::TimedOut, std::string(kTimedOutDescription)});
    }
    stop_readers(static_cast<DWORD>(kDrainAfterExit.count()));

    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return fail(failure(Kind::Collect, ::GetLastError()));
    output.exit_code = static_cast<int>(code);
    output.success = code == 0;
    return output;
}

}  // namespace tolven::platform
