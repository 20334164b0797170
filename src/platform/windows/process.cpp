// Child processes on Windows: CreateProcessW without a console window, only the three standard handles
// inherited (an explicit handle list), the child in a job object so that a time limit ends it and
// whatever it started, both pipes read by threads of their own.

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace tolven::platform {
namespace {

using Clock = std::chrono::steady_clock;
// After the child has exited, a grandchild may keep the pipes open for ever; what it writes meanwhile
// is read for this long at most.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};
constexpr DWORD kCancelRetryMs = 10;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string describe(DWORD error) {
    return system_error_message(std::error_code(static_cast<int>(error), std::system_category()));
}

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

// Strict conversion: an argument that is not valid UTF-8 is refused rather than altered.
bool widen(std::string_view utf8, std::wstring& out) {
    out.clear();
    if (utf8.empty()) return true;
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    if (n <= 0) return false;
    out.assign(static_cast<std::size_t>(n), L'\0');
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                 out.data(), n) == n;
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

// Only a real executable is started: CreateProcessW would hand a .bat or .cmd to cmd.exe, whose own
// parsing of the command line no quoting can make safe.
bool is_exe_path(const std::wstring& program) {
    constexpr std::wstring_view kExe = L".exe";
    if (program.size() <= kExe.size()) return false;
    const auto tail = program.substr(program.size() - kExe.size());
    return std::equal(tail.begin(), tail.end(), kExe.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == b; });
}

struct Reader {
    HANDLE pipe = nullptr;
    std::string* out = nullptr;
    bool* truncated = nullptr;
    std::size_t cap = 0;
};

DWORD WINAPI drain(LPVOID param) {
    auto* r = static_cast<Reader*>(param);
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        DWORD n = 0;
        // Ends at the pipe's end, or when CancelSynchronousIo stops the read.
        if (!::ReadFile(r->pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) return 0;
        const std::size_t room = r->cap > r->out->size() ? r->cap - r->out->size() : 0;
        const std::size_t take = std::min<std::size_t>(room, n);
        r->out->append(buffer.data(), take);
        if (take < n) *r->truncated = true;
    }
}

// The started child. Until it is known to have ended, the destructor ends the job (or, without one, the
// child alone) and waits, so that no way out of run_process leaves a child running under a time limit.
class Child {
public:
    Child(Handle process, Handle job) : process_(std::move(process)), job_(std::move(job)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!ended_) kill();
    }
    HANDLE process() const { return process_.get(); }
    void mark_ended() { ended_ = true; }
    void kill() {
        if (job_)
            ::TerminateJobObject(job_.get(), 1);
        else
            ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), INFINITE);
        ended_ = true;
    }

private:
    Handle process_;
    Handle job_;
    bool ended_ = false;
};

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    std::wstring wname;
    if (name.empty() || !widen(name, wname)) return std::nullopt;
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, but empty
        }
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.assign(n, L'\0');  // n counts the terminator when the buffer was too small
    }
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(len, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), utf8.data(), len, nullptr,
                          nullptr);
    return utf8;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

