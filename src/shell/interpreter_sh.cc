// The frame's line as /bin/sh reads it.
#include "interpreter.h"
#include "sh_plain.h"
#include "sh_quote.h"
#include "sh_reader.h"

namespace pallix {

std::string interpreter_refusal(const Batch& batch) {
    if (batch.dry_run_form == DryRunForm::cmd || batch.dry_run_form == DryRunForm::bat) {
        return std::string("--dry-run=") +
               (batch.dry_run_form == DryRunForm::cmd ? "cmd" : "bat") +
               " is for Windows, where commands run through cmd.exe; on POSIX they run "
               "through /bin/sh, and -n prints lines for sh";
    }
    if (!batch.names) return {};
    return sh_refusal(sh_trimmed(batch.command));
}

std::string interpreter_line(const std::string& command, const std::string& in_name,
                             const std::string& out_name, DryRunForm /*form*/) {
    return sh_trimmed(command) + " " + sh_quote(in_name) + " " + sh_quote(out_name);
}

std::string interpreter_line(const std::string& command, DryRunForm /*form*/) {
    return sh_trimmed(command);
}

std::vector<std::string> interpreter_direct_words(const std::string& command) {
    return sh_plain_words(sh_trimmed(command));
}

}  // namespace pallix
