// Tables of cases for reading the command line into a batch: every option
// in every form, the values each one takes and refuses, where the options
// end, the operand counts, and what is warned of.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"

namespace {

using pallix::Batch;
using pallix::CommandLine;
using pallix::DryRunForm;
using pallix::Resume;
using Action = CommandLine::Action;
using Args = std::vector<std::string>;

// The most --jobs the tables' platform takes.
const unsigned max_jobs = 8;

// The arguments after the program name, as getopt wants them: mutable
// buffers, "pallix" first, a null pointer last.
class Argv {
public:
    // The terminator that add() appends can move a buffer's characters, so the addresses are taken
    // in a second pass, once the buffers have their final contents. The arguments "-w" and "4"
    // give three buffers ("pallix", "-w", "4") and four pointers, the last one null. An empty
    // argument still gets a buffer, holding just its terminator, so it counts as an argument.
    explicit Argv(const Args& args) {
        add("pallix");
        for (const std::string& a : args) add(a);
        for (std::vector<char>& b : buffers_) pointers_.push_back(b.data());
        pointers_.push_back(nullptr);
    }
    // Counts the program name but not the closing null pointer, as main() would be told it. An
    // empty list of arguments therefore gives 1, not 0.
    int argc() const { return static_cast<int>(buffers_.size()); }
    // The pointers lead into this object's own buffers, so they are good for as long as the object
    // lives.
    char** argv() { return pointers_.data(); }

private:
    void add(const std::string& text) {
        buffers_.emplace_back(text.begin(), text.end());
        // The range copied above ends before the string's own terminator, so it has to be put back
        // for the reader to see a C string.
        buffers_.back().push_back('\0');
    }
    std::vector<std::vector<char>> buffers_;
    // Points into buffers_ of the same object. A member-wise copy of an Argv would still point
    // into the buffers of the one it was copied from, so pass it by reference if it ever has to
    // travel.
    std::vector<char*> pointers_;
};

// Reads one case under the fixed limit max_jobs, which is where the "from 1 to 8" in the --jobs
// messages below comes from. The argument buffers are gone when this returns, so the CommandLine
// handed back must not refer to them.
CommandLine read_line(const Args& args) {
    Argv argv(args);
    return pallix::read_command_line(argv.argc(), argv.argv(), max_jobs);
}

// Labels a case in the failure output. The quotes keep empty arguments and blanks visible: "-w"
// and " 4" come out as '-w' ' 4'. No arguments at all give an empty label.
std::string joined(const Args& args) {
    std::string all;
    for (const std::string& a : args) all += (all.empty() ? "'" : " '") + a + "'";
    return all;
}

// Puts the second list behind the first; the first is taken by value and serves as the result.
// Order matters, because options end at the first operand: operands + Args{"--help"} makes --help
// a sixth operand instead of an option. Lookup through the argument types searches std, not this
// namespace, so code elsewhere would not find this operator.
Args operator+(Args options, const Args& operands) {
    options.insert(options.end(), operands.begin(), operands.end());
    return options;
}

// Turns the action into a word, so that a failed comparison prints "run" against "refused" instead
// of raw values. The tests wrap one side in std::string, which makes the comparison go by content
// and not by the address of the literal.
const char* action_name(Action action) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when Action gains one. Until it has a case of its own, such a value comes out as "?".
    switch (action) {
    case Action::run: return "run";
    case Action::help: return "help";
    case Action::version: return "version";
    case Action::usage: return "usage";
    case Action::refused: return "refused";
    }
    return "?";
}

// The items of a set as read: "1..2/1,9..3/2".
std::string items_text(const pallix::FrameSet& set) {
    std::string text;
    // Items appear in the order the set holds them, without sorting or merging, so a test can tell
    // whether the order of the list on the command line was kept. "3,1-2,9-5x2" is expected as
    // "3..3/1,1..2/1,9..5/2": a single frame has equal ends, and a descending range keeps its
    // higher end first with a positive step.
    for (const pallix::FrameItem& item : set.items()) {
        if (!text.empty()) text += ',';
        text += std::to_string(item.from) + ".." + std::to_string(item.to) + "/" +
                std::to_string(item.step);
    }
    return text;
}

