// What a running batch is told through its control file (see steer.h).
#include "steer.h"

#include <algorithm>

#include "numbers.h"

namespace pallix {

namespace {

std::string trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

SteerCommand command_of(const std::string& line) {
    SteerCommand command;
    command.text = line;
    static const struct {
        const char* word;
        SteerCommand::Kind kind;
    } words[] = {
        {"pause", SteerCommand::Kind::pause},
        {"resume", SteerCommand::Kind::resume},
        {"drain", SteerCommand::Kind::drain},
    };
    for (const auto& w : words) {
        if (line == w.word) command.kind = w.kind;
    }
    if (command.kind != SteerCommand::Kind::bad) return command;
    // "-j N", "-jN", "-j +N", "-j -N"
    if (line.compare(0, 2, "-j") != 0) return command;
    std::string number = trimmed(line.substr(2));
    SteerCommand::Kind kind = SteerCommand::Kind::jobs;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        kind = number[0] == '+' ? SteerCommand::Kind::more : SteerCommand::Kind::fewer;
        number.erase(0, 1);
    }
    long long n = 0;
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        !read_whole_number(number.c_str(), kind == SteerCommand::Kind::jobs ? 1 : 0, 1000000,
                           n)) {
        return command;
    }
    command.kind = kind;
    command.count = static_cast<unsigned>(n);
    return command;
}

}  // namespace

std::vector<SteerCommand> read_steering(const std::string& text, std::size_t& used) {
    std::vector<SteerCommand> commands;
    used = 0;
    for (std::size_t end; (end = text.find('\n', used)) != std::string::npos; used = end + 1) {
        const std::string line = trimmed(text.substr(used, end - used));
        if (line.empty() || line[0] == '#') continue;
        commands.push_back(command_of(line));
    }
    return commands;
}

unsigned steered_jobs(const SteerCommand& command, unsigned now, unsigned most) {
    long long jobs = now;
    switch (command.kind) {
    case SteerCommand::Kind::jobs:
        jobs = command.count;
        break;
    case SteerCommand::Kind::more:
        jobs = static_cast<long long>(now) + command.count;
        break;
    case SteerCommand::Kind::fewer:
        jobs = static_cast<long long>(now) - command.count;
        break;
    default:
        break;
    }
    return static_cast<unsigned>(std::min<long long>(std::max<long long>(jobs, 1), most));
}

}  // namespace pallix
