// Running a frame's command on Windows: the C library's system(), that is
// %COMSPEC% (else cmd.exe) /c, with the names quoted for cmd.exe.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "run.h"

namespace pallix {

namespace {

// The exit status of a console process ended by Ctrl-C or Ctrl-Break.
constexpr unsigned long control_c_exit = 0xC000013AUL;

volatile LONG command_running = 0;

// While a command runs the console's Ctrl-C is the command's to act on;
// between frames it ends pallix as usual.
BOOL WINAPI on_console_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return command_running != 0;
    return FALSE;
}

std::string interpreter() {
    const char* comspec = std::getenv("COMSPEC");
    return comspec != nullptr && *comspec != '\0' ? comspec : "cmd.exe";
}

}  // namespace

std::string refusal(const Batch& batch) { return cmd_refusal(batch); }

int pending_stop() { return 0; }

RunResult run_frame_command(const std::string& command, const std::string& in_name,
                            const std::string& out_name) {
    static const bool handler_set = SetConsoleCtrlHandler(on_console_control, TRUE) != 0;
    (void)handler_set;
    const std::string line = cmd_line(command, in_name, out_name);
    InterlockedExchange(&command_running, 1);
    errno = 0;
    const int status = std::system(line.c_str());
    const int start_error = errno;
    InterlockedExchange(&command_running, 0);

    RunResult result;
    if (status == -1 && start_error != 0) {
        result.kind = RunResult::Kind::not_started;
        result.detail = interpreter() + ": " + std::strerror(start_error);
        return result;
    }
    result.kind = RunResult::Kind::exited;
    result.code = static_cast<unsigned long>(static_cast<unsigned int>(status));
    if (result.code == control_c_exit) result.stop = 1;
    return result;
}

void end_batch(int /*stop*/) {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(control_c_exit));
}

}  // namespace pallix