// Every field of `batch` that differs from `from`, in the order Batch
// declares them: "width=4 in_suffix='.png' dry_run", with "!dry_run" for a
// flag turned off.
std::string differences(const Batch& batch, const Batch& from = Batch()) {
    // A field shows up in the tables only if it is compared here, so one added to Batch needs a
    // line below, or a wrong value in it would pass unnoticed. Each part is written with a leading
    // space, and the first of these is cut off at the end.
    std::ostringstream out;
    // The quotes let a suffix of one blank show as out_suffix=' '. A field set back to the
    // baseline's value prints nothing, which is why "--in-suffix=.a" followed by "--in-suffix=" is
    // expected as an empty text.
    const auto text = [&out](const char* name, const std::string& v, const std::string& was) {
        if (v != was) out << ' ' << name << "='" << v << "'";
    };
    // Both values are widened to long long so that one lambda serves the differing integer fields
    // without losing the sign of a negative one.
    const auto number = [&out](const char* name, long long v, long long was) {
        if (v != was) out << ' ' << name << '=' << v;
    };
    // The sign tells the direction of the change. names is on in a default batch, so --no-names
    // comes out as "!names", while dry_run starts off and comes out bare.
    const auto flag = [&out](const char* name, bool v, bool was) {
        if (v != was) out << ' ' << (v ? "" : "!") << name;
    };
    text("command", batch.command, from.command);
    text("in_key", batch.in_key, from.in_key);
    text("out_key", batch.out_key, from.out_key);
    // The sets are compared by their text, so two sets count as equal when they list the same
    // items in the same order. A range from 0 to 0 has the text of a default batch's frames, so
    // the case with the frames "abc" and "-" expects no frames part at all.
    text("frames", items_text(batch.frames), items_text(from.frames));
    flag("names", batch.names, from.names);
    number("chunk", batch.chunk, from.chunk);
    // Shown whenever the option was given, without a look at `from`; neither baseline used in
    // these tests sets a shard. An automatic shard has no index to print, so "auto" stands in its
    // place, as in "auto/3" against "2/5".
    if (batch.shard_option.given) {
        out << " shard="
            << (batch.shard_option.automatic ? std::string("auto")
                                             : std::to_string(batch.shard_option.shard.index))
            << "/" << batch.shard_option.shard.count;
    }
    number("width", batch.width, from.width);
    text("in_suffix", batch.in_suffix, from.in_suffix);
    text("out_suffix", batch.out_suffix, from.out_suffix);
    text("in_template", batch.in_template.text(), from.in_template.text());
    text("out_template", batch.out_template.text(), from.out_template.text());
    flag("dry_run", batch.dry_run, from.dry_run);
    // The form is separate from the dry_run flag: a plain -n sets the flag alone, and
    // "--dry-run=bat" followed by "-n" must bring the form back to its default. The last branch
    // catches whatever is not sh, cmd or bat.
    if (batch.dry_run_form != from.dry_run_form) {
        out << " dry_run_form="
            << (batch.dry_run_form == DryRunForm::sh    ? "sh"
                : batch.dry_run_form == DryRunForm::cmd ? "cmd"
                : batch.dry_run_form == DryRunForm::bat ? "bat"
                                                        : "piped");
    }
    flag("skip_existing", batch.skip_existing, from.skip_existing);
    flag("atomic", batch.atomic, from.atomic);
    number("jobs", batch.jobs, from.jobs);
    number("jobs_percent", batch.jobs_percent, from.jobs_percent);
    flag("fail_fast", batch.fail_fast, from.fail_fast);
    number("retries", batch.retries, from.retries);
    // Streamed with the default six significant digits, so 100000000000000 reads as 1e+14. The
    // comparison uses the full value; two times that differ beyond the sixth digit are told apart
    // here but print alike. The text field that follows shows what was written, which closes that
    // gap for long values.
    if (batch.timeout != from.timeout) out << " timeout=" << batch.timeout;
    text("timeout_text", batch.timeout_text, from.timeout_text);
    // A share of the median runtime is kept apart from the fixed time, since "300%,2h" sets both.
    // A later --timeout replaces the pair as a whole: "300%,2h" and then "90" must leave no
    // percentage behind.
    if (batch.timeout_percent != from.timeout_percent) {
        out << " timeout_percent=" << batch.timeout_percent;
    }
    text("timeout_percent_text", batch.timeout_percent_text, from.timeout_percent_text);
    if (batch.idle_timeout != from.idle_timeout) out << " idle_timeout=" << batch.idle_timeout;
    text("idle_timeout_text", batch.idle_timeout_text, from.idle_timeout_text);
    // Prints the number alone, unlike the timeouts, which print their text as well. A default
    // batch has 2 here, so "--kill-after 2" expects no difference, while 0 is a real setting and
    // is shown.
    if (batch.kill_after != from.kill_after) out << " kill_after=" << batch.kill_after;
    if (batch.grace != from.grace) out << " grace=" << batch.grace;
    if (batch.grace_text != from.grace_text) out << " grace_text='" << batch.grace_text << "'";
    // Gives the name without the value, so a row needs no fixed number for a deadline such as
    // "+1h". What was asked for is pinned by the text that follows.
    if (batch.deadline != from.deadline) out << " deadline";
    if (batch.deadline_text != from.deadline_text) {
        out << " deadline_text='" << batch.deadline_text << "'";
    }
    text("joblog", batch.joblog, from.joblog);
    if (batch.resume != from.resume) {
        out << " resume="
            << (batch.resume == Resume::all ? "all"
                : batch.resume == Resume::failed ? "failed"
                                                 : "none");
    }
    flag("progress", batch.progress, from.progress);
    flag("quiet", batch.quiet, from.quiet);
    flag("mkdir", batch.mkdir, from.mkdir);
    flag("shell", batch.shell, from.shell);
    number("failure_exit", batch.failure_exit, from.failure_exit);
    // Lists the variables present without comparing them to `from`, as neither baseline sets one.
    // A name given twice must appear once with its last values: "GPU=0" and then "GPU=2,3" is
    // expected as "GPU:2,3".
    for (const pallix::SlotVariable& v : batch.slot_env) {
        out << " slot_env=" << v.name;
        // The first value follows a colon and later ones a comma, so GPU with the values 0 and 1
        // reads "GPU:0,1". Values are streamed as they are, without quotes.
        for (std::size_t k = 0; k < v.values.size(); ++k) out << (k == 0 ? ':' : ',') << v.values[k];
    }
    flag("pin", batch.pin, from.pin);
    number("memfree", static_cast<long long>(batch.memfree), static_cast<long long>(from.memfree));
    text("memfree_text", batch.memfree_text, from.memfree_text);
    const std::string all = out.str();
    // substr(1) drops the leading space of the first part. On an empty string it would throw
    // std::out_of_range, so the case without differences returns before it.
    return all.empty() ? all : all.substr(1);
}

// The operands the option tables put after the options, and the batch they
// give on their own.
const Args operands = {"cvt", "img", "out", "1", "2"};

// Has to say the same as `operands`. If one is changed without the other, the difference turns up
// in every row of the option table, even in the row without options.
Batch operands_batch() {
    Batch batch;
    batch.command = "cvt";
    batch.in_key = "img";
    batch.out_key = "out";
    // The arguments are start, end and step. Step 1 is what a line without -s gives, so "-s 1"
    // expects no difference and "-s 2" shows as frames='1..2/2'.
    batch.frames = pallix::FrameSet::range(1, 2, 1);
    return batch;
}

