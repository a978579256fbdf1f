// Building cmd.exe command lines that carry frame names safely. Plain text
// work, so it builds and is tested on every platform; only the Windows build
// runs what it makes.
//
// Each frame runs as
//   <interpreter> /d /e:on /v:off /s /c "<command> <in_name> <out_name>"
// (with the output's name alone for frames that have no input name, and
// none for a command run as written)
// /d: no AutoRun commands from the registry; /e:on: command extensions, on
// which the quoting of % relies; /v:off: no delayed expansion, so ! is a
// plain character; /s: cmd strips exactly the first and the last double
// quote and reads the rest as typed, never first trying the whole line as
// a file name (which, with a long name holding a backslash, made Wine's cmd
// give up with "File name is too long." and status 0).
#ifndef PALLIX_CMDEXE_H
#define PALLIX_CMDEXE_H

#include <cstddef>
#include <string>
#include <vector>

#include "batch.h"

namespace pallix {

// The longest command line cmd.exe accepts, in UTF-16 units.
constexpr std::size_t cmd_line_limit = 8191;

// The longest value Windows passes on in a variable, in UTF-16 units (32767
// with its terminating NUL): a longer one is cut, and the command would be
// told frames that are not its own.
constexpr std::size_t variable_limit = 32766;

// A name as one argument of a cmd.exe line: as it is when it is made only
// of letters, digits and _-.+:@\/, otherwise in double quotes with every %
// kept from expanding and trailing backslashes doubled. Quoted are also
// , ; and =, on which cmd splits a batch file's parameters. The name must
// not hold a double quote or a control character (see cmd_refusal).
std::string cmd_quote(const std::string& name);

// What follows /s /c: the command and the quoted names (none for a command
// run as written), wrapped in one more pair of double quotes for cmd to
// strip.
std::string cmd_line(const std::string& command, const std::vector<std::string>& names);

// The line cmd reads once it has stripped those quotes: what --dry-run shows.
std::string cmd_shown_line(const std::string& command, const std::vector<std::string>& names);

// That line as a batch file holds it (--dry-run=bat): saved in a .bat and
// run there, it runs what the line above runs at cmd's prompt. In a batch
// file %% is a plain % and %NAME% expands, quoted or not; an unset NAME
// expands to nothing and a % left open is dropped. So every % of a name is
// written %%, and so is every % of the command but one that opens a
// variable reference: the % does not follow a digit, the command's next %
// closes it, and the text between starts with a letter or _ and, up to any
// ':', holds no blank and no double quote (%USERPROFILE%, %cd:~0,2%). Those
// expand as under cmd /c, except that an unset variable leaves nothing where
// cmd /c leaves the text; everything else (50%, 50%x50%, %1, %~, "% x %")
// reaches the command as cmd /c passes it on.
std::string bat_quote(const std::string& name);
std::string bat_command(const std::string& command);
std::string bat_shown_line(const std::string& command, const std::vector<std::string>& names);

// `text` written for a line that cmd reads (a batch file's, or one typed
// at its prompt), from a place inside double quotes (`quoted`) or outside,
// so that it comes through as it is: cmd turns its reading of & | < > ( )
// and ^ off and on at every double quote, and each of them that it would
// read outside quotes gets a ^ before it. What % does is not changed:
// `text` is written for that already.
std::string cmd_escaped(const std::string& text, bool quoted);

// A line that sets the variable `name` to `value` in the environment of
// what runs after it: typed at cmd's prompt (each % kept from expanding as
// in cmd_quote), or in a batch file (each % written %%).
std::string cmd_set_line(const std::string& name, const std::string& value);
std::string bat_set_line(const std::string& name, const std::string& value);

// The line of a batch file that runs a frame as pallix runs it: cmd.exe
// (%ComSpec%) started with pallix's switches and `shown`, the line cmd
// reads (cmd_shown_line, or the command run as written), with each % of it
// written %%, so that cmd.exe gets exactly pallix's line; then a line that
// sets PALLIX_FAILED when the frame failed. The line's outer quotes are
// written ^", which the batch file passes on without reading them as
// quotes: it reads the line's own quotes as cmd.exe then does, so that a
// name in quotes stays in quotes for both (Wine's cmd, which pairs quotes
// its own way, included). A batch file started from a batch file without
// CALL would not return, and with CALL its line would be expanded once
// more: in a cmd.exe of its own, as under pallix, it returns, and nothing
// in the command carries over to the next frame.
std::string bat_run_line(const std::string& shown);

// The first lines of a batch file of frames: no echo, the settings pallix
// runs cmd.exe with (no delayed expansion, which the registry may turn on
// for every cmd.exe, and command extensions), the variables it sets kept
// to itself, and no failure yet. And its last lines: it exits with
// `failure_exit` when a frame failed, else with 0.
std::string bat_opening();
std::string bat_closing(int failure_exit);

// The name of the file at `path` (after its last \ or /) when that is a
// batch file's: it ends with .bat or .cmd, in any case. Empty otherwise.
std::string batch_file_name(const std::string& path);

// The whole line a frame's process is started with; `interpreter` (COMSPEC,
// else cmd.exe's full path) is quoted when it holds a space or a tab.
std::string cmd_process_line(const std::string& interpreter, const std::string& command,
                             const std::vector<std::string>& names);

// Why cmd.exe cannot run this batch safely, or empty when it can. A
// command run as written is only checked to reach cmd.exe whole.
std::string cmd_refusal(const Batch& batch);

}  // namespace pallix

#endif
