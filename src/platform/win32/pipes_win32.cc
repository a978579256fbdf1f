// A collected stream of a frame's command on Windows (see pipes_win32.h).
#include "pipes_win32.h"

#include <string>

namespace pallix {

namespace {

constexpr DWORD pipe_buffer = 65536;

}  // namespace

bool open_pipe(Pipe& pipe, Handle& client, HANDLE port, ULONG_PTR key) {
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
    if (!client || CreateIoCompletionPort(pipe.handle, port, key, 0) == nullptr) {
        CloseHandle(pipe.handle);
        pipe.handle = nullptr;
        return false;
    }
    pipe.buffer.resize(pipe_buffer);
    return true;
}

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

void finish_pipe(Pipe& pipe) {
    if (pipe.handle == nullptr || pipe.pending) return;
    DWORD available = 0;
    if (PeekNamedPipe(pipe.handle, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        read_next(pipe);
        return;
    }
    close_pipe(pipe);
}

void close_pipe(Pipe& pipe) {
    if (pipe.handle != nullptr) CloseHandle(pipe.handle);
    pipe.handle = nullptr;
    pipe.pending = false;
}

}  // namespace pallix