// Each row is read with the same five operands behind it and compared with operands_batch(), so
// its text shows the effect of the options alone. An empty text means the option set what was
// there already, which pins the defaults: 1 for --step and --jobs, 0 for --retries, 2 for
// --kill-after.
TEST(ReadCommandLine, EveryOptionInEveryForm) {
    // Long options may be cut to a prefix that fits one name: "--a" stands for --atomic and "--w"
    // for --width. These rows depend on the whole set of options, so a new option starting with
    // the same letters makes the abbreviation ambiguous and breaks its row, though neither option
    // itself is at fault.
    const struct {
        // Times are stored in seconds while their text keeps the number and unit as given, tidied
        // up: "1.5m" is 90 with '1.5 min', and "007.250" is 7.25 with '7.250 s', leading zeros
        // dropped and trailing ones kept. ".5" gains a zero in front and "5." loses its point.
        Args options;
        // Parts stand in the order of Batch's fields, not in the order typed: "-nw4" is expected
        // as "width=4 dry_run". Side effects belong in the text too: --chunk also turns names off,
        // so "--chunk=1" expects "!names" alone, 1 being the default chunk.
        std::string batch;  // what differs from the operands alone
    } cases[] = {
        {{}, ""},
        {{"-w", "4"}, "width=4"},
        {{"-w4"}, "width=4"},
        {{"--width", "4"}, "width=4"},
        {{"--width=4"}, "width=4"},
        {{"--wid=4"}, "width=4"},
        {{"--w", "4"}, "width=4"},
        {{"-w", "1"}, "width=1"},
        {{"-w10"}, "width=10"},
        {{"-w", "+5"}, "width=5"},
        {{"-w", "05"}, "width=5"},
        {{"--in-suffix", ".png"}, "in_suffix='.png'"},
        {{"--in-suffix=.png"}, "in_suffix='.png'"},
        {{"--in-", ".png"}, "in_suffix='.png'"},
        {{"--in-suffix=a=b"}, "in_suffix='a=b'"},
        {{"--in-suffix", "-n"}, "in_suffix='-n'"},  // a value, though it looks like an option
        {{"--in-suffix="}, ""},                     // an empty suffix is no suffix
        {{"--out-suffix", ".jpg"}, "out_suffix='.jpg'"},
        {{"--out-suffix=.jpg"}, "out_suffix='.jpg'"},
        {{"--out-", ".jpg"}, "out_suffix='.jpg'"},
        {{"--out-suffix", " "}, "out_suffix=' '"},
        {{"-s", "2"}, "frames='1..2/2'"},
        {{"-s2"}, "frames='1..2/2'"},
        {{"--step", "2"}, "frames='1..2/2'"},
        {{"--step=2"}, "frames='1..2/2'"},
        {{"--st=2"}, "frames='1..2/2'"},
        {{"-s", "2147483647"}, "frames='1..2/2147483647'"},
        {{"-s", "1"}, ""},
        {{"-n"}, "dry_run"},
        {{"--dry-run"}, "dry_run"},
        {{"--dr"}, "dry_run"},
        {{"--dry-run=bat"}, "dry_run dry_run_form=bat"},
        {{"--dry-run=cmd"}, "dry_run dry_run_form=cmd"},
        {{"--dry-run=sh"}, "dry_run dry_run_form=sh"},
        {{"--dr=bat"}, "dry_run dry_run_form=bat"},
        {{"--dry-run=bat", "-n"}, "dry_run"},  // the last one counts
        {{"--dry-run=bat", "--dry-run"}, "dry_run"},
        {{"-n", "--dry-run=cmd"}, "dry_run dry_run_form=cmd"},
        {{"--skip-existing"}, "skip_existing"},
        {{"--sk"}, "skip_existing"},
        {{"--atomic"}, "atomic"},
        {{"--a"}, "atomic"},
        {{"-j", "3"}, "jobs=3"},
        {{"-j3"}, "jobs=3"},
        {{"--jobs", "3"}, "jobs=3"},
        {{"--jobs=3"}, "jobs=3"},
        {{"-j", "100%"}, "jobs_percent=100"},
        {{"--jobs=1%"}, "jobs_percent=1"},
        {{"-j1000%"}, "jobs_percent=1000"},
        {{"-j", "50%", "-j", "3"}, "jobs=3"},  // the last one counts
        {{"-q"}, "quiet"},
        {{"--quiet"}, "quiet"},
        {{"--qu"}, "quiet"},
        {{"--jobs=8"}, "jobs=8"},  // the platform's most
        {{"-j", "1"}, ""},
        {{"--fail-fast"}, "fail_fast"},
        {{"--fail-f"}, "fail_fast"},
        {{"--failure-exit", "100"}, "failure_exit=100"},
        {{"--shard", "2/5"}, "shard=2/5"},
        {{"--shard=auto/3"}, "shard=auto/3"},
        {{"--no-names"}, "!names"},
        {{"--chunk", "4"}, "!names chunk=4"},
        {{"--chunk=1"}, "!names"},
        {{"--chu", "1000000"}, "!names chunk=1000000"},
        {{"--shell"}, "shell"},
        {{"--mkdir"}, "mkdir"},
        {{"--retries", "2"}, "retries=2"},
        {{"--retries=1000"}, "retries=1000"},
        {{"--retri", "5"}, "retries=5"},
        {{"--retries=0"}, ""},
        {{"--timeout", "90"}, "timeout=90 timeout_text='90 s'"},
        {{"--timeout=90s"}, "timeout=90 timeout_text='90 s'"},
        {{"--ti", "1.5m"}, "timeout=90 timeout_text='1.5 min'"},
        {{"--timeout", "2h"}, "timeout=7200 timeout_text='2 h'"},
        {{"--timeout", ".5"}, "timeout=0.5 timeout_text='0.5 s'"},
        {{"--timeout", "007.250"}, "timeout=7.25 timeout_text='7.250 s'"},
        {{"--timeout", "5."}, "timeout=5 timeout_text='5 s'"},
        {{"--timeout", "0.001"}, "timeout=0.001 timeout_text='0.001 s'"},
        {{"--timeout", "100000000000000"}, "timeout=1e+14 timeout_text='100000000000000 s'"},
        {{"--timeout=0.5m", "--timeout=3"}, "timeout=3 timeout_text='3 s'"},
        // A share of the median runtime, alone or with a time, either first.
        {{"--timeout", "300%"}, "timeout_percent=300 timeout_percent_text='300%'"},
        {{"--timeout", "0150.50%"}, "timeout_percent=150.5 timeout_percent_text='150.50%'"},
        {{"--timeout", ".5%"}, "timeout_percent=0.5 timeout_percent_text='0.5%'"},
        {{"--timeout", "300%,2h"},
         "timeout=7200 timeout_text='2 h' timeout_percent=300 timeout_percent_text='300%'"},
        {{"--timeout=2h,300%"},
         "timeout=7200 timeout_text='2 h' timeout_percent=300 timeout_percent_text='300%'"},
        {{"--timeout", "300%,2h", "--timeout", "90"}, "timeout=90 timeout_text='90 s'"},
        {{"--timeout", "90", "--timeout", "300%"},
         "timeout_percent=300 timeout_percent_text='300%'"},
        {{"--idle-timeout", "30"}, "idle_timeout=30 idle_timeout_text='30 s'"},
        {{"--idle=1.5m"}, "idle_timeout=90 idle_timeout_text='1.5 min'"},
        {{"--kill-after", "0"}, "kill_after=0"},
        {{"--kill-after", "0.0m"}, "kill_after=0"},
        {{"--kill-after", ".5"}, "kill_after=0.5"},
        {{"--kill=1m"}, "kill_after=60"},
        {{"--kill-after", "2"}, ""},
        {{"--grace", "0"}, "grace=0 grace_text='0 s'"},
        {{"--grace=1.5m"}, "grace=90 grace_text='1.5 min'"},
        {{"--deadline", "+1h"}, "deadline deadline_text='+1h'"},
        {{"--joblog", "jobs.log"}, "joblog='jobs.log'"},
        {{"--joblog=jobs.log"}, "joblog='jobs.log'"},
        {{"--jobl", "jobs.log"}, "joblog='jobs.log'"},
        {{"--joblog", "--resume"}, "joblog='--resume'"},  // the value, not the option
        {{"--joblog", "l", "--resume"}, "joblog='l' resume=all"},
        {{"--resume", "--joblog=l"}, "joblog='l' resume=all"},
        {{"--joblog=l", "--resume-failed"}, "joblog='l' resume=failed"},
        {{"--joblog=l", "--resume-f"}, "joblog='l' resume=failed"},
        {{"--progress"}, "progress"},
        {{"--pr"}, "progress"},
        {{"--pin"}, "pin"},
        {{"--slot-env", "GPU=0,1", "--slot-env=T=4"}, "slot_env=GPU:0,1 slot_env=T:4"},
        {{"--slot-env", "GPU=0", "--slot-env", "GPU=2,3"}, "slot_env=GPU:2,3"},
        // Short options grouped, a value last or in the next argument.
        {{"-nw4"}, "width=4 dry_run"},
        {{"-nj", "2"}, "dry_run jobs=2"},
        {{"-nnn"}, "dry_run"},
        // The last of a repeated option counts.
        {{"-w", "4", "--width=6"}, "width=6"},
        {{"--joblog=a", "--joblog", "b"}, "joblog='b'"},
        {{"--in-suffix=.a", "--in-suffix="}, ""},
        {{"-n", "--"}, "dry_run"},
        {{"-nw5", "-s", "3", "--in-suffix=.png", "--out-suffix", ".jpg", "--skip-existing", "-j8",
          "--fail-fast", "--retries=2", "--joblog", "l", "--resume-failed", "--progress"},
         "frames='1..2/3' width=5 in_suffix='.png' out_suffix='.jpg' dry_run skip_existing jobs=8 "
         "fail_fast retries=2 joblog='l' resume=failed progress"},
    };
    for (const auto& c : cases) {
        const Args args = c.options + operands;
        SCOPED_TRACE(joined(args));
        const CommandLine line = read_line(args);
        // The reader's own message is added on failure, since a wrongly refused option is
        // explained best by the error it gave.
        EXPECT_EQ(action_name(line.action), std::string("run")) << line.error;
        // Compared with the operands' batch and not a default one, otherwise the command, keys and
        // frames would appear in every row.
        EXPECT_EQ(differences(line.batch, operands_batch()), c.batch);
        EXPECT_EQ(line.error, "");
        EXPECT_FALSE(line.point_to_help);
        // An accepted option must not bring a warning along. Rows added to this table therefore
        // need suffixes without a frame field such as ####, which would be pointed out; those
        // cases have their place in the table of templates.
        EXPECT_EQ(line.warnings, Args());
    }
}

