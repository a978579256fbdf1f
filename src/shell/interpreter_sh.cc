// The frame's line as /bin/sh reads it.
#include "interpreter.h"

#include <algorithm>
#include <optional>

#include "sh_plain.h"
#include "sh_quote.h"
#include "sh_reader.h"

namespace pallix {

namespace {

// The most characters of a variable's value that the system passes on to
// /bin/sh: Linux takes a variable (NAME=VALUE, with its terminating NUL) of
// at most 131072 bytes (MAX_ARG_STRLEN) and refuses to start the program
// with a longer one.
constexpr std::int64_t frames_variable_limit =
    131072 - static_cast<std::int64_t>(sizeof "PALLIX_FRAMES=");

// Why sh cannot run `command` as written, with nothing appended: it is
// empty, or sh cannot read it whole. What only the names would break (a
// trailing comment, '&' or ';', an assignment alone) is the command's own.
std::string as_written_refusal(const std::string& command) {
    const std::optional<ShRefusal> refusal = sh_check(command);
    if (!refusal) return {};
    // The token the command ends with, from where the reader points.
    const std::string token = command.substr(std::min(refusal->where, command.size()));
    const std::string invalid = "command is not valid sh: ";
    switch (refusal->what) {
    case ShRefusal::Kind::empty: return "command is empty";
    case ShRefusal::Kind::unfinished:
        if (token == "&" || token == ";") return {};
        return invalid + "it ends with '" + token + "'";
    case ShRefusal::Kind::single_quote: return invalid + "it leaves a single quote open";
    case ShRefusal::Kind::double_quote: return invalid + "it leaves a double quote open";
    case ShRefusal::Kind::substitution: return invalid + "it ends inside " +
                                               (token.rfind("$((", 0) == 0 ? "$(( ))" : "$( )");
    case ShRefusal::Kind::parameter: return invalid + "it ends inside ${ }";
    case ShRefusal::Kind::backquotes: return invalid + "it ends inside backquotes";
    case ShRefusal::Kind::redirection:
        return invalid + "it ends with the redirection '" + token + "', which has no target";
    case ShRefusal::Kind::invalid:
    case ShRefusal::Kind::too_deep: return refusal->why;
    case ShRefusal::Kind::comment:
    case ShRefusal::Kind::backslash:
    case ShRefusal::Kind::here_document:
    case ShRefusal::Kind::no_command_name:
    case ShRefusal::Kind::compound:
    case ShRefusal::Kind::function: return {};
    }
    return {};
}

}  // namespace

std::string interpreter_refusal(const Batch& batch) {
    if (batch.dry_run_form == DryRunForm::cmd || batch.dry_run_form == DryRunForm::bat) {
        return std::string("--dry-run=") +
               (batch.dry_run_form == DryRunForm::cmd ? "cmd" : "bat") +
               " is for Windows, where commands run through cmd.exe; on POSIX they run "
               "through /bin/sh, and -n prints lines for sh";
    }
    if (!batch.names) {
        std::string why = as_written_refusal(sh_trimmed(batch.command));
        if (!why.empty()) return why;
        return frames_variable_refusal(batch, frames_variable_limit,
                                       "the system passes at most " +
                                           std::to_string(frames_variable_limit) +
                                           " in a variable");
    }
    return sh_refusal(sh_trimmed(batch.command));
}

std::string interpreter_line(const std::string& command, const std::vector<std::string>& names,
                             DryRunForm /*form*/) {
    std::string line = sh_trimmed(command);
    for (const std::string& name : names) line += " " + sh_quote(name);
    return line;
}

std::string dry_run_lines(const Batch& batch, const std::string& in_name,
                          const std::string& out_name,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    std::string lines;
    DryRunLines(batch).append(in_name, out_name, environment, lines);
    return lines;
}

DryRunLines::DryRunLines(const Batch& batch)
    : batch_(batch),
      command_(sh_trimmed(batch.command)),
      sets_environment_(dry_run_sets_environment(batch)) {}

void DryRunLines::append(const std::string& in_name, const std::string& out_name,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         std::string& into) const {
    if (sets_environment_ && !environment.empty()) {
        // Exported before the command is read, so that the shell expands
        // $PALLIX_FIRST in it to the run's frame, and the programs it
        // starts find them too.
        into += "export";
        for (const auto& [name, value] : environment) {
            into += ' ';
            into += name;
            into += '=';
            append_sh_quoted(value, into);
        }
        into += "; ";
    }
    into += command_;
    // The names the command is given: both, the output's alone (no input
    // names), or none.
    const int names = appended_names_count(batch_);
    if (names == 2) {
        into += ' ';
        append_sh_quoted(in_name, into);
    }
    if (names >= 1) {
        into += ' ';
        append_sh_quoted(out_name, into);
    }
    into += '\n';
}

// The lines for sh need nothing before or after them, and sh reads them
// from any file.
std::string dry_run_opening(const Batch& /*batch*/) { return {}; }

std::string dry_run_closing(const Batch& /*batch*/) { return {}; }

std::string dry_run_output(Batch& /*batch*/, const std::string& /*out_name*/) { return {}; }

std::string shown_word(const std::string& word) { return sh_quote(word); }

std::vector<std::string> interpreter_direct_words(const std::string& command) {
    return sh_plain_words(sh_trimmed(command));
}

}  // namespace pallix
