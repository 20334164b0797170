// Child processes on POSIX: posix_spawn into a process group of its own, pipes made close-on-exec, every
// descriptor from 3 up closed in the child, both pipes and the child's exit watched with one poll.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"

namespace tolven::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After the child has exited, a grandchild may keep the pipes open for ever; what it writes meanwhile
// is read for this long at most.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};
// Without a pidfd the exit is polled for at this interval.
constexpr int kExitPollIntervalMs = 50;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string describe(int error) { return std::system_category().message(error); }

ProcessFailure failure(ProcessFailure::Kind kind, int error) { return ProcessFailure{kind, describe(error)}; }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Keeps the descriptor clear of 0..2, so that the child's dup2 onto its standard streams never meets the
// same number (which would leave close-on-exec set on it).
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    Pipe p{Fd(above_standard(fds[0])), Fd(above_standard(fds[1]))};
    if (!p.read || !p.write) return fail(errno);
    return p;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The child: its process id, and a pidfd when the kernel offers one. Until reaped, the destructor kills
// the whole group and reaps the child, so no path out of run_process leaves a child behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
        // By system call: the C library's wrapper is not declared for C++ here.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
        int fd = -1;
#endif
        if (fd >= 0) pidfd_ = Fd(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!reaped_) {
            kill_group();
            wait_blocking();
        }
    }

    int pidfd() const { return pidfd_.get(); }
    bool reaped() const { return reaped_; }
    int status() const { return status_; }

    void kill_group() {
        // The child leads its own group; while it is not reaped its id cannot be reused.
        if (!reaped_) ::kill(-pid_, SIGKILL);
    }

    // True once the child has exited (and is reaped).
    bool poll_exit() {
        if (reaped_) return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            reaped_ = true;
            status_ = status;
        } else if (r < 0) {
            wait_error_ = errno;
            reaped_ = true;  // nothing left to wait for
            status_ = -1;
        }
        return reaped_;
    }

    // True once reaped; false when the wait itself failed (then wait_error() tells why).
    bool wait_blocking() {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        reaped_ = true;
        if (r == pid_) {
            status_ = status;
            return true;
        }
        wait_error_ = errno;
        status_ = -1;
        return false;
    }

    int wait_error() const { return wait_error_; }

private:
    pid_t pid_;
    Fd pidfd_;
    bool reaped_ = false;
    int status_ = 0;
    int wait_error_ = 0;
};

struct Stream {
    Fd fd;
    std::string* out;
    bool* truncated;
    bool open = true;
};

