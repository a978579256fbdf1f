#include "submission.h"

#include <algorithm>

namespace pallix {

namespace {

// The value of `key` ("Command=", "cwd:") in `text`: what follows it on
// its line, the blanks after a key ending ':' passed over. The key starts
// its line, after blanks at most; with `within_line`, it may also follow a
// blank further on ("NumCPUs=1 CPUs/Task=2"). False when no line holds it.
bool field(const std::string& text, const std::string& key, std::string& value,
           bool within_line = false) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t line_start = at == 0 || line == std::string::npos ? 0 : line + 1;
        const bool starts_line = text.find_first_not_of(' ', line_start) == at;
        if (!starts_line && !(within_line && text[at - 1] == ' ')) continue;
        std::size_t from = at + key.size();
        if (key.back() == ':') {
            while (from < text.size() && text[from] == ' ') ++from;
        }
        const std::size_t end = text.find('\n', from);
        value = text.substr(from, end == std::string::npos ? end : end - from);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        return true;
    }
    return false;
}

// A word of Slurm's "NumCPUs=1 CPUs/Task=2 ..." line: up to the next blank.
bool word_field(const std::string& text, const std::string& key, std::string& value) {
    if (!field(text, key, value, true)) return false;
    const std::size_t blank = value.find(' ');
    if (blank != std::string::npos) value.resize(blank);
    return true;
}

std::string joined(const std::vector<std::string>& words, std::size_t from, char separator) {
    std::string text;
    for (std::size_t k = from; k < words.size(); ++k) {
        if (k > from) text += separator;
        text += words[k];
    }
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        words.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) return words;
        start = at + 1;
    }
}

// `path` from `directory`: relative when it is within it.
std::string from_directory(const std::string& path, const std::string& directory) {
    if (directory.empty()) return path;
    const std::string within = directory.back() == '/' ? directory : directory + "/";
    if (path.size() > within.size() && path.compare(0, within.size(), within) == 0) {
        return path.substr(within.size());
    }
    return path;
}

const char* variable(const Environment& environment, const char* name) {
    const char* value = environment(name);
    return value == nullptr ? "" : value;
}

// Slurm's scontrol show job: Command= (the script, a blank, its arguments
// joined by blanks), WorkDir=, CPUs/Task=; SLURM_SUBMIT_DIR.
bool slurm(const std::string& told, const std::vector<std::string>& own_arguments,
           const Environment& environment, Submission& submission, std::string& error) {
    std::string command;
    if (!field(told, "Command=", command) || command.empty() || command == "(null)") {
        error = "scontrol show job names no job script (Command=)";
        return false;
    }
    submission.directory = variable(environment, "SLURM_SUBMIT_DIR");
    // The longest run of pallix's last arguments that the command ends
    // with, after a blank, leaves the script before it.
    std::string script;
    for (std::size_t from = 0; from < own_arguments.size() && script.empty(); ++from) {
        const std::string tail = " " + joined(own_arguments, from, ' ');
        if (command.size() > tail.size() &&
            command.compare(command.size() - tail.size(), tail.size(), tail) == 0) {
            script = command.substr(0, command.size() - tail.size());
            submission.arguments.assign(own_arguments.begin() + static_cast<std::ptrdiff_t>(from),
                                        own_arguments.end());
        }
    }
    if (script.empty()) {
        // Not pallix's own: the words as the engine joined them.
        std::vector<std::string> words = split(command, ' ');
        script = words.front();
        submission.arguments.assign(words.begin() + 1, words.end());
    }
    submission.script = from_directory(script, submission.directory);
    std::string directory;
    if (field(told, "WorkDir=", directory) && directory != submission.directory) {
        submission.options.push_back("--chdir=" + directory);
    }
    std::string cpus;
    if (word_field(told, "CPUs/Task=", cpus) && cpus != "1" && cpus != "N/A") {
        submission.options.push_back("--cpus-per-task=" + cpus);
    }
    return true;
}

// Grid Engine's qstat -j: script_file, job_args (joined by commas),
// sge_o_workdir, cwd, env_list (the variables given with -v, whose values
// are taken from the task's environment, where they are whole).
bool grid_engine(const std::string& told, const std::vector<std::string>& own_arguments,
                 const Environment& environment, Submission& submission, std::string& error) {
    if (!field(told, "script_file:", submission.script) || submission.script.empty()) {
        error = "qstat -j names no job script (script_file)";
        return false;
    }
    field(told, "sge_o_workdir:", submission.directory);
    submission.script = from_directory(submission.script, submission.directory);
    std::string arguments;
    if (field(told, "job_args:", arguments)) {
        submission.arguments = script_arguments(arguments, ',', own_arguments);
    }
    std::string directory;
    if (field(told, "cwd:", directory) && directory != submission.directory) {
        submission.options.insert(submission.options.end(), {"-wd", directory});
    }
    std::string variables;
    if (field(told, "env_list:", variables)) {
        for (const std::string& item : split(variables, ',')) {
            const std::string name = item.substr(0, item.find('='));
            // TERM is qsub's own; a piece of a value holding a comma has no name.
            if (name.empty() || name == "TERM" || item.find('=') == std::string::npos ||
                name == array_variable) {
                continue;
            }
            const char* value = environment(name.c_str());
            submission.options.insert(
                submission.options.end(),
                {"-v", name + "=" + (value != nullptr ? value : item.substr(name.size() + 1))});
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> submission_query(const EngineTask& task, const Environment& environment) {
    const char* slurm_job = environment("SLURM_JOB_ID");
    if (task.engine == "Slurm" && slurm_job != nullptr) {
        return {"scontrol", "show", "job", slurm_job};
    }
    const char* sge_job = environment("JOB_ID");
    if (task.engine == "Grid Engine" && sge_job != nullptr) return {"qstat", "-j", sge_job};
    return {};
}

bool read_submission(const std::string& told, const std::vector<std::string>& own_arguments,
                     const Environment& environment, Submission& submission,
                     std::string& error) {
    if (submission.task.engine == "Slurm") {
        return slurm(told, own_arguments, environment, submission, error);
    }
    if (submission.task.engine == "Grid Engine") {
        return grid_engine(told, own_arguments, environment, submission, error);
    }
    error = submission.task.engine + " is not asked about its submission";
    return false;
}

std::vector<std::string> script_arguments(const std::string& joined_text, char separator,
                                          const std::vector<std::string>& own_arguments) {
    for (std::size_t from = 0; from < own_arguments.size(); ++from) {
        if (joined(own_arguments, from, separator) == joined_text) {
            return {own_arguments.begin() + static_cast<std::ptrdiff_t>(from), own_arguments.end()};
        }
    }
    if (joined_text.empty()) return {};
    return split(joined_text, separator);
}

}  // namespace pallix
