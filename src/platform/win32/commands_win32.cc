// Frames' commands on Windows.
//
// Each frame's command runs as
//   <COMSPEC, else the system's cmd.exe> /d /e:on /v:off /s /c "<command> <names>"
// started with CreateProcessW (see cmdexe.h), the names converted back
// from pallix's UTF-8 (WTF-8, see win32_text.h) to the UTF-16 they came in.
//
// Collected commands (-j) write into named pipes read with overlapped I/O
// (pipes_win32.cc); every read and every process exit arrives at one I/O
// completion port, so waiting is one call however many commands run.
//
// Ctrl-C at the console reaches every running command (they share the
// console); pallix itself only notes it (stop_win32.cc), starts nothing
// more, and ends once the running commands have ended.
//
// With a group per command, each command starts suspended and is put in a
// job object of its own before it runs, so that everything it starts is in
// the job too; ending the command terminates the job. There is no gentle
// end: a console process can only be sent Ctrl-Break when it leads a
// console process group of its own, and such a group is deaf to the
// console's Ctrl-C, which must reach every command as ever.
// Such a job ends with its last handle, pallix's: should pallix be killed,
// everything in it ends. A command that ended of itself leaves what it
// started in the background running: its job is let go first.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "cmdexe.h"
#include "commands.h"
#include "io_win32.h"
#include "pipes_win32.h"
#include "stop_first.h"
#include "stop_win32.h"

namespace pallix {

namespace {

// The exit status of the processes of a command that pallix ended.
constexpr UINT ended_exit = 1;

// Completion keys.
constexpr ULONG_PTR pipe_key = 1;  // a read ended; the OVERLAPPED is its pipe's
constexpr ULONG_PTR wake_key = 2;  // a stop was asked for
constexpr ULONG_PTR exit_key = 3;  // a command ended; the byte count is its id

HANDLE completion_port = nullptr;

// The interpreter: COMSPEC as set, else cmd.exe from the system directory
// (a bare "cmd.exe" would be looked for in the current directory first).
std::wstring interpreter() {
    std::vector<wchar_t> value(MAX_PATH);
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(L"COMSPEC", value.data(),
                                                static_cast<DWORD>(value.size()));
        if (n == 0) break;
        if (n < value.size()) return std::wstring(value.data(), n);
        value.resize(n);
    }
    std::vector<wchar_t> system(MAX_PATH);
    const UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (n == 0 || n >= system.size()) return L"cmd.exe";
    return std::wstring(system.data(), n) + L"\\cmd.exe";
}

struct Job {
    int id = -1;
    Handle process;
    Handle group;  // the job object it runs in, when it has one
    HANDLE wait = nullptr;  // the thread pool's wait for its end
    bool exited = false;
    bool ending = false;  // ended by pallix
    std::unique_ptr<Pipe> out;
    std::unique_ptr<Pipe> err;
};

// Called on a thread of the pool when a command's process ends; the job
// stays until the main thread has taken this in.
VOID CALLBACK on_process_end(PVOID context, BOOLEAN /*timed_out*/) {
    const auto* job = static_cast<const Job*>(context);
    PostQueuedCompletionStatus(completion_port, static_cast<DWORD>(job->id), exit_key, nullptr);
}

class WindowsCommands final : public Commands {
public:
    explicit WindowsCommands(const CommandsSetup& setup)
        : command_(setup.command),
          check_(setup.check),
          collect_(setup.collect),
          own_groups_(setup.own_groups),
          hold_stops_(setup.hold_stops),
          names_(setup.names),
          mem_limit_(setup.mem_limit) {
        completion_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        win32_handle_stops(completion_port, wake_key, setup.hold_stops);
        interpreter_ = interpreter();
    }

