// Running frames' commands on Windows.
//
// Each frame's command runs as
//   <COMSPEC, else the system's cmd.exe> /d /e:on /v:off /s /c "<command> <names>"
// started with CreateProcessW (see cmdexe.h), the names converted back
// from pallix's UTF-8 (WTF-8, see win32_text.h) to the UTF-16 they came in.
//
// Collected commands (-j) write into named pipes read with overlapped I/O;
// every read and every process exit arrives at one I/O completion port, so
// waiting is one call however many commands run, and each pipe has one
// read in flight, which keeps memory flat and each stream in order.
//
// Ctrl-C at the console reaches every running command (they share the
// console); pallix itself only notes it, starts nothing more, and ends with
// the console's interrupt status once the running commands have ended.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: CancelIoEx, CancelSynchronousIo
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "cmdexe.h"
#include "run.h"
#include "win32_text.h"

namespace pallix {


namespace {

// The exit status of a console process ended by Ctrl-C or Ctrl-Break.
constexpr unsigned long control_c_exit = 0xC000013AUL;

// The stop pallix reports for the console's Ctrl-C (SIGINT's number, as on
// POSIX; it only has to be non-zero).
constexpr int console_stop = SIGINT;

constexpr DWORD pipe_buffer = 65536;

// Completion keys.
constexpr ULONG_PTR pipe_key = 1;  // a read ended; the OVERLAPPED is its pipe's
constexpr ULONG_PTR wake_key = 2;  // a stop was asked for
constexpr ULONG_PTR exit_key = 3;  // a command ended; the byte count is its id

HANDLE completion_port = nullptr;
volatile LONG stop_flag = 0;
volatile LONG writing = 0;  // the main thread is in a write that may block
HANDLE main_thread = nullptr;

BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&stop_flag, 1);
    if (completion_port != nullptr) PostQueuedCompletionStatus(completion_port, 0, wake_key, nullptr);
    // A write blocked on a full pipe gives way to the stop.
    if (InterlockedCompareExchange(&writing, 0, 0) != 0 && main_thread != nullptr) {
        CancelSynchronousIo(main_thread);
    }
    return TRUE;  // the commands get it too; pallix ends once they have
}

std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::string from_wide(const wchar_t* text, std::size_t size) {
    return wtf8_from_utf16(std::u16string(text, text + size));
}

bool to_wide(const std::string& text, std::wstring& out) {
    std::u16string units;
    if (!utf16_from_wtf8(text, units)) return false;
    out = wide(units);
    return true;
}

// A Windows error as the errno value the seam speaks.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_BROKEN_PIPE: case ERROR_NO_DATA: case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DIRECTORY: case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

int last_errno() { return errno_of(GetLastError()); }

// The system's words for a Windows error, without the line end.
std::string system_message(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = size > 0 ? from_wide(buffer, size) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) text = "error " + std::to_string(error);
    return text;
}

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

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_ = nullptr;
};

// One collected stream: the reading end of its pipe and the read in flight.
// Standard layout with the OVERLAPPED first, so that a completion's
// OVERLAPPED is its pipe.
struct Pipe {
    OVERLAPPED overlapped{};
    HANDLE handle = nullptr;
    Stream stream = Stream::out;
    int id = -1;
    bool pending = false;  // a read is in flight
    std::vector<char> buffer;
};

static_assert(std::is_standard_layout<Pipe>::value, "a completion's OVERLAPPED is its Pipe");

struct Job {
    int id = -1;
    Handle process;
    HANDLE wait = nullptr;  // the thread pool's wait for its end
    bool exited = false;
    std::unique_ptr<Pipe> out;
    std::unique_ptr<Pipe> err;
};

// Called on a thread of the pool when a command's process ends; the job
// stays until the main thread has taken this in.
VOID CALLBACK on_process_end(PVOID context, BOOLEAN /*timed_out*/) {
    const auto* job = static_cast<const Job*>(context);
    PostQueuedCompletionStatus(completion_port, static_cast<DWORD>(job->id), exit_key, nullptr);
}