Result<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command, const RunLimits& limits) {
    using Kind = ProcessFailure::Kind;
    const auto started = Clock::now();

    const std::wstring program = command.program.wstring();
    if (program.empty() || program.find_first_of(std::wstring_view(L"\0\"", 2)) != std::wstring::npos)
        return fail(failure(Kind::Start, ERROR_INVALID_PARAMETER));
    if (!is_exe_path(program)) return fail(failure(Kind::Start, ERROR_BAD_EXE_FORMAT));

    // The command line: the program, then each argument quoted as one word.
    std::wstring line;
    append_quoted(line, program);
    std::wstring wide;
    for (const auto& a : command.args) {
        if (has_nul(a)) return fail(failure(Kind::Start, ERROR_INVALID_PARAMETER));
        if (!widen(a, wide)) return fail(failure(Kind::Start, ERROR_NO_UNICODE_TRANSLATION));
        line += L' ';
        append_quoted(line, wide);
    }
    // The environment block: NAME=value entries, each ended by a NUL, the block by one more.
    std::wstring env;
    for (const auto& v : command.environment) {
        if (v.name.empty() || has_nul(v.name) || has_nul(v.value) || v.name.find('=') != std::string::npos)
            return fail(failure(Kind::Start, ERROR_INVALID_PARAMETER));
        std::wstring name, value;
        if (!widen(v.name, name) || !widen(v.value, value))
            return fail(failure(Kind::Start, ERROR_NO_UNICODE_TRANSLATION));
        env += name;
        env += L'=';
        env += value;
        env += L'\0';
    }
    if (env.empty()) env += L'\0';  // an empty block is two NULs
    env += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                 0, nullptr));
    if (!null_in) return fail(failure(Kind::Start, ::GetLastError()));
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &inherit, 0)) return fail(failure(Kind::Start, ::GetLastError()));
    Handle out_read(r), out_write(w);
    if (!::CreatePipe(&r, &w, &inherit, 0)) return fail(failure(Kind::Start, ::GetLastError()));
    Handle err_read(r), err_write(w);
    if (!::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0) ||
        !::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0))
        return fail(failure(Kind::Start, ::GetLastError()));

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
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                     nullptr))
        return fail(failure(Kind::Start, ::GetLastError()));

    // The job holds the child and all it starts, so that a time limit ends them together. Nothing is
    // killed when the job's handle closes: a server that adb leaves running outlives the run, as it does
    // on the other systems, and may break away from the job.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
    }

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
    Handle thread(pi.hThread);
    Handle process(pi.hProcess);
    // Still suspended, so it has started nothing yet. Without a job (refused by an enclosing one) a time
    // limit can end the child alone.
    if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
    Child child(std::move(process), std::move(job));
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return fail(failure(Kind::Start, ::GetLastError()));
    thread.reset();
    null_in.reset();
    out_write.reset();
    err_write.reset();

    ProcessOutput output;
    Reader readers[2] = {{out_read.get(), &output.stdout_bytes, &output.stdout_truncated, limits.max_output_bytes},
                         {err_read.get(), &output.stderr_bytes, &output.stderr_truncated, limits.max_output_bytes}};
    Handle threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = Handle(::CreateThread(nullptr, 0, drain, &readers[i], 0, nullptr));
        if (!threads[i]) {
            const DWORD error = ::GetLastError();
            child.kill();
            if (i == 1) {
                ::CancelSynchronousIo(threads[0].get());
                ::WaitForSingleObject(threads[0].get(), INFINITE);
            }
            return fail(failure(Kind::Collect, error));
        }
    }
    HANDLE thread_handles[2] = {threads[0].get(), threads[1].get()};
    // Stops the readers without waiting for the pipes' end (a grandchild may hold them).
    auto stop_readers = [&](DWORD grace_ms) {
        while (::WaitForMultipleObjects(2, thread_handles, TRUE, grace_ms) == WAIT_TIMEOUT) {
            ::CancelSynchronousIo(thread_handles[0]);
            ::CancelSynchronousIo(thread_handles[1]);
            grace_ms = kCancelRetryMs;
        }
    };

    DWORD wait_ms = INFINITE;
    if (limits.time_limit) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(started + *limits.time_limit - Clock::now()).count();
        wait_ms = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    }
    HANDLE wait_on[2] = {child.process(), nullptr};
    DWORD wait_count = 1;
    if (limits.abort && limits.abort->wait_handle() != -1)
        wait_on[wait_count++] = reinterpret_cast<HANDLE>(limits.abort->wait_handle());
    const DWORD waited = ::WaitForMultipleObjects(wait_count, wait_on, FALSE, wait_ms);
    if (waited == WAIT_OBJECT_0 + 1) {
        child.kill();
        stop_readers(0);
        return fail(ProcessFailure{Kind::Abandoned, std::string(kAbandonedDescription)});
    }
    if (waited == WAIT_TIMEOUT) {
        child.kill();
        stop_readers(0);
        return fail(ProcessFailure{Kind::TimedOut, std::string(kTimedOutDescription)});
    }
    if (waited != WAIT_OBJECT_0) {
        const DWORD error = ::GetLastError();
        child.kill();
        stop_readers(0);
        return fail(failure(Kind::Collect, error));
    }
    child.mark_ended();
    stop_readers(static_cast<DWORD>(kDrainAfterExit.count()));

    DWORD code = 0;
    if (!::GetExitCodeProcess(child.process(), &code)) return fail(failure(Kind::Collect, ::GetLastError()));
    output.exit_code = static_cast<int>(code);
    output.success = code == 0;
    return output;
}

}  // namespace tolven::platform