    int start(const Launch& launch, RunResult& failure) override {
        const std::string& in_name = launch.in_name;
        const std::string& out_name = launch.out_name;
        const std::string& command = launch.check ? check_ : command_;
        const bool collect = collect_;
        const std::string shown_interpreter = from_wide(interpreter_.data(), interpreter_.size());
        // A check still starts while a stop is held.
        const bool let = launch.check && hold_stops_ && !win32_stop_again();
        if (StopFirst::refuses_start(win32_stop(), failure, let)) return -1;
        failure = RunResult();
        failure.kind = RunResult::Kind::not_started;
        if (completion_port == nullptr) {
            failure.detail = shown_interpreter + ": " + system_message(ERROR_INVALID_HANDLE);
            return -1;
        }
        std::wstring line;
        std::vector<std::string> names;
        if (names_ == 2) names.push_back(in_name);
        if (names_ >= 1) names.push_back(out_name);
        const std::string process_line = cmd_process_line(shown_interpreter, command, names);
        if (!to_wide(process_line, line)) {
            // Names from the command line always convert; this is a guard.
            failure.detail = shown_interpreter + ": the command line is not valid text";
            return -1;
        }

        auto job = std::make_unique<Job>();
        job->id = next_id_++;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        Handle in_handle, out_client, err_client;
        if (collect) {
            job->out = std::make_unique<Pipe>();
            job->err = std::make_unique<Pipe>();
            job->out->stream = Stream::out;
            job->err->stream = Stream::err;
            job->out->id = job->err->id = job->id;
            SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            in_handle.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr));
            if (!in_handle || !open_pipe(*job->out, out_client, completion_port, pipe_key) ||
                !open_pipe(*job->err, err_client, completion_port, pipe_key)) {
                not_started(failure, shown_interpreter, GetLastError());
                close_pipes(*job);
                return -1;
            }
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = in_handle.get();
            startup.hStdOutput = out_client.get();
            startup.hStdError = err_client.get();
        }
        // Inherited: pallix's own standard handles, and the one command's
        // pipe ends, which are closed here right after, before any other
        // command starts (only this thread starts commands).
        // The command's own variables are set in pallix's environment,
        // which it inherits: only this thread starts commands, and pallix
        // reads none of them itself.
        for (const auto& [name, value] : launch.environment) {
            std::wstring wide_name, wide_value;
            if (to_wide(name, wide_name) && to_wide(value, wide_value)) {
                SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
            }
        }
        // Without a job object of its own (the system gives none, or pallix
        // runs in a job that takes no other inside), end() ends the
        // interpreter alone.
        if (own_groups_) {
            job->group.reset(CreateJobObjectW(nullptr, nullptr));
            if (job->group) set_kill_on_close(job->group.get(), true);
        }
        // Pinned, it starts suspended, to be given its CPUs before it runs
        // (what it starts inherits them).
        const DWORD_PTR cpus = std::accumulate(
            launch.cpus.begin(), launch.cpus.end(), DWORD_PTR{0}, [](DWORD_PTR mask, unsigned cpu) {
                return cpu < sizeof mask * 8 ? mask | (DWORD_PTR{1} << cpu) : mask;
            });
        const bool suspended = job->group || cpus != 0;
        PROCESS_INFORMATION info{};
        // Holding the stops, a command leads a console process group of its
        // own: Ctrl-C at the console reaches pallix alone, and Ctrl-Break
        // can end the command gently.
        const DWORD flags = (suspended ? CREATE_SUSPENDED : 0) |
                            (hold_stops_ ? CREATE_NEW_PROCESS_GROUP : 0);
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                            &startup, &info)) {
            not_started(failure, shown_interpreter, GetLastError());
            close_pipes(*job);
            return -1;
        }
        if (job->group && !AssignProcessToJobObject(job->group.get(), info.hProcess)) {
            job->group.reset();
        }
        // A mask the system refuses leaves the command on pallix's CPUs.
        if (cpus != 0) SetProcessAffinityMask(info.hProcess, cpus);
        if (suspended) ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        job->process.reset(info.hProcess);
        if (!RegisterWaitForSingleObject(&job->wait, info.hProcess, on_process_end, job.get(),
                                         INFINITE, WT_EXECUTEONLYONCE)) {
            // Without a wait its end would go unseen: have it end now.
            job->wait = nullptr;
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, INFINITE);
            not_started(failure, shown_interpreter, GetLastError());
            close_pipes(*job);
            return -1;
        }
        if (job->out) read_next(*job->out);
        if (job->err) read_next(*job->err);
        const int id = job->id;
        jobs_.push_back(std::move(job));
        return id;
    }

    Event wait(int timeout_ms) override {
        const ULONGLONG deadline = timeout_ms < 0 ? 0 : GetTickCount64() + timeout_ms;
        for (;;) {
            const int stop = win32_stop();
            if (stop_first_.untold(stop)) return StopFirst::stop_event(stop);
            if (stop_first_.untold_again(win32_stop_again())) return StopFirst::again_event(stop);
            if (!pending_.empty()) {
                Event event = std::move(pending_.front());
                pending_.pop_front();
                return event;
            }
            // Past the deadline, what is queued already is still taken:
            // a wait of 0 looks without waiting, but looks.
            DWORD wait_ms = INFINITE;
            if (timeout_ms >= 0) {
                const ULONGLONG now = GetTickCount64();
                wait_ms = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            }
            if (jobs_.empty() && timeout_ms < 0) return Event();  // nothing could come
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            const BOOL ok =
                GetQueuedCompletionStatus(completion_port, &bytes, &key, &overlapped, wait_ms);
            const DWORD error = ok ? 0 : GetLastError();
            if (overlapped == nullptr) {
                // Timed out: nothing more came by the deadline.
                if (!ok) {
                    if (timeout_ms >= 0 && GetTickCount64() >= deadline) return Event();
                    continue;
                }
                if (key == exit_key) process_ended(static_cast<int>(bytes));
                continue;  // a wake for a stop
            }
            if (key == pipe_key) read_done(*reinterpret_cast<Pipe*>(overlapped), bytes, error);
        }
    }

    bool end(int id, bool force) override {
        Job* job = find_job(id);
        if (job == nullptr || job->exited) return false;
        // The gentle end, in a console process group of its own: Ctrl-Break
        // to the group, which the command may handle as Ctrl-C.
        if (!force && hold_stops_ &&
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(job->process.get()))) {
            job->ending = true;
            return true;
        }
        job->ending = true;
        if (job->group) {
            TerminateJobObject(job->group.get(), ended_exit);
        } else {
            TerminateProcess(job->process.get(), ended_exit);
        }
        return true;
    }

