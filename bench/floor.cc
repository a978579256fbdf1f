// The least a driver of pallix's kind can do per frame: form the two names,
// write and flush the two announcements, and have /bin/sh -c run the frame's
// line through posix_spawn, waiting for it. No checks, no signals, no
// reports: the floor the benchmark measures pallix against. With
// FLOOR_DIRECT set, `command` is a program, spawned with the two names
// without sh: the floor of a driver that needs no shell.
//
//   floor command in_keyword out_keyword f_frame l_frame
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string script = std::string(argv[1]) + " \"$1\" \"$2\"";
    const int first = std::atoi(argv[4]);
    const int last = std::atoi(argv[5]);
    const bool direct = std::getenv("FLOOR_DIRECT") != nullptr;
    for (int frame = first;; ++frame) {
        char in_name[4096];
        char out_name[4096];
        std::snprintf(in_name, sizeof in_name, "%s%03d", argv[2], frame);
        std::snprintf(out_name, sizeof out_name, "%s%03d", argv[3], frame);
        std::printf("\n  Input file  = %s\n", in_name);
        std::printf("\n File to be written = %s \n", out_name);
        std::fflush(stdout);
        char* const args[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                              const_cast<char*>(script.c_str()), const_cast<char*>("sh"),
                              in_name, out_name, nullptr};
        char* const program_args[] = {argv[1], in_name, out_name, nullptr};
        pid_t pid;
        if ((direct ? posix_spawn(&pid, argv[1], nullptr, nullptr, program_args, environ)
                    : posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args, environ)) == 0) {
            int status;
            waitpid(pid, &status, 0);
        }
        if (frame >= last) break;
    }
    return 0;
}