// Opens a pipe for one stream of a command: the overlapped reading end for
// pallix, the writing end (inheritable) for the command.
bool make_pipe(Pipe& pipe, Handle& client) {
    static LONG serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\pallix-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(InterlockedIncrement(&serial));
    pipe.handle = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        pipe_buffer, 0, nullptr);
    if (pipe.handle == INVALID_HANDLE_VALUE) {
        pipe.handle = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    client.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!client ||
        CreateIoCompletionPort(pipe.handle, completion_port, pipe_key, 0) == nullptr) {
        CloseHandle(pipe.handle);
        pipe.handle = nullptr;
        return false;
    }
    pipe.buffer.resize(pipe_buffer);
    return true;
}

class WindowsPlatform : public Platform {
public:
    explicit WindowsPlatform(unsigned /*jobs*/) {
        completion_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
        SetConsoleCtrlHandler(on_console_control, TRUE);
        interpreter_ = interpreter();
    }

    std::string refusal(const Batch& batch) override { return cmd_refusal(batch); }

    int start(const std::string& command, const std::string& in_name,
              const std::string& out_name, bool collect, RunResult& failure) override {
        const std::string shown_interpreter = from_wide(interpreter_.data(), interpreter_.size());
        failure = RunResult();
        failure.kind = RunResult::Kind::not_started;
        if (completion_port == nullptr) {
            failure.detail = shown_interpreter + ": " + system_message(ERROR_INVALID_HANDLE);
            return -1;
        }
        std::wstring line;
        if (!to_wide(cmd_process_line(shown_interpreter, command, in_name, out_name), line)) {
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
            if (!in_handle || !make_pipe(*job->out, out_client) ||
                !make_pipe(*job->err, err_client)) {
                failure.detail = shown_interpreter + ": " + system_message(GetLastError());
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
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &info)) {
            failure.detail = shown_interpreter + ": " + system_message(GetLastError());
            close_pipes(*job);
            return -1;
        }
        CloseHandle(info.hThread);
        job->process.reset(info.hProcess);
        if (!RegisterWaitForSingleObject(&job->wait, info.hProcess, on_process_end, job.get(),
                                         INFINITE, WT_EXECUTEONLYONCE)) {
            // Without a wait its end would go unseen: have it end now.
            job->wait = nullptr;
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, INFINITE);
            failure.detail = shown_interpreter + ": " + system_message(GetLastError());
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
            if (!pending_.empty()) {
                Event event = std::move(pending_.front());
                pending_.pop_front();
                return event;
            }
            if (stop_requested() != 0 && !stop_told_) {
                stop_told_ = true;
                return Event();
            }
            DWORD wait_ms = INFINITE;
            if (timeout_ms >= 0) {
                const ULONGLONG now = GetTickCount64();
                if (now >= deadline) return Event();
                wait_ms = static_cast<DWORD>(deadline - now);
            }
            if (jobs_.empty() && timeout_ms < 0) return Event();  // nothing could come
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            const BOOL ok =
                GetQueuedCompletionStatus(completion_port, &bytes, &key, &overlapped, wait_ms);
            const DWORD error = ok ? 0 : GetLastError();
            if (overlapped == nullptr) {
                if (!ok) continue;  // timed out: the deadline decides
                if (key == exit_key) process_ended(static_cast<int>(bytes));
                continue;  // a wake for a stop
            }
            if (key == pipe_key) read_done(*reinterpret_cast<Pipe*>(overlapped), bytes, error);
        }
    }

    int stop_requested() override {
        return InterlockedCompareExchange(&stop_flag, 0, 0) != 0 ? console_stop : 0;
    }

    bool write(Stream stream, const std::string& data, bool text, int& error) override {
        const HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) {
            error = EBADF;
            return false;
        }
        std::fflush(stream == Stream::out ? stdout : stderr);  // whatever the C library holds
        DWORD mode = 0;
        if (text && GetConsoleMode(h, &mode)) {
            return write_console(h, utf16_for_display(crlf_lines(data)), error);
        }
        if (text) return write_all(h, utf8_for_display(crlf_lines(data)), error);
        return write_all(h, data, error);
    }

    std::string shown_line(const std::string& command, const std::string& in_name,
                           const std::string& out_name) override {
        return cmd_shown_line(command, in_name, out_name);
    }

    bool is_finished_output(const std::string& name) override {
        std::wstring path;
        if (!to_wide(name, path)) return false;
        // Opened, so that a link is followed to what it names.
        const Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
        BY_HANDLE_FILE_INFORMATION about{};
        if (!GetFileInformationByHandle(file.get(), &about)) return false;
        if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
        return about.nFileSizeHigh != 0 || about.nFileSizeLow != 0;
    }

    int terminal_width() override {
        CONSOLE_SCREEN_BUFFER_INFO about{};
        if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &about)) return 0;
        return about.srWindow.Right - about.srWindow.Left + 1;
    }

    double monotonic_seconds() override {
        LARGE_INTEGER now{}, frequency{};
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

    double epoch_seconds() override {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) |
                                now.dwLowDateTime;
        // 100 ns ticks since 1601.
        return static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
    }

    int open_spool(int& error) override {
        std::vector<wchar_t> dir(MAX_PATH + 1);
        const DWORD n = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
        if (n == 0 || n >= dir.size()) {
            error = n == 0 ? last_errno() : ENAMETOOLONG;
            return -1;
        }
        static LONG serial = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::wstring name = std::wstring(dir.data(), n) + L"pallix-" +
                                      std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(InterlockedIncrement(&serial)) + L".tmp";
            // Removed by the system when the last handle closes, which is at
            // the latest when pallix ends, however it ends.
            const HANDLE h = CreateFileW(
                name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (h != INVALID_HANDLE_VALUE) return add_file(h);
            if (GetLastError() != ERROR_FILE_EXISTS) break;
        }
        error = last_errno();
        return -1;
    }

    bool spool_write(int spool, const char* data, std::size_t size, int& error) override {
        File* file = find_file(spool);
        if (file == nullptr) {
            error = EBADF;
            return false;
        }
        while (size > 0) {
            const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            OVERLAPPED at = offset_of(file->size);
            DWORD written = 0;
            if (!WriteFile(file->handle.get(), data, chunk, &written, &at) || written == 0) {
                error = written == 0 && GetLastError() == 0 ? EIO : last_errno();
                return false;
            }
            file->size += written;
            data += written;
            size -= written;
        }
        return true;
    }

    long spool_read(int spool, std::int64_t offset, char* data, std::size_t size) override {
        File* file = find_file(spool);
        if (file == nullptr) return -1;
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        OVERLAPPED at = offset_of(offset);
        DWORD read = 0;
        if (!ReadFile(file->handle.get(), data, chunk, &read, &at)) {
            return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
        }
        return static_cast<long>(read);
    }

    void close_spool(int spool) override { close_file(spool); }

    bool read_file(const std::string& path, std::string& text, bool& exists,
                   int& error) override {
        exists = false;
        std::wstring name;
        if (!to_wide(path, name)) {
            error = EILSEQ;
            return false;
        }
        const Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD why = GetLastError();
            if (why == ERROR_FILE_NOT_FOUND) return true;
            error = errno_of(why);
            return false;
        }
        exists = true;
        text.clear();
        std::vector<char> chunk(65536);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
                if (GetLastError() == ERROR_BROKEN_PIPE) break;
                error = last_errno();
                return false;
            }
            if (n == 0) break;
            text.append(chunk.data(), n);
        }
        return true;
    }

    int open_append(const std::string& path, int& error) override {
        std::wstring name;
        if (!to_wide(path, name)) {
            error = EILSEQ;
            return -1;
        }
        // Append access only: every write goes to the end, whoever else writes.
        const HANDLE h = CreateFileW(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = last_errno();
            return -1;
        }
        return add_file(h);
    }

    bool append(int file, const std::string& data, int& error) override {
        File* f = find_file(file);
        if (f == nullptr) {
            error = EBADF;
            return false;
        }
        return write_all(f->handle.get(), data, error);
    }

    std::string error_text(int error) override { return std::strerror(error); }

    [[noreturn]] void end(int /*stop*/) override {
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(control_c_exit));
    }