// Reads what is there; false on end of stream or error (the stream is then closed).
bool read_available(Stream& s, std::size_t cap, char* buffer) {
    for (;;) {
        ssize_t n = ::read(s.fd.get(), buffer, kReadChunk);
        if (n > 0) {
            std::size_t room = cap > s.out->size() ? cap - s.out->size() : 0;
            std::size_t take = std::min(room, static_cast<std::size_t>(n));
            s.out->append(buffer, take);
            if (take < static_cast<std::size_t>(n)) *s.truncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        s.open = false;
        s.fd.reset();
        return false;
    }
}

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    posix_spawn_file_actions_t* get() { return &actions_; }
    bool ok() const { return ok_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    posix_spawnattr_t* get() { return &attr_; }
    bool ok() const { return ok_; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command, const RunLimits& limits) {
    const auto started = Clock::now();
    using Kind = ProcessFailure::Kind;

    // A NUL would silently cut the text short at the system call: refuse it instead.
    const std::string program = command.program.string();
    if (program.empty() || has_nul(program)) return fail(ProcessFailure{Kind::Start, describe(EINVAL)});
    for (const auto& a : command.args)
        if (has_nul(a)) return fail(ProcessFailure{Kind::Start, describe(EINVAL)});
    for (const auto& v : command.environment)
        if (v.name.empty() || has_nul(v.name) || has_nul(v.value) || v.name.find('=') != std::string::npos)
            return fail(ProcessFailure{Kind::Start, describe(EINVAL)});

    std::vector<std::string> env_entries;
    env_entries.reserve(command.environment.size());
    for (const auto& v : command.environment) env_entries.push_back(v.name + "=" + v.value);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    Fd null_in(above_standard(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!null_in) return fail(failure(Kind::Start, errno));
    auto out_pipe = make_pipe();
    if (!out_pipe) return fail(failure(Kind::Start, out_pipe.error()));
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(failure(Kind::Start, err_pipe.error()));

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return fail(failure(Kind::Start, ENOMEM));
    int rc = 0;
    rc = rc ? rc : ::posix_spawn_file_actions_adddup2(actions.get(), null_in.get(), 0);
    rc = rc ? rc : ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), 1);
    rc = rc ? rc : ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), 2);
    // Close-on-exec covers our own descriptors; this also covers those a library opened without it.
    rc = rc ? rc : ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // Own process group (so a time limit can kill adb and whatever it started), default signal
    // dispositions and an empty mask whatever the bridge's threads have set.
    sigset_t defaults;
    sigset_t empty;
    ::sigemptyset(&empty);
    ::sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) ::sigaddset(&defaults, sig);
    rc = rc ? rc : ::posix_spawnattr_setflags(attributes.get(),
                                              POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rc = rc ? rc : ::posix_spawnattr_setpgroup(attributes.get(), 0);
    rc = rc ? rc : ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    rc = rc ? rc : ::posix_spawnattr_setsigmask(attributes.get(), &empty);
    if (rc != 0) return fail(failure(Kind::Start, rc));

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (rc != 0) return fail(failure(Kind::Start, rc));
    Child child(pid);

    null_in.reset();
    out_pipe->write.reset();
    err_pipe->write.reset();

    ProcessOutput output;
    Stream streams[2] = {{std::move(out_pipe->read), &output.stdout_bytes, &output.stdout_truncated},
                         {std::move(err_pipe->read), &output.stderr_bytes, &output.stderr_truncated}};
    for (auto& s : streams) {
        int flags = ::fcntl(s.fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(s.fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return fail(failure(Kind::Collect, errno));
    }

    const bool has_deadline = limits.time_limit.has_value();
    const Clock::time_point deadline = has_deadline ? started + *limits.time_limit : Clock::time_point::max();
    std::optional<Clock::time_point> drain_until;
    std::vector<char> buffer(kReadChunk);

    for (;;) {
        bool exited = child.reaped();
        if (exited && !streams[0].open && !streams[1].open) break;

        const auto now = Clock::now();
        if (has_deadline && now >= deadline && !exited) {
            child.kill_group();
            child.wait_blocking();
            return fail(ProcessFailure{Kind::TimedOut, std::string(kTimedOutDescription)});
        }
        if (exited && drain_until && now >= *drain_until) break;
        if (limits.abort && limits.abort->triggered() && !exited) {
            child.kill_group();
            child.wait_blocking();
            return fail(ProcessFailure{Kind::Abandoned, std::string(kAbandonedDescription)});
        }

        pollfd fds[4];
        nfds_t count = 0;
        int stream_slot[2] = {-1, -1};
        for (int i = 0; i < 2; ++i)
            if (streams[i].open) {
                stream_slot[i] = static_cast<int>(count);
                fds[count++] = pollfd{streams[i].fd.get(), POLLIN, 0};
            }
        int pid_slot = -1;
        if (!exited && child.pidfd() >= 0) {
            pid_slot = static_cast<int>(count);
            fds[count++] = pollfd{child.pidfd(), POLLIN, 0};
        }

        if (!exited && limits.abort && limits.abort->wait_handle() >= 0)
            fds[count++] = pollfd{static_cast<int>(limits.abort->wait_handle()), POLLIN, 0};

        int timeout_ms = -1;
        auto limit_to = [&](Clock::time_point t) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
            int v = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
            timeout_ms = timeout_ms < 0 ? v : std::min(timeout_ms, v);
        };
        if (has_deadline && !exited) limit_to(deadline);
        if (drain_until) limit_to(*drain_until);
        if (!exited && child.pidfd() < 0)
            timeout_ms = timeout_ms < 0 ? kExitPollIntervalMs : std::min(timeout_ms, kExitPollIntervalMs);

        int n = ::poll(fds, count, timeout_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(failure(Kind::Collect, errno));
        }
        for (int i = 0; i < 2; ++i)
            if (stream_slot[i] >= 0 && fds[stream_slot[i]].revents != 0) read_available(streams[i], limits.max_output_bytes, buffer.data());

        if (!exited && (pid_slot < 0 || fds[pid_slot].revents != 0)) {
            if (child.poll_exit()) {
                if (child.wait_error() != 0) return fail(failure(Kind::Collect, child.wait_error()));
                drain_until = Clock::now() + kDrainAfterExit;
            }
        }
        // Both pipes are at their end: only the exit status is missing. Under a time limit the loop
        // keeps polling instead, so that the limit still holds.
        if (!exited && !child.reaped() && !streams[0].open && !streams[1].open && !has_deadline) {
            if (!child.wait_blocking()) return fail(failure(Kind::Collect, child.wait_error()));
        }
    }

    const int status = child.status();
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
        output.success = *output.exit_code == 0;
    }
    return output;
}

}  // namespace tolven::platform
