// A stand-in for a frame converter, used as pallix's command in the tests.
//
//   recorder [--log FILE] [--exit N] [--fail-on ARG=N] [--sleep SECONDS]
//            [--say TEXT] -- ARGS...
//
// Appends one record of ARGS to FILE (the count, then each argument as its
// length and its bytes), prints TEXT on stdout, sleeps, and exits with N
// (or with the status given for ARG when ARG is among ARGS).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* log = nullptr;
    const char* say = nullptr;
    int status = 0;
    double sleep_seconds = 0;
    std::string fail_on;
    int fail_status = 0;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--log") == 0 && has_value) {
            log = argv[++i];
        } else if (std::strcmp(argv[i], "--exit") == 0 && has_value) {
            status = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--sleep") == 0 && has_value) {
            sleep_seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--say") == 0 && has_value) {
            say = argv[++i];
        } else if (std::strcmp(argv[i], "--fail-on") == 0 && has_value) {
            const std::string spec = argv[++i];
            const std::size_t eq = spec.rfind('=');
            fail_on = spec.substr(0, eq);
            fail_status = eq == std::string::npos ? 1 : std::atoi(spec.c_str() + eq + 1);
        } else {
            std::fprintf(stderr, "recorder: unknown option %s\n", argv[i]);
            return 64;
        }
    }
    if (i < argc) ++i;  // the "--"

    std::string record = std::to_string(argc - i) + "\n";
    for (int k = i; k < argc; ++k) {
        record += std::to_string(std::strlen(argv[k])) + ":" + argv[k] + "\n";
        if (!fail_on.empty() && fail_on == argv[k]) status = fail_status;
    }
    if (log != nullptr) {
        std::FILE* f = std::fopen(log, "ab");
        if (f == nullptr || std::fwrite(record.data(), 1, record.size(), f) != record.size() ||
            std::fclose(f) != 0) {
            std::perror("recorder: log");
            return 65;
        }
    }
    if (say != nullptr) {
        std::fputs(say, stdout);
        std::fflush(stdout);
    }
    if (sleep_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(sleep_seconds));
    }
    return status;
}