private:
    struct File {
        Handle handle;
        std::int64_t size = 0;  // where the next spool write goes
    };

    static OVERLAPPED offset_of(std::int64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        return at;
    }

    int add_file(HANDLE h) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!files_[i]) {
                files_[i] = std::make_unique<File>();
                files_[i]->handle.reset(h);
                return static_cast<int>(i);
            }
        }
        files_.push_back(std::make_unique<File>());
        files_.back()->handle.reset(h);
        return static_cast<int>(files_.size() - 1);
    }

    File* find_file(int file) {
        if (file < 0 || static_cast<std::size_t>(file) >= files_.size()) return nullptr;
        return files_[static_cast<std::size_t>(file)].get();
    }

    void close_file(int file) {
        if (find_file(file) != nullptr) files_[static_cast<std::size_t>(file)].reset();
    }

    bool write_all(HANDLE h, const std::string& data, int& error) {
        InterlockedExchange(&writing, 1);
        const char* at = data.data();
        std::size_t left = data.size();
        bool ok = true;
        while (left > 0) {
            const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(h, at, chunk, &written, nullptr)) {
                error = last_errno();
                ok = false;
                break;
            }
            at += written;
            left -= written;
            if (stop_requested() != 0 && left > 0) {  // cut short by a stop
                error = EINTR;
                ok = false;
                break;
            }
        }
        InterlockedExchange(&writing, 0);
        return ok;
    }

    bool write_console(HANDLE h, const std::u16string& text, int& error) {
        // In pieces, as older consoles take only so much at once, never
        // splitting a surrogate pair.
        constexpr std::size_t piece = 8192;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t n = std::min(piece, text.size() - at);
            if (at + n < text.size() && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) {
                --n;
            }
            const std::wstring part(text.begin() + static_cast<std::ptrdiff_t>(at),
                                    text.begin() + static_cast<std::ptrdiff_t>(at + n));
            DWORD written = 0;
            if (!WriteConsoleW(h, part.data(), static_cast<DWORD>(part.size()), &written,
                               nullptr) ||
                written == 0) {
                error = last_errno();
                return false;
            }
            at += written;
        }
        return true;
    }

    Job* find_job(int id) {
        const auto found = std::find_if(jobs_.begin(), jobs_.end(),
                                        [id](const std::unique_ptr<Job>& job) { return job->id == id; });
        return found == jobs_.end() ? nullptr : found->get();
    }

    // Asks for the next chunk of a pipe; its completion (or its failure at
    // the pipe's end) comes through the port.
    void read_next(Pipe& pipe) {
        pipe.overlapped = OVERLAPPED{};
        if (ReadFile(pipe.handle, pipe.buffer.data(), static_cast<DWORD>(pipe.buffer.size()),
                     nullptr, &pipe.overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            pipe.pending = true;
            return;
        }
        close_pipe(pipe);  // its end (ERROR_BROKEN_PIPE) or a failure: nothing more comes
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

    // After its command has ended a pipe is read while it holds anything,
    // then closed: a background child left holding it open keeps no frame
    // from ending.
    void finish_pipe(Pipe& pipe) {
        if (pipe.handle == nullptr || pipe.pending) return;
        DWORD available = 0;
        if (PeekNamedPipe(pipe.handle, nullptr, 0, nullptr, &available, nullptr) &&
            available > 0) {
            read_next(pipe);
            return;
        }
        close_pipe(pipe);
    }

    static void close_pipe(Pipe& pipe) {
        if (pipe.handle != nullptr) CloseHandle(pipe.handle);
        pipe.handle = nullptr;
        pipe.pending = false;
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
        // Ctrl-C ended it, or came while it ran: the batch stops.
        if (code == control_c_exit || stop_requested() != 0) event.result.stop = console_stop;
        pending_.push_back(std::move(event));
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                   [&job](const std::unique_ptr<Job>& j) { return j.get() == &job; }),
                    jobs_.end());
    }

    std::wstring interpreter_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::deque<Event> pending_;
    std::vector<std::unique_ptr<File>> files_;
    int next_id_ = 0;
    bool stop_told_ = false;
};

}  // namespace

std::unique_ptr<Platform> make_platform(unsigned jobs) {
    return std::make_unique<WindowsPlatform>(jobs);
}

unsigned max_jobs() { return 64; }

}  // namespace pallix
