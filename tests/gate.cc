// A command that holds a frame until the test lets it go, so that a test
// can act while a batch is surely running, without guessing how long that
// takes.
//
//   gate NAME
//
// Makes the file NAME.waiting, then waits until a file NAME exists, and
// exits with 0. Built for the target, like the recorder.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gate NAME\n");
        return 64;
    }
    const std::string name = argv[1];
    {
        std::ofstream waiting(name + ".waiting");
        if (!waiting) {
            std::perror("gate: waiting");
            return 65;
        }
    }
    std::error_code error;
    while (!std::filesystem::exists(name, error)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
