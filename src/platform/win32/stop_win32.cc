// pallix's handling of a stop on Windows (see stop_win32.h). Ctrl-C at the
// console reaches every running command (they share the console); pallix
// itself only notes it, and ends with the console's interrupt status once
// the running commands have ended.
#include "stop_win32.h"

#include <cstdio>

#include "commands.h"

namespace pallix {

namespace {

// The exit status of a console process ended by Ctrl-C or Ctrl-Break.
constexpr unsigned long control_c_exit = 0xC000013AUL;

HANDLE wake_port = nullptr;
ULONG_PTR wake_port_key = 0;
volatile LONG stop_flag = 0;  // 1: Ctrl-C; 2: output gone, which the commands are not told of
volatile LONG holding = 0;    // the commands do not get the console's Ctrl-C
volatile LONG again = 0;      // holding, a further Ctrl-C has come
volatile LONG writing = 0;  // the main thread is in a write that may block
HANDLE main_thread = nullptr;

bool stopped() { return InterlockedCompareExchange(&stop_flag, 0, 0) != 0; }

BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (InterlockedCompareExchange(&holding, 0, 0) != 0 &&
        InterlockedCompareExchange(&stop_flag, 1, 0) != 0) {
        InterlockedExchange(&again, 1);
    }
    InterlockedExchange(&stop_flag, 1);
    if (wake_port != nullptr) PostQueuedCompletionStatus(wake_port, 0, wake_port_key, nullptr);
    // A write blocked on a full pipe gives way to the stop.
    if (InterlockedCompareExchange(&writing, 0, 0) != 0 && main_thread != nullptr) {
        CancelSynchronousIo(main_thread);
    }
    return TRUE;  // the commands get it too; pallix ends once they have
}

}  // namespace

void win32_handle_stops(HANDLE port, ULONG_PTR wake_key, bool hold) {
    InterlockedExchange(&holding, hold ? 1 : 0);
    wake_port = port;
    wake_port_key = wake_key;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                    0, FALSE, DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

int win32_stop() {
    const LONG flag = InterlockedCompareExchange(&stop_flag, 0, 0);
    return flag == 0 ? 0 : flag == 1 ? console_stop : output_gone_stop;
}

bool win32_stop_again() { return InterlockedCompareExchange(&again, 0, 0) != 0; }

int win32_stop_upon(DWORD exit_code) {
    if (InterlockedCompareExchange(&holding, 0, 0) != 0) {
        return win32_stop_again() ? console_stop : 0;
    }
    return exit_code == control_c_exit || InterlockedCompareExchange(&stop_flag, 0, 0) == 1
               ? console_stop
               : 0;
}

Written win32_write_all(HANDLE h, const char* data, std::size_t size, std::string& error) {
    InterlockedExchange(&writing, 1);
    Written outcome = Written::ok;
    while (size > 0) {
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr)) {
            const DWORD why = GetLastError();
            // Nobody reads the pipe any more (Wine says it is not connected):
            // the batch stops, as by SIGPIPE on POSIX.
            if (why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE ||
                why == ERROR_PIPE_NOT_CONNECTED) {
                InterlockedCompareExchange(&stop_flag, 2, 0);
            }
            outcome = stopped() ? Written::stopped : Written::failed;
            error = system_message(why);
            break;
        }
        data += written;
        size -= written;
        if (stopped() && size > 0) {  // cut short by a stop
            outcome = Written::stopped;
            break;
        }
    }
    InterlockedExchange(&writing, 0);
    return outcome;
}

[[noreturn]] void end_by_stop(int /*stop*/) {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(control_c_exit));
}

}  // namespace pallix