private:
    // Whether closing the last handle of `group` ends everything in it.
    // With --mem-limit, every process of the job may commit that much
    // memory at most: an allocation past it fails.
    void set_kill_on_close(HANDLE group, bool kill) const {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = kill ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
        if (mem_limit_ > 0) {
            limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
            const std::uint64_t most = static_cast<std::uint64_t>(static_cast<SIZE_T>(-1));
            limits.ProcessMemoryLimit = static_cast<SIZE_T>(std::min(mem_limit_, most));
        }
        SetInformationJobObject(group, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
    }

    static void not_started(RunResult& failure, const std::string& interpreter, DWORD error) {
        failure.detail = interpreter + ": " + system_message(error);
        failure.for_now = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
                          error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_COMMITMENT_LIMIT ||
                          error == ERROR_TOO_MANY_OPEN_FILES;
    }

    Job* find_job(int id) {
        const auto found = std::find_if(jobs_.begin(), jobs_.end(),
                                        [id](const std::unique_ptr<Job>& job) { return job->id == id; });
        return found == jobs_.end() ? nullptr : found->get();
    }

    void read_done(Pipe& pipe, DWORD bytes, DWORD error) {
        pipe.pending = false;
        if (bytes > 0) {
            Event event;
            event.kind = Event::Kind::output;
            event.id = pipe.id;
            event.stream = pipe.stream;
            event.data.assign(pipe.buffer.data(), bytes);
            pending_.push_back(std::move(event));
        }
        Job* job = find_job(pipe.id);
        if (error != 0 && error != ERROR_OPERATION_ABORTED && error != ERROR_MORE_DATA) {
            close_pipe(pipe);
        } else if (job != nullptr && job->exited) {
            finish_pipe(pipe);
        } else {
            read_next(pipe);
        }
        if (job != nullptr) maybe_ended(*job);
    }

    static void close_pipes(Job& job) {
        for (Pipe* pipe : {job.out.get(), job.err.get()}) {
            if (pipe != nullptr) close_pipe(*pipe);
        }
    }

    void process_ended(int id) {
        Job* job = find_job(id);
        if (job == nullptr) return;
        job->exited = true;
        for (Pipe* pipe : {job->out.get(), job->err.get()}) {
            if (pipe == nullptr || pipe->handle == nullptr) continue;
            if (pipe->pending) {
                // The read in flight completes (with what it got) or is
                // cancelled; either way it comes back through the port.
                CancelIoEx(pipe->handle, &pipe->overlapped);
            } else {
                finish_pipe(*pipe);
            }
        }
        maybe_ended(*job);
    }

    static bool pipe_open(const std::unique_ptr<Pipe>& pipe) {
        return pipe && pipe->handle != nullptr;
    }

    void maybe_ended(Job& job) {
        if (!job.exited || pipe_open(job.out) || pipe_open(job.err)) return;
        if (job.wait != nullptr) UnregisterWaitEx(job.wait, INVALID_HANDLE_VALUE);
        job.wait = nullptr;
        if (job.group && !job.ending) set_kill_on_close(job.group.get(), false);
        Event event;
        event.kind = Event::Kind::ended;
        event.id = job.id;
        DWORD code = 0;
        if (GetExitCodeProcess(job.process.get(), &code)) {
            event.result.kind = RunResult::Kind::exited;
            event.result.code = code;  // all 32 bits: exit /b -1 is 0xFFFFFFFF
        } else {
            event.result.kind = RunResult::Kind::not_started;
            event.result.detail = from_wide(interpreter_.data(), interpreter_.size()) + ": " +
                                  system_message(GetLastError());
        }
        // Ctrl-C ended it, or came while it ran: the batch stops, and this
        // frame is not done, whatever it reported.
        event.result.stop = win32_stop_upon(code);
        pending_.push_back(std::move(event));
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                   [&job](const std::unique_ptr<Job>& j) { return j.get() == &job; }),
                    jobs_.end());
    }

    const std::string command_;
    const std::string check_;  // the batch's check, run by the same interpreter
    const bool collect_;
    const bool own_groups_;
    const bool hold_stops_;  // a stop reaches pallix alone (CommandsSetup::hold_stops)
    const int names_;  // how many names are appended to the command (CommandsSetup::names)
    const std::uint64_t mem_limit_;  // --mem-limit's bytes for each process, 0: none
    std::wstring interpreter_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::deque<Event> pending_;
    int next_id_ = 0;
    StopFirst stop_first_;
};

}  // namespace

std::unique_ptr<Commands> make_commands(const CommandsSetup& setup) {
    return std::make_unique<WindowsCommands>(setup);
}

unsigned max_jobs() { return 64; }

}  // namespace pallix