// Covers the refusals that come from the options themselves, with the message compared word for
// word. Reading stops at the first fault, in the order of the line: "--bogus" before "--help" is
// refused, although the same two the other way round give the help. Several rows leave out the
// operands on purpose, to show that the option is judged before they are counted.
TEST(ReadCommandLine, BadOptionsAndValuesAreRefusedWithTheOptionNamed) {
    // Follows the range in the messages of -j and --jobs, which also accept a percentage. The 8 in
    // those rows is max_jobs, so both have to change together; 9 is the first number refused,
    // while 1000% is accepted and 1001% is not.
    const std::string cores = ", or a percentage of the cores (1% to 1000%)";
    // This and the next two strings continue a message that ends in "is not", hence the leading
    // blank. --timeout takes a time, a percentage or one of each, so "300%,300%" and "2h,90" fail
    // for giving the same kind twice. A sign is refused even as "+5", which -w accepts.
    const std::string duration =
        " a positive number of seconds, or of minutes or hours with m or h (90, 1.5m, 2h), a "
        "percentage of the median runtime (300%), or one of each (300%,2h)";
    // --idle-timeout takes a time but no percentage, so "50%" is refused here while --timeout
    // would take it.
    const std::string idle =
        " a positive number of seconds, or of minutes or hours with m or h (30, 1.5m, 2h)";
    // --kill-after allows 0, unlike the two timeouts, so its first refused whole number is -1.
    // "0.0m" is accepted by it and refused by --timeout.
    const std::string grace =
        " a number of seconds from 0 on, or of minutes or hours with m or h (2, 0.5, 1m)";
    // Operands are added row by row, because a row about a missing value must end with the option.
    // With operands behind it, "-w" would take the next argument, whatever it looks like: "-w"
    // followed by "-n" or "cvt" is a bad number, not a missing value.
    const struct {
        Args args;
        // Very long numbers have rows of their own, as they must be refused and not wrapped or
        // cut: twenty nines exceed 64 bits, and four hundred nines exceed the range of a double,
        // whose largest value has 309 digits. A short option is named as short, "-w '11'", but
        // "--wid=11" is reported under --width.
        std::string error;
    } cases[] = {
        {Args{"-x"} + operands, "unknown option '-x'"},
        {Args{"-nx"} + operands, "unknown option '-x'"},
        {Args{"-v"} + operands, "unknown option '-v'"},  // --version has no short form
        {Args{"-:"} + operands, "unknown option '-:'"},
        {Args{"--dryrun"} + operands, "unknown option '--dryrun'"},
        {Args{"--dryrun=yes"} + operands, "unknown option '--dryrun'"},
        {Args{"--widths=4"} + operands, "unknown option '--widths'"},
        {Args{"--Width=4"} + operands, "unknown option '--Width'"},
        {{"--usage"}, "unknown option '--usage'"},
        {Args{"--re"} + operands,
         "option '--re' is ambiguous (--retries, --retry-on, --retry-delay, --resume, --resume-failed, --report, --results)"},
        {Args{"--res"} + operands, "option '--res' is ambiguous (--resume, --resume-failed, --results)"},
        {Args{"--j", "3"} + operands, "option '--j' is ambiguous (--jobs, --joblog, --json)"},
        {Args{"--job=3"} + operands, "option '--job' is ambiguous (--jobs, --joblog)"},
        {Args{"--s"} + operands, "option '--s' is ambiguous (--step, --shard, --skip-existing, --slot-env, --shell)"},
        // A value missing at the end of the line, named as written.
        {{"-w"}, "option '-w' needs a value"},
        {{"-nw"}, "option '-w' needs a value"},
        {{"-s"}, "option '-s' needs a value"},
        {{"-n", "-j"}, "option '-j' needs a value"},
        {{"--width"}, "option '--width' needs a value"},
        {{"--wid"}, "option '--wid' needs a value"},
        {{"--in-suffix"}, "option '--in-suffix' needs a value"},
        {{"--out-suffix"}, "option '--out-suffix' needs a value"},
        {{"--step"}, "option '--step' needs a value"},
        {{"--jobs"}, "option '--jobs' needs a value"},
        {{"--retries"}, "option '--retries' needs a value"},
        {{"--retri"}, "option '--retri' needs a value"},
        {{"--joblog"}, "option '--joblog' needs a value"},
        {{"--timeout"}, "option '--timeout' needs a value"},
        {{"--idle-timeout"}, "option '--idle-timeout' needs a value"},
        {{"--kill-after"}, "option '--kill-after' needs a value"},
        // Values out of range or not whole decimal numbers, the long option
        // named in full.
        {Args{"-w", "0"} + operands, "-w '0' is not a number from 1 to 10"},
        {Args{"-w11"} + operands, "-w '11' is not a number from 1 to 10"},
        {Args{"--width=11"} + operands, "--width '11' is not a number from 1 to 10"},
        {Args{"--wid=11"} + operands, "--width '11' is not a number from 1 to 10"},
        {Args{"-w", "-1"} + operands, "-w '-1' is not a number from 1 to 10"},
        {Args{"-w", "4x"} + operands, "-w '4x' is not a number from 1 to 10"},
        {Args{"-w", " 4"} + operands, "-w ' 4' is not a number from 1 to 10"},
        {Args{"-w", "0x4"} + operands, "-w '0x4' is not a number from 1 to 10"},
        {Args{"-w", "4.0"} + operands, "-w '4.0' is not a number from 1 to 10"},
        {Args{"-w", "+"} + operands, "-w '+' is not a number from 1 to 10"},
        {Args{"--width", ""} + operands, "--width '' is not a number from 1 to 10"},
        {Args{"-w", "99999999999999999999"} + operands,
         "-w '99999999999999999999' is not a number from 1 to 10"},
        {Args{"-w", "-n"} + operands, "-w '-n' is not a number from 1 to 10"},
        {Args{"-w", "cvt"} + operands, "-w 'cvt' is not a number from 1 to 10"},
        {Args{"-s", "0"} + operands, "-s '0' is not a number from 1 to 2147483647"},
        {Args{"-s", "-2"} + operands, "-s '-2' is not a number from 1 to 2147483647"},
        {Args{"--step", "2147483648"} + operands,
         "--step '2147483648' is not a number from 1 to 2147483647"},
        {Args{"--st=1e3"} + operands, "--step '1e3' is not a number from 1 to 2147483647"},
        {Args{"--step="} + operands, "--step '' is not a number from 1 to 2147483647"},
        {Args{"-j", "0"} + operands, "-j '0' is not a number from 1 to 8" + cores},
        {Args{"-j9"} + operands, "-j '9' is not a number from 1 to 8" + cores},
        {Args{"--jobs=1024"} + operands, "--jobs '1024' is not a number from 1 to 8" + cores},
        {Args{"--jobs", "all"} + operands, "--jobs 'all' is not a number from 1 to 8" + cores},
        {Args{"-j", "0%"} + operands, "-j '0%' is not a number from 1 to 8" + cores},
        {Args{"-j", "1001%"} + operands, "-j '1001%' is not a number from 1 to 8" + cores},
        {Args{"-j", "%"} + operands, "-j '%' is not a number from 1 to 8" + cores},
        {Args{"-j", "50 %"} + operands, "-j '50 %' is not a number from 1 to 8" + cores},
        {Args{"--retries", "-1"} + operands, "--retries '-1' is not a number from 0 to 1000"},
        {Args{"--retri=1001"} + operands, "--retries '1001' is not a number from 0 to 1000"},
        {Args{"--retries", "x"} + operands, "--retries 'x' is not a number from 0 to 1000"},
        {Args{"--retries=99999999999999999999"} + operands,
         "--retries '99999999999999999999' is not a number from 0 to 1000"},
        {Args{"--joblog="} + operands, "--joblog '' is not a file name"},
        // Times that are not positive, or not plain decimals with a unit
        // that --timeout knows.
        {Args{"--timeout", "0"} + operands, "--timeout '0' is not" + duration},
        {Args{"--timeout=0.0m"} + operands, "--timeout '0.0m' is not" + duration},
        {Args{"--timeout", "-5"} + operands, "--timeout '-5' is not" + duration},
        {Args{"--timeout", "+5"} + operands, "--timeout '+5' is not" + duration},
        {Args{"--timeout", "1e3"} + operands, "--timeout '1e3' is not" + duration},
        {Args{"--timeout", "0x10"} + operands, "--timeout '0x10' is not" + duration},
        {Args{"--timeout", "1.5.2"} + operands, "--timeout '1.5.2' is not" + duration},
        {Args{"--timeout", "1,5"} + operands, "--timeout '1,5' is not" + duration},
        {Args{"--timeout", " 5"} + operands, "--timeout ' 5' is not" + duration},
        {Args{"--timeout", "5 s"} + operands, "--timeout '5 s' is not" + duration},
        {Args{"--timeout", "5ms"} + operands, "--timeout '5ms' is not" + duration},
        {Args{"--timeout", "5d"} + operands, "--timeout '5d' is not" + duration},
        {Args{"--timeout", "5M"} + operands, "--timeout '5M' is not" + duration},
        {Args{"--timeout", "m"} + operands, "--timeout 'm' is not" + duration},
        {Args{"--timeout", "."} + operands, "--timeout '.' is not" + duration},
        {Args{"--timeout", "inf"} + operands, "--timeout 'inf' is not" + duration},
        {Args{"--timeout", "nan"} + operands, "--timeout 'nan' is not" + duration},
        {Args{"--timeout="} + operands, "--timeout '' is not" + duration},
        {Args{"--timeout", std::string(400, '9')} + operands,
         "--timeout '" + std::string(400, '9') + "' is not" + duration},
        // Shares of the median runtime that are not above 0%, and forms
        // given twice or joined otherwise than by one comma.
        {Args{"--timeout", "0%"} + operands, "--timeout '0%' is not" + duration},
        {Args{"--timeout", "0.0%"} + operands, "--timeout '0.0%' is not" + duration},
        {Args{"--timeout", "-300%"} + operands, "--timeout '-300%' is not" + duration},
        {Args{"--timeout", "%"} + operands, "--timeout '%' is not" + duration},
        {Args{"--timeout", "300 %"} + operands, "--timeout '300 %' is not" + duration},
        {Args{"--timeout", "300%%"} + operands, "--timeout '300%%' is not" + duration},
        {Args{"--timeout", "3e2%"} + operands, "--timeout '3e2%' is not" + duration},
        {Args{"--timeout", "300s%"} + operands, "--timeout '300s%' is not" + duration},
        {Args{"--timeout", "300%,300%"} + operands, "--timeout '300%,300%' is not" + duration},
        {Args{"--timeout", "2h,90"} + operands, "--timeout '2h,90' is not" + duration},
        {Args{"--timeout", "300%,"} + operands, "--timeout '300%,' is not" + duration},
        {Args{"--timeout", ",2h"} + operands, "--timeout ',2h' is not" + duration},
        {Args{"--timeout", "300%,2h,5"} + operands, "--timeout '300%,2h,5' is not" + duration},
        {Args{"--timeout", "300%;2h"} + operands, "--timeout '300%;2h' is not" + duration},
        {Args{"--timeout", "300%, 2h"} + operands, "--timeout '300%, 2h' is not" + duration},
        {Args{"--timeout", "0%,2h"} + operands, "--timeout '0%,2h' is not" + duration},
        {Args{"--timeout", "300%,0"} + operands, "--timeout '300%,0' is not" + duration},
        {Args{"--idle-timeout", "0"} + operands, "--idle-timeout '0' is not" + idle},
        {Args{"--idle-timeout", "50%"} + operands, "--idle-timeout '50%' is not" + idle},
        {Args{"--idle-timeout", "-1"} + operands, "--idle-timeout '-1' is not" + idle},
        {Args{"--idle=5ms"} + operands, "--idle-timeout '5ms' is not" + idle},
        {Args{"--kill-after", "-1"} + operands, "--kill-after '-1' is not" + grace},
        {Args{"--kill-after", "2%"} + operands, "--kill-after '2%' is not" + grace},
        {Args{"--kill-after", "inf"} + operands, "--kill-after 'inf' is not" + grace},
        {Args{"--kill-after="} + operands, "--kill-after '' is not" + grace},
        {Args{"--kill=1d"} + operands, "--kill-after '1d' is not" + grace},
        {Args{"--joblog", ""} + operands, "--joblog '' is not a file name"},
        {Args{"--dry-run=yes"} + operands, "--dry-run 'yes' is not sh, cmd or bat"},
        {Args{"--dry=BAT"} + operands, "--dry-run 'BAT' is not sh, cmd or bat"},
        {Args{"--dry-run="} + operands, "--dry-run '' is not sh, cmd or bat"},
        // Options that need or exclude each other.
        {Args{"--resume", "--resume-failed", "--joblog=l"} + operands,
         "--resume and --resume-failed cannot be used together"},
        {Args{"--resume"} + operands, "--resume needs --joblog FILE"},
        {Args{"--resume-failed"} + operands, "--resume-failed needs --joblog FILE"},
        {{"--resume"}, "--resume needs --joblog FILE"},  // before the operands are counted
        // The first fault is the one told; none waits for the operands.
        {Args{"-w", "0", "-s", "0"} + operands, "-w '0' is not a number from 1 to 10"},
        {{"--bogus", "--help"}, "unknown option '--bogus'"},
        {{"-w", "0", "--version"}, "-w '0' is not a number from 1 to 10"},
        {{"-w", "0"}, "-w '0' is not a number from 1 to 10"},
    };
    // The batch and the warnings are left unchecked, since a refused line is judged by its message
    // alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const CommandLine line = read_line(c.args);
        EXPECT_EQ(action_name(line.action), std::string("refused"));
        EXPECT_EQ(line.error, c.error);
        // Errors in the options send the user to --help. This sets them apart from a frame out of
        // range, which is also refused but without the pointer.
        EXPECT_TRUE(line.point_to_help);
    }
}

