// The frame's line as cmd.exe reads it.
#include "cmdexe.h"
#include "interpreter.h"

namespace pallix {

std::string interpreter_refusal(const Batch& batch) {
    if (batch.dry_run_form == DryRunForm::sh) {
        return "--dry-run=sh is for POSIX, where commands run through /bin/sh; on Windows "
               "they run through cmd.exe, and -n prints lines for cmd (--dry-run=bat for a "
               "batch file)";
    }
    return cmd_refusal(batch);
}

std::string interpreter_line(const std::string& command, const std::vector<std::string>& names,
                             DryRunForm form) {
    if (form == DryRunForm::bat) return bat_shown_line(command, names);
    return cmd_shown_line(command, names);
}

std::string dry_run_lines(const Batch& batch, const std::string& in_name,
                          const std::string& out_name,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    const bool bat = batch.dry_run_form == DryRunForm::bat;
    // Set on lines of their own before the command's line, which cmd
    // expands whole when it reads it: %PALLIX_FIRST% is the run's frame.
    std::string lines;
    if (dry_run_sets_environment(batch)) {
        for (const auto& [name, value] : environment) {
            lines += (bat ? bat_set_line(name, value) : cmd_set_line(name, value)) + "\n";
        }
    }
    const std::string shown =
        cmd_shown_line(batch.command, appended_names(batch, in_name, out_name));
    return lines + (bat ? bat_run_line(shown) : shown) + "\n";
}

DryRunLines::DryRunLines(const Batch& batch)
    : batch_(batch), sets_environment_(dry_run_sets_environment(batch)) {}

void DryRunLines::append(const std::string& in_name, const std::string& out_name,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         std::string& into) const {
    into += dry_run_lines(batch_, in_name, out_name, environment);
}

std::string dry_run_opening(const Batch& batch) {
    return batch.dry_run_form == DryRunForm::bat ? bat_opening() : std::string();
}

std::string dry_run_closing(const Batch& batch) {
    return batch.dry_run_form == DryRunForm::bat ? bat_closing(batch.failure_exit)
                                                 : std::string();
}

std::string dry_run_output(Batch& batch, const std::string& out_name) {
    const std::string name = batch_file_name(out_name);
    if (name.empty()) return {};
    if (batch.dry_run_form == DryRunForm::piped) {
        batch.dry_run_form = DryRunForm::bat;
        return "standard output is the batch file " + name +
               ": the lines are written for a batch file, as with --dry-run=bat";
    }
    if (batch.dry_run_form == DryRunForm::cmd) {
        return "standard output is the batch file " + name +
               ", but --dry-run=cmd writes lines for piping into cmd, which a batch file reads "
               "otherwise; --dry-run=bat writes them for a batch file";
    }
    return {};
}

std::string shown_word(const std::string& word) {
    if (word.find('"') == std::string::npos) return cmd_quote(word);
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// cmd.exe runs every command: its rules for finding a program (the current
// directory first, PATHEXT) are its own.
std::vector<std::string> interpreter_direct_words(const std::string& /*command*/) { return {}; }

}  // namespace pallix