// Rows hold the whole line. The number of operands is judged before the frames are read:
// 4294967297 does not fit in 32 bits, yet with seven operands the result is the usage and not a
// range error. Warnings need an option on the line, so "2O" passes silently in a plain call and is
// pointed out after -n; a lone "--" does not count as an option.
TEST(ReadCommandLine, OperandsCountsAndWarnings) {
    const Args none;
    // Frames that are no numbers follow atoi: " 2O" is 2, and "--help" as the last operand is 0,
    // giving -5..0. An end below the start leaves the start alone: "+5" and "-007" are 5 and -7
    // and are expected as 5..5/1. Descending ranges come from --frames, not from the operands.
    const struct {
        Args args;
        Action action;
        std::string batch;  // all that differs from a default batch, when it runs
        // For a usage row this holds what is wrong with the count, which is told after an option
        // has been given. Without one the text is empty and the usage stands by itself. The names
        // listed are the operands still missing, counted from the left: after "cvt" and "i" the
        // list starts at out_keyword.
        std::string error;
        Args warnings;  // when it runs
    } cases[] = {
        {{"cvt", "img", "out", "1", "2"}, Action::run,
         "command='cvt' in_key='img' out_key='out' frames='1..2/1'", "", none},
        {{"cvt", "i", "o", "-2147483648", "2147483647"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='-2147483648..2147483647/1'", "", none},
        // Options end at the first operand: what follows stays an operand.
        {{"-w", "3", "cvt", "-neg", "-out", "-5", "-1"}, Action::run,
         "command='cvt' in_key='-neg' out_key='-out' frames='-5..-1/1'", "", none},
        {{"cvt", "-n", "-j", "-5", "--help"}, Action::run,
         "command='cvt' in_key='-n' out_key='-j' frames='-5..0/1'", "", none},
        {{"cvt", "--", "o", "1", "2"}, Action::run,
         "command='cvt' in_key='--' out_key='o' frames='1..2/1'", "", none},
        {{"-", "i", "o", "1", "2"}, Action::run,
         "command='-' in_key='i' out_key='o' frames='1..2/1'", "", none},
        // -- ends the options, before a command that starts with -.
        {{"--", "-n", "i", "o", "1", "1"}, Action::run,
         "command='-n' in_key='i' out_key='o' frames='1..1/1'", "", none},
        {{"-n", "--", "-cvt", "i", "o", "1", "1"}, Action::run,
         "command='-cvt' in_key='i' out_key='o' frames='1..1/1' dry_run", "", none},
        // --dry-run takes its form only after '='.
        {{"--dry-run", "bat", "i", "o", "1", "1"}, Action::run,
         "command='bat' in_key='i' out_key='o' frames='1..1/1' dry_run", "", none},
        {{"--", "--", "--", "o", "1", "2"}, Action::run,
         "command='--' in_key='--' out_key='o' frames='1..2/1'", "", none},
        // A sixth operand is never read; with options a non-empty one is
        // pointed out.
        {{"cvt", "i", "o", "1", "2", "3"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='1..2/1'", "", none},
        {{"cvt", "i", "o", "1", "2", "-w"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='1..2/1'", "", none},
        {{"-n", "cvt", "i", "o", "1", "9", "3"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='1..9/1' dry_run", "",
         {"sixth operand '3' is ignored; did you mean --step 3?"}},
        {{"-n", "cvt", "i", "o", "1", "9", ""}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='1..9/1' dry_run", "", none},
        // Frame operands are read as atoi reads them; with options, one that
        // is not a whole number is pointed out.
        {{"cvt", "i", "o", " 2O", "abc"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='2..2/1'", "", none},
        {{"-n", "cvt", "i", "o", "1", "2O"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='1..2/1' dry_run", "",
         {"l_frame '2O' read as 2"}},
        {{"-s", "1", "cvt", "i", "o", " 1", "1", "2"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='1..1/1'", "",
         {"f_frame ' 1' read as 1", "sixth operand '2' is ignored; did you mean --step 2?"}},
        {{"-n", "cvt", "i", "o", "abc", "-"}, Action::run,
         "command='cvt' in_key='i' out_key='o' dry_run", "",
         {"f_frame 'abc' read as 0", "l_frame '-' read as 0"}},
        {{"-n", "cvt", "i", "o", "+5", "-007"}, Action::run,
         "command='cvt' in_key='i' out_key='o' frames='5..5/1' dry_run", "", none},
        {{"--", "cvt", "i", "o", "1", "2O"}, Action::run,  // -- alone is no option
         "command='cvt' in_key='i' out_key='o' frames='1..2/1'", "", none},
        // A frame outside the 32-bit range is refused, without the pointer
        // to --help.
        {{"cvt", "i", "o", "2147483648", "1"}, Action::refused, "",
         "f_frame '2147483648' is out of range (-2147483648 to 2147483647)", none},
        {{"-n", "cvt", "i", "o", "1", "-2147483649"}, Action::refused, "",
         "l_frame '-2147483649' is out of range (-2147483648 to 2147483647)", none},
        {{"cvt", "i", "o", " 99999999999999999999abc", "x"}, Action::refused, "",
         "f_frame ' 99999999999999999999abc' is out of range (-2147483648 to 2147483647)", none},
        // Fewer than five operands or more than six: the usage, bare
        // without options ...
        {{}, Action::usage, "", "", none},
        {{"cvt"}, Action::usage, "", "", none},
        {{"cvt", "i", "o", "1"}, Action::usage, "", "", none},
        {{"cvt", "i", "o", "1", "2", "3", "4"}, Action::usage, "", "", none},
        {{"cvt", "i", "o", "4294967297", "1", "3", "4"}, Action::usage, "", "", none},
        {{"--"}, Action::usage, "", "", none},
        {{"--", "cvt", "i", "o", "1"}, Action::usage, "", "", none},
        // ... and with options after what is wrong with the count.
        {{"-n"}, Action::usage, "",
         "0 operands given, 5 expected: command, in_keyword, out_keyword, f_frame and l_frame "
         "are missing",
         none},
        {{"-q", "cvt"}, Action::usage, "",
         "1 operand given, 5 expected: in_keyword, out_keyword, f_frame and l_frame are missing",
         none},
        {{"-j2", "cvt", "i"}, Action::usage, "",
         "2 operands given, 5 expected: out_keyword, f_frame and l_frame are missing", none},
        {{"--step=2", "cvt", "i", "o"}, Action::usage, "",
         "3 operands given, 5 expected: f_frame and l_frame are missing", none},
        {{"-w", "4", "--", "cvt", "i", "o", "1"}, Action::usage, "",
         "4 operands given, 5 expected: l_frame is missing", none},
        {{"-n", "cvt", "i", "o", "4294967297", "1", "3", "4"}, Action::usage, "",
         "7 operands given, at most 6 expected", none},
        {{"--joblog", "l", "cvt", "i", "o", "1", "2", "3", "4", "5"}, Action::usage, "",
         "8 operands given, at most 6 expected", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const CommandLine line = read_line(c.args);
        EXPECT_EQ(action_name(line.action), std::string(action_name(c.action)));
        EXPECT_EQ(line.error, c.error);
        // Holds for the whole table, the usage rows and the frames out of range included, in
        // contrast to the refusals of bad options above.
        EXPECT_FALSE(line.point_to_help);
        // The batch and the warnings mean something once the line is to be run. The other rows
        // leave those columns empty, and comparing them would test values that no row states.
        if (c.action == Action::run) {
            // With no second argument the comparison is with a default Batch, so the command, keys
            // and frames must be spelled out in each row that runs.
            EXPECT_EQ(differences(line.batch), c.batch);
            EXPECT_EQ(line.warnings, c.warnings);
        }
    }
}

// With --frames the line has three operands, not five. A wrong count is then refused with an error
// and the pointer to --help, where the plain form answers with the usage.
TEST(ReadCommandLine, AFrameListTakesThePlaceOfTheFrameOperands) {
    // The list mixes a single frame, a rising range and a falling one with a step, in no sorted
    // order, so a reader that sorted or normalized the items would be caught. --chunk comes along
    // to show that both work together, and it turns names off as well.
    CommandLine line = read_line({"--frames", "3,1-2,9-5x2", "--chunk", "2", "cvt", "i", "o"});
    EXPECT_EQ(action_name(line.action), std::string("run")) << line.error;
    EXPECT_EQ(differences(line.batch),
              "command='cvt' in_key='i' out_key='o' frames='3..3/1,1..2/1,9..5/2' !names chunk=2");
    // Options that exclude each other are reported by their long names, whichever form was typed:
    // "-s 2" is refused as --step. The row has -s in front of --frames, so the clash cannot be
    // found while reading -s and has to be checked later. The limit of --chunk is tested one above
    // 1000000, the value accepted in the option table.
    const struct {
        Args args;
        std::string error;
    } refused[] = {
        {{"--frames", "1-", "cvt", "i", "o"}, "--frames: '1-': the range has no end"},
        {{"--frames=1-3", "cvt", "i", "o", "1", "3"},
         "5 operands given, 3 expected with --frames, which takes the place of f_frame and "
         "l_frame"},
        {{"--frames=1-3", "cvt", "i", "o", "1"},
         "4 operands given, 3 expected with --frames, which takes the place of f_frame and "
         "l_frame"},
        {{"--frames=1-3", "cvt"},
         "1 operand given, 3 expected with --frames: in_keyword and out_keyword are missing"},
        {{"--frames=1-3"},
         "0 operands given, 3 expected with --frames: command, in_keyword and out_keyword are "
         "missing"},
        {{"-s", "2", "--frames=1-3", "cvt", "i", "o"},
         "--step cannot be used with --frames; a list steps by itself (1-100x2)"},
        {{"--chunk", "1000001", "cvt", "i", "o", "1", "2"},
         "--chunk '1000001' is not a number from 1 to 1000000"},
        {{"--atomic", "--chunk", "3", "cvt", "i", "o", "1", "2"},
         "--atomic cannot be used with --chunk: the command is not given the name to write"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(joined(c.args));
        // Assigns to the line of the accepted case above, whose checks are done by now.
        line = read_line(c.args);
        EXPECT_EQ(action_name(line.action), std::string("refused"));
        EXPECT_EQ(line.error, c.error);
        EXPECT_TRUE(line.point_to_help);
    }
}

// Templates replace the two keywords, so the operands shrink to three, the command and two frames,
// or to the command alone when --frames is there too. The refused counts show this: "expected 3"
// with --out, "expected 1" with --out and --frames. A plain operand that looks like a template is
// kept as a prefix, and the line still runs with a hint.
TEST(ReadCommandLine, TemplatesTakeThePlaceOfThePrefixes) {
    const Args none;
    // The hints end in a name ready to be used, joined from prefix and suffix: the prefix "f" with
    // the suffix "_%04d.png" must suggest "--in f_%04d.png", and "o/f" with ".@@@@.jpg" must
    // suggest "--out o/f.@@@@.jpg".
    const std::string try_in = "to name frames by a template, use --in ";
    const std::string try_out = "to name frames by a template, use --out ";
    // Some prefixes must run without a hint, as the last row shows: a single # in a directory
    // name, and "%d", "$F4" and "<F4>" in the output prefix. These hints also come without any
    // option on the line, unlike the warnings about frames and a sixth operand.
    const struct {
        Args args;
        Action action;
        std::string batch;  // all that differs from a default batch, when it runs
        std::string error;
        Args warnings;  // when it runs
    } cases[] = {
        {{"--in", "f_%04d.png", "--out", "o/f_####.jpg", "cvt", "1", "2"}, Action::run,
         "command='cvt' frames='1..2/1' in_template='f_%04d.png' out_template='o/f_####.jpg'", "",
         none},
        {{"--in=f_%04d.png", "--out=o/f_####.jpg", "cvt", "1", "2"}, Action::run,
         "command='cvt' frames='1..2/1' in_template='f_%04d.png' out_template='o/f_####.jpg'", "",
         none},
        // An output template alone, for a command with no input per frame.
        {{"--out", "r/shot_####.exr", "-s", "2", "render", "1", "9"}, Action::run,
         "command='render' frames='1..9/2' out_template='r/shot_####.exr'", "", none},
        {{"--out", "r/<F>.exr", "--frames", "1-3,7", "render"}, Action::run,
         "command='render' frames='1..3/1,7..7/1' out_template='r/<F>.exr'", "", none},
        {{"--out", "o_#", "-n", "--", "-cvt", "-2", "-1"}, Action::run,
         "command='-cvt' frames='-2..-1/1' out_template='o_#' dry_run", "", none},
        {{"--out", "o_#", "cvt", "1", "2O"}, Action::run,
         "command='cvt' frames='1..2/1' out_template='o_#'", "", {"l_frame '2O' read as 2"}},
        // The last template given counts.
        {{"--out", "a_#", "--out", "b_##", "cvt", "1", "1"}, Action::run,
         "command='cvt' frames='1..1/1' out_template='b_##'", "", none},
        // What a template is refused for names it.
        {{"--out", "render/shot.exr", "render", "1", "2"}, Action::refused, "",
         "--out: 'render/shot.exr' holds no frame field; write the frame number as #### (one # "
         "per digit), @@@@, %04d, $F4 or <F4>, or unpadded as %d, $F or <F>",
         none},
        {{"--in", "a_##_####", "--out", "o_#", "cvt", "1", "2"}, Action::refused, "",
         "--in: 'a_##_####' holds frame fields of different widths, ## and ####; every field of "
         "a name is written the same",
         none},
        // --in needs --out; neither goes with the suffixes or the width.
        {{"--in", "f_####.png", "cvt", "1", "2"}, Action::refused, "",
         "--in needs --out: the output template names what each frame writes (a command with no "
         "input per frame takes --out alone)",
         none},
        {{"--out", "o_####", "--in-suffix", ".png", "cvt", "1", "2"}, Action::refused, "",
         "--in-suffix cannot be used with --in or --out: a template holds the whole name "
         "(render/shot_####.exr)",
         none},
        {{"--out-suffix=.jpg", "--in", "i_#", "--out", "o_#", "cvt", "1", "2"}, Action::refused,
         "",
         "--out-suffix cannot be used with --in or --out: a template holds the whole name "
         "(render/shot_####.exr)",
         none},
        {{"-w", "4", "--out", "o_####", "cvt", "1", "2"}, Action::refused, "",
         "--width cannot be used with --in or --out: a template's frame field gives the width "
         "(#### is 4 digits, %d is unpadded)",
         none},
        // Nor with the prefixes.
        {{"--out", "o_####", "cvt", "img", "out", "1", "2"}, Action::refused, "",
         "5 operands given, 3 expected with --out, whose templates take the place of in_keyword "
         "and out_keyword",
         none},
        {{"--out", "o_####", "--frames", "1-3", "cvt", "img", "out"}, Action::refused, "",
         "3 operands given, 1 expected with --out and --frames, which take the place of "
         "in_keyword, out_keyword, f_frame and l_frame",
         none},
        {{"--out", "o_####", "cvt", "1"}, Action::refused, "",
         "2 operands given, 3 expected with --out: l_frame is missing", none},
        {{"--out", "o_####"}, Action::refused, "",
         "0 operands given, 3 expected with --out: command, f_frame and l_frame are missing",
         none},
        {{"--out", "o_####", "--frames", "1-3"}, Action::refused, "",
         "0 operands given, 1 expected with --out and --frames: command is missing", none},
        // The prefixes and suffixes that look like templates are pointed
        // at --in and --out, one line each, plain operands and all.
        {{"convert", "frame_####.png", "out_", "1", "2"}, Action::run,
         "command='convert' in_key='frame_####.png' out_key='out_' frames='1..2/1'", "",
         {"the input prefix frame_####.png holds a frame field; " + try_in + "frame_####.png"}},
        {{"--in-suffix", "_%04d.png", "--out-suffix", ".@@@@.jpg", "cvt", "f", "o/f", "1", "2"},
         Action::run,
         "command='cvt' in_key='f' out_key='o/f' frames='1..2/1' in_suffix='_%04d.png' "
         "out_suffix='.@@@@.jpg'",
         "",
         {"the input suffix _%04d.png holds a frame field; " + try_in + "f_%04d.png",
          "the output suffix .@@@@.jpg holds a frame field; " + try_out + "o/f.@@@@.jpg"}},
        {{"--frames", "1-2", "cvt", "i", "o/##"}, Action::run,
         "command='cvt' in_key='i' out_key='o/##' frames='1..2/1'", "",
         {"the output prefix o/## holds a frame field; " + try_out + "o/##"}},
        {{"cvt", "take#1/f", "f_%d_$F4_<F4>_50%", "1", "2"}, Action::run,
         "command='cvt' in_key='take#1/f' out_key='f_%d_$F4_<F4>_50%' frames='1..2/1'", "", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const CommandLine line = read_line(c.args);
        EXPECT_EQ(action_name(line.action), std::string(action_name(c.action)));
        EXPECT_EQ(line.error, c.error);
        // In this table each refusal points to --help and no other result does, so one comparison
        // covers both. A row whose refusal lacks the pointer cannot be added here without a column
        // for it.
        EXPECT_EQ(line.point_to_help, c.action == Action::refused);
        if (c.action == Action::run) {
            EXPECT_EQ(differences(line.batch), c.batch);
            EXPECT_EQ(line.warnings, c.warnings);
        }
    }
    // A frame out of range is refused as with the prefixes.
    const CommandLine line = read_line({"--out", "o_####", "cvt", "2147483648", "1"});
    // Checked apart from the table, where a refused row is also held to the pointer to --help; for
    // this case the action and the message are compared and the pointer is left open. 2147483648
    // is one above the largest 32-bit frame.
    EXPECT_EQ(action_name(line.action), std::string("refused"));
    EXPECT_EQ(line.error, "f_frame '2147483648' is out of range (-2147483648 to 2147483647)");
}

// Whichever of --help and --version comes first decides, and nothing after it is looked at, so "-h
// -w 0" is no error. Checks that belong to the end of the line are skipped as well: "--resume
// --help" gives the help although --resume alone is refused for want of --joblog.
TEST(ReadCommandLine, HelpAndVersionEndTheReading) {
    // Two rows mark the limits: --help behind five operands is an operand itself and the line
    // runs, and "-- --help" leaves a single operand, which is too few and gives the usage.
    const struct {
        Args args;
        Action action;
    } cases[] = {
        {{"-h"}, Action::help},
        {{"--help"}, Action::help},
        {{"--he"}, Action::help},
        {{"-h", "cvt", "i", "o", "1"}, Action::help},  // too few operands for a run
        {Args{"-h"} + operands, Action::help},
        {{"-nh"}, Action::help},
        {{"-hx"}, Action::help},  // the rest of the group is not read
        {{"-h", "-w", "0"}, Action::help},
        {{"--help", "--bogus"}, Action::help},
        {{"--help", "--version"}, Action::help},
        {{"--resume", "--help"}, Action::help},
        {{"--version"}, Action::version},
        {{"--vers"}, Action::version},
        {{"--vers"}, Action::version},
        {{"--version", "-w", "0"}, Action::version},
        {{"--version", "--help"}, Action::version},
        {Args{"--version"} + operands, Action::version},
        {operands + Args{"--help"}, Action::run},  // an ignored sixth operand
        {{"--", "--help"}, Action::usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const CommandLine line = read_line(c.args);
        EXPECT_EQ(action_name(line.action), std::string(action_name(c.action)));
        // Holds for the run and usage rows too: an ignored sixth operand is no error, and a lone
        // "--" adds no message to the usage.
        EXPECT_EQ(line.error, "");
        EXPECT_FALSE(line.point_to_help);
    }
}

// Guards against state kept between two readings in one process, as getopt keeps its position in
// static variables. Had the position after "-n" been kept, the next reading would start at "c",
// miss "-s2" and give 1..2/1 instead of the expected 1..2/2.
TEST(ReadCommandLine, EachReadingStartsAfresh) {
    // Readings that stop inside a group of short options, at a missing
    // value or after the operands leave nothing behind for the next one.
    const Args firsts[] = {{"-hn"}, {"-nhj", "3"}, {"-w"}, {"--joblog"}, {"-xw4"},
                           Args{"-n"} + operands};
    for (const Args& first : firsts) {
        SCOPED_TRACE(joined(first));
        // The result is dropped, as this reading serves just to leave a state behind. Its argument
        // buffers are freed before the next call, so a position kept inside a group such as "-hn"
        // would point into released memory.
        read_line(first);
        // The option stands first and has its value attached, so both a skipped argument and a
        // leftover short group would change the outcome. "c" is the command here, not an option
        // letter.
        const CommandLine next = read_line({"-s2", "c", "i", "o", "1", "2"});
        EXPECT_EQ(action_name(next.action), std::string("run")) << next.error;
        EXPECT_EQ(differences(next.batch),
                  "command='c' in_key='i' out_key='o' frames='1..2/2'");
    }
}

// A value given to an option that takes none (--progress=1) is refused with
// that option named as written: not the short option of the same code, nor
// a control character for an option without a short form.
TEST(ReadCommandLine, ValueForAnOptionWithoutOneNamesItAsWritten) {
    // `option` is what is typed, `named` the part the message must repeat. --dry-run has no row
    // here because it does take a value after '='; a wrong one gives a different message.
    const struct {
        std::string option, named;
    } cases[] = {
        {"--skip-existing=no", "--skip-existing"},
        {"--atomic=yes", "--atomic"},
        {"--fail-fast=1", "--fail-fast"},
        {"--resume=x", "--resume"},
        {"--resume-failed=x", "--resume-failed"},
        {"--progress=1", "--progress"},
        {"--help=x", "--help"},
        {"--version=1", "--version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // --joblog is supplied so that the value is the one thing wrong with the line; the two
        // resume options would otherwise be incomplete as well. The option under test comes first,
        // so nothing before it can cause the refusal. With --help=x the refusal must win over
        // showing the help.
        const CommandLine line = read_line(Args{c.option, "--joblog=l"} + operands);
        EXPECT_EQ(action_name(line.action), std::string("refused"));
        EXPECT_TRUE(line.point_to_help);
        EXPECT_EQ(line.error, "option '" + c.named + "' does not take a value");
    }
}

// Calls the conversion directly, since the reader just stores the percentage and the core count of
// the test machine must not matter. Fractions are dropped: 50% of 15 cores is 7.5 and gives 7. 1%
// of 15 is 0.15, which would be no job at all and is raised to 1.
TEST(ReadCommandLine, APercentageOfTheCoresIsAtLeastOneAndAtMostTheLimit) {
    const struct {
        // `jobs` is the expected result. The upper bound shows in the row of 1000% of 200 cores,
        // which would be 2000 and is cut to 1024, while 200% of 4 cores stays under it at 8. A
        // percentage above 100 is thus allowed to exceed the number of cores.
        unsigned percent, cores, jobs;
    } cases[] = {
        {100, 15, 15}, {50, 15, 7}, {1, 15, 1}, {200, 4, 8}, {1000, 200, 1024},
        {100, 0, 1},  // the number of cores not known
    };
    for (const auto& c : cases) {
        // The limit passed is 1024 and not max_jobs, so 100% of 15 cores can come out as 15
        // instead of being cut to 8.
        EXPECT_EQ(pallix::jobs_for_percent(c.percent, c.cores, 1024), c.jobs)
            << c.percent << "% of " << c.cores;
    }
}

}  // namespace
