// The reader that refuses a command after which the names would not be its
// arguments. Tables of cases, then the real /bin/sh running the recorder: a
// command the reader accepts must hand the names to the recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sh_quote.h"
#include "sh_reader.h"
#include "sh_run.h"

namespace {

using pallix::sh_check;
using pallix::sh_refusal;
using pallix::sh_trimmed;
using pallix::ShRefusal;
using pallix_sh_test::escaped;
using pallix_sh_test::read_log;
using pallix_sh_test::Record;
using pallix_sh_test::recorder_in;
using pallix_sh_test::run_jobs;
using pallix_sh_test::ShJob;
using pallix_sh_test::TempDir;

// ---------------------------------------------------------------------------
// Tables

TEST(ShRefusal, AcceptsCommandsThatLeaveTheNamesAsArguments) {
    const std::string accepted[] = {
        "cvt",
        "convert -resize 50%",
        "cvt a#b",
        "cvt \\#a",
        "cvt '#a' \"#b\"",
        "cvt 'a b' \"c d\" 'it'\\''s'",
        "cvt \"a'b\" 'a\"b'",
        "cvt 'a\nb' \"c\nd\"",
        "cvt then fi do done esac { } ! in",
        "cvt ~ $# $1 ${#} ${x} ${10}",
        "cvt $(echo a) `echo b` $((1+(2*3)))",
        "cvt $(echo ')') \"$(echo \")\")\"",
        "cvt $(case x in x) echo a;; esac) $(case x in (x) echo;; esac)",
        "cvt $(echo a # )\n)",
        "cvt `echo \\`echo a\\``",
        "cvt \"`echo \\\"q\\\"`\"",
        "cvt ${x:-a b} ${x:-\"}\"} ${x#*} ${x%%a} ${x-`echo }`}",
        "cvt \"${x-'}'}\"",
        "cvt 2>/dev/null",
        "cvt 2>&1 <in >>log",
        ">log cvt",
        "x=1 y=$(echo 2) cvt",
        "cvt a | tee b",
        "cvt a &&\ncvt b",
        "cvt a ||\n\ncvt b",
        "true; cvt",
        "true & cvt",
        "cvt \\\n a",
        "cvt a\\\n",
        "# setting up\ncvt",
        "cvt # it's\ncvt",
        "cat <<EOF\nx 'y\nEOF\ncvt",
        "cat <<'E'\n$(\nE\ncvt",
        "cat <<\"E\"\n`\nE\ncvt",
        "cat <<\\E\n'\nE\ncvt",
        "cat <<-E\n\tx\n\t\tE\ncvt",
        "cat <<E\nx\\\nE\nE\ncvt",
        "cat <<E\n$(echo\nE\n)\nE\ncvt",
        "cat <<E <<F\na\nE\nb\nF\ncvt",
        "cat <<E; cat <<F\na\nE\nb\nF\ncvt",
        "cat <<E $(echo\n)\nbody\nE\ncvt",
        "if a; then b; elif c; then d; else e; fi; cvt",
        "while a; do b; done && cvt",
        "until a; do b; done | cvt",
        "for x in a b; do c; done\ncvt",
        "for x do c; done; cvt",
        "for x\nin a\ndo c\ndone; cvt",
        "case x in a|b) c;; (d) e;; esac; cvt",
        "case x in esac; cvt",
        "if a; then { b; } fi; cvt",
        "{ a; } >log && cvt",
        "(a) | cvt",
        "f() { a; }; f; cvt",
        "f() (a); cvt",
        "! cvt",
        "exec cvt",
        "cvt \r",
        "a=1 if",  // a command named "if"
        "cvt >&2 2>&- <&0",
        "cvt 12>x",  // to dash the word 12, then >x
        "cat <<E`x`\na\nE`x`\ncvt",  // nothing is expanded in a delimiter
        "cat <<\"E$(x\"\na\nE$(x\ncvt",
        "cvt $$ $#{x} $?",
    };
    for (const std::string& command : accepted) {
        EXPECT_EQ(sh_refusal(command), "") << "command: " << escaped(command);
    }
}

TEST(ShRefusal, RefusesWithTheReason) {
    const std::string own = ", so the names would run as a command of their own";
    const std::string compound =
        "', which closes a compound command, so sh would refuse the names after it";
    const std::string none =
        "command ends with only assignments or redirections, so the first name would run as a "
        "command";
    const std::string comment = "command ends inside a comment, so the names would be lost";
    const std::string backslash =
        "command ends with a backslash, so the first name would not be an argument of its own";
    const std::string single_quote =
        "command leaves a single quote open, so the names would be quoted text";
    const std::string double_quote =
        "command leaves a double quote open, so the names would be quoted text";
    const std::string subst =
        "command ends inside $( ), so the names would go to the command inside it";
    const std::string param = "command ends inside ${ }, so the names would be inside it";
    const std::string backquotes =
        "command ends inside backquotes, so the names would go to the command inside them";
    const std::string heredoc =
        "command has an unterminated here-document, so the names would be read as its text";
    const std::string target = "', so the first name would be taken as its target";
    const std::string invalid = "command is not valid sh: ";
    const struct {
        std::string command;
        std::string reason;
    } cases[] = {
        {"", "command is empty"},
        {" \t\n", "command is empty"},
        {"\\\n", "command is empty"},
        {"cvt a;", "command ends with ';'" + own},
        {"cvt a &", "command ends with '&'" + own},
        {"cvt a &&", "command ends with '&&'" + own},
        {"cvt a ||", "command ends with '||'" + own},
        {"cvt a |", "command ends with '|'" + own},
        {"cvt a &&\n", "command ends with a newline" + own},
        {"cvt a\n", "command ends with a newline" + own},
        {"(", "command ends with '('" + own},
        {"cvt; (", "command ends with '('" + own},
        {"!", "command ends with '!'" + own},
        {"if", "command ends with 'if'" + own},
        {"if a; then", "command ends with 'then'" + own},
        {"if a; then b; else", "command ends with 'else'" + own},
        {"if a; then b; elif", "command ends with 'elif'" + own},
        {"while a; do", "command ends with 'do'" + own},
        {"until", "command ends with 'until'" + own},
        {"{", "command ends with '{'" + own},
        {"case x in x)", "command ends with ')'" + own},
        {"f()", "command ends with ')'" + own},
        {"cvt x #note", comment},
        {"cvt x;#note", comment},
        {"# only a note", comment},
        {"cvt $(echo a #)", comment},
        {"cvt \\", backslash},
        {"cvt a\\", backslash},
        {"cvt 'a", single_quote},
        {"cvt a'b", single_quote},
        {"cvt \"a 'b' c", double_quote},
        {"cvt \"a\\", double_quote},
        {"cvt $(echo 'a", single_quote},
        {"cvt $(echo a", subst},
        {"cvt $(echo a;", subst},
        {"cvt $(", subst},
        {"cvt $((1+2)", subst},
        {"cvt $(case x in x) echo", invalid + "'case' is never closed by 'esac'"},
        {"cvt ${x:-a", param},
        {"cvt ${x:-'}'", param},
        {"cvt `echo a", backquotes},
        {"cvt \"`echo a", backquotes},
        {"cat <<EOF", heredoc},
        {"cat <<EOF\nx", heredoc},
        {"cat <<EOF\nx\nEOF", heredoc},  // the names would go on the EOF line
        {"cat <<-EOF\n\tEOF", heredoc},
        {"cat <<'EOF'\nEOF x\n", heredoc},
        {"cat <<E\nx\\\nE", heredoc},
        {"cat <<E\n$(echo\nE\n", subst},
        {"cat <<E; cvt", heredoc},
        {"cvt $(cat <<E)", heredoc},
        {"FOO=1", none},
        {"cvt; FOO=1 BAR=2", none},
        {">log", none},
        {"cvt; 2>/dev/null", none},
        {"cvt &>/dev/null", none},  // not sh: cvt &, then a redirection alone
        {"cvt >", "command ends with the redirection '>" + target},
        {"cvt 2>>", "command ends with the redirection '2>>" + target},
        {"cvt <&", "command ends with the redirection '<&" + target},
        {"cvt <<", "command ends with the redirection '<<" + target},
        {"cvt <<-", "command ends with the redirection '<<-" + target},
        {"if a; then b; fi", "command ends with 'fi" + compound},
        {"for x in a; do b; done", "command ends with 'done" + compound},
        {"case x in x) b;; esac", "command ends with 'esac" + compound},
        {"{ a; } >log", "command ends with '}" + compound},
        {"(cvt)", "command ends with ')" + compound},
        {"f() { cvt; }",
         "command ends with the definition of the function 'f', so the names would never be "
         "used"},
        {"f() cvt",
         "command ends with the definition of the function 'f', so the names would never be "
         "used"},
        {"cvt; ;", invalid + "unexpected ';'"},
        {"; cvt", invalid + "unexpected ';'"},
        {"cvt\n; cvt", invalid + "unexpected ';'"},
        {"cvt ;;", invalid + "unexpected ';;'"},
        {"&& cvt", invalid + "unexpected '&&'"},
        {"cvt )", invalid + "unexpected ')'"},
        {"cvt $(echo |)", invalid + "unexpected ')'"},
        {"cvt | ! cvt", invalid + "unexpected '!'"},
        {"! ! cvt", invalid + "unexpected '!'"},
        {"!\ncvt", invalid + "unexpected newline"},
        {"cvt <<\nEOF", invalid + "unexpected newline"},
        {"{ a; } b", invalid + "unexpected 'b'"},
        {"( )", invalid + "unexpected ')'"},
        {"then cvt", invalid + "unexpected 'then'"},
        {"in cvt", invalid + "unexpected 'in'"},
        {"cvt (a)", invalid + "unexpected 'a'"},
        {"a.b() { cvt; }", invalid + "unexpected '('"},
        {"for 1 in a; do b; done", invalid + "unexpected '1'"},
        {"cvt $$(echo)", invalid + "unexpected '('"},
        {"cat <<E$(x)\nE$(x)\ncvt", invalid + "unexpected '('"},
        {"cvt >&x", invalid + "bad file descriptor 'x' after '>&'"},
        {"cvt 2>&12", invalid + "bad file descriptor '12' after '>&'"},
        {"cvt <&$fd", invalid + "bad file descriptor '$fd' after '<&'"},
        {"cvt 2>&1-", invalid + "bad file descriptor '1-' after '>&'"},
        {"if a; then b", invalid + "'if' is never closed by 'fi'"},
        {"if a; then b;", invalid + "'if' is never closed by 'fi'"},
        {"while a; do b", invalid + "'while' is never closed by 'done'"},
        {"for x in a b", invalid + "'for' is never closed by 'done'"},
        {"for x in a; do b", invalid + "'for' is never closed by 'done'"},
        {"case x in x) b", invalid + "'case' is never closed by 'esac'"},
        {"case x in", invalid + "'case' is never closed by 'esac'"},
        {"{ a", invalid + "'{' is never closed by '}'"},
        {"(a", invalid + "'(' is never closed by ')'"},
        {"cvt ${}", invalid + "bad ${ } substitution"},
        {"cvt ${ x}", invalid + "bad ${ } substitution"},
        {"cvt ${x:}", invalid + "bad ${ } substitution"},
        {"cvt ${#x-y}", invalid + "bad ${ } substitution"},
        {"cvt `echo 'a`", invalid + "the text in backquotes leaves a single quote open"},
        {"cvt `echo \"\\`\"`", invalid + "the text in backquotes ends inside backquotes"},
        {"cvt `a |`", invalid + "the text in backquotes ends with '|'"},
        {"cvt `a )`", invalid + "in backquotes, unexpected ')'"},
        {"x=`;`", invalid + "in backquotes, unexpected ';'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sh_refusal(c.command), c.reason) << "command: " << escaped(c.command);
    }

    // Nesting: deep is fine, too deep to read without exhausting the stack is not.
    std::string deep = "cvt";
    std::string too_deep = "cvt";
    for (int k = 0; k < 60; ++k) deep += " $(a ${x:-\"${y:-";
    for (int k = 0; k < 60; ++k) deep += "}\"})";
    for (int k = 0; k < 250; ++k) too_deep += " $(a";
    EXPECT_EQ(sh_refusal(deep), "");
    EXPECT_EQ(sh_refusal(too_deep), "command is nested more than 200 levels deep");
}

// The kind of each refusal, and the byte it is about: where what is left
// open opens, where the token at fault starts; inside backquotes, the byte
// of the command the text there came from, past the backslashes sh removes.
TEST(ShCheck, NamesTheKindOfRefusalAndTheByteItIsAbout) {
    using Kind = ShRefusal::Kind;
    std::string too_deep = "cvt";
    for (int k = 0; k < 250; ++k) too_deep += " $(a";
    const struct {
        std::string command;
        Kind what;
        std::size_t where;
    } cases[] = {
        {" \t", Kind::empty, 0},
        {"\\\n", Kind::empty, 0},
        {"cvt a;", Kind::unfinished, 5},
        {"cvt a &&\n", Kind::unfinished, 8},
        {"if a; then", Kind::unfinished, 6},
        {"cvt x #note", Kind::comment, 6},
        {"cvt a\\", Kind::backslash, 5},
        {"cvt 'a", Kind::single_quote, 4},
        {"cvt \\\n'a", Kind::single_quote, 6},
        {"cvt \"a 'b' c", Kind::double_quote, 4},
        {"cvt a $(echo a", Kind::substitution, 6},
        {"cvt $((1+2)", Kind::substitution, 4},
        {"cvt ${x:-a", Kind::parameter, 4},
        {"cvt \"`echo a", Kind::backquotes, 5},
        {"cvt; cat <<EOF\nx", Kind::here_document, 9},
        {"cvt; 2>/dev/null", Kind::no_command_name, 5},
        {"{ a; } >log", Kind::compound, 5},
        {"cvt; f() { cvt; }", Kind::function, 5},
        {"cvt 2>>", Kind::redirection, 4},
        {too_deep, Kind::too_deep, 6 + 4 * 199},  // right after the 200th "$("
        {"cvt; ;", Kind::invalid, 5},
        {"cvt; if a; then b", Kind::invalid, 5},
        {"cvt 2>&12", Kind::invalid, 7},
        {"cvt ${ x}", Kind::invalid, 4},
        {"cvt $((1)x", Kind::invalid, 4},
        {"cvt `a )`", Kind::invalid, 7},
        {"cvt `a \\`b )\\``", Kind::invalid, 11},
        {"cvt `echo 'a`", Kind::invalid, 10},
    };
    for (const auto& c : cases) {
        const std::optional<ShRefusal> refusal = sh_check(c.command);
        if (!refusal) {
            ADD_FAILURE() << "accepted: " << escaped(c.command);
            continue;
        }
        EXPECT_EQ(static_cast<int>(refusal->what), static_cast<int>(c.what))
            << "command: " << escaped(c.command) << ", " << refusal->why;
        EXPECT_EQ(refusal->where, c.where) << "command: " << escaped(c.command);
        EXPECT_EQ(refusal->why, sh_refusal(c.command)) << "command: " << escaped(c.command);
    }
    EXPECT_FALSE(sh_check("cvt a | tee b").has_value());
}

// ---------------------------------------------------------------------------
// The real /bin/sh

// The current directory for the commands, put back afterwards: what they
// redirect to lands in the temporary directory.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::filesystem::path saved_;
};

// Random commands that end in every way the reader has to know about: a
// preamble of whole commands, then the recorder with arguments, then a tail
// of pieces that open and close quotes, substitutions, comments,
// here-documents and compound commands, and a last piece that may end the
// command badly. The maker keeps track of what its tail has open and picks
// only pieces that mean what it thinks in that place; and every piece that
// starts a command starts it with the recorder. So when sh gives the names
// to the last simple command of one of these commands, the recorder gets
// them. A few commands are "wild": their tails are pieces in any order,
// and only sh's syntax errors can be held against the reader for those.
class CommandMaker {
public:
    CommandMaker(std::uint32_t seed, std::string recorder)
        : rng_(seed), recorder_(std::move(recorder)) {}

    std::string make(const std::string& log, bool& wild) {
        r_ = recorder_ + " --log " + log + " -- ";
        open_.clear();
        heredocs_.clear();
        body_ = false;
        wild = chance(15);
        std::string command;
        for (std::size_t n = pick(4); n > 0; --n) command += preamble_item();
        command += r_;
        for (std::size_t n = pick(4); n > 0; --n) command += word(2) + one_of({" ", " ", "\t"});
        for (std::size_t n = pick(7); n > 0; --n) {
            command += wild ? wild_piece() : tail_piece();
            command += one_of({" ", " ", " ", ""});
        }
        if (chance(30)) command += last_piece();
        if (chance(20)) command += one_of({"\n", "  ", "\t\n", "\r\n", "\n\n \n"});
        return command;
    }

private:
    enum class Open { single_quote, double_quote, subst, backquote, param };
    struct HereDoc {
        bool strip_tabs;
    };

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    std::string one_of(std::initializer_list<const char*> list) {
        return *(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size())));
    }

    // Text with the bytes that matter to sh, for quotes and comments.
    std::string text(const std::string& without) {
        static const std::string bytes = "ab ;&|()<>#\\\"'$`{}*?!~=\n\t";
        std::string out;
        for (std::size_t n = pick(7); n > 0; --n) {
            const char c = bytes[pick(bytes.size())];
            if (without.find(c) == std::string::npos) out += c;
        }
        return out;
    }

    // Inside backquotes, what sh takes a backslash off again.
    static std::string in_backquotes(const std::string& command) {
        std::string out;
        for (const char c : command) {
            if (c == '\\' || c == '`' || c == '$') out += '\\';
            out += c;
        }
        return out;
    }

    // $( ) around a command; "$((" would start arithmetic instead.
    static std::string subst(const std::string& command) {
        return (command.compare(0, 1, "(") == 0 ? "$( " : "$(") + command + ")";
    }

    // A word with nothing in it that sh treats specially anywhere.
    std::string plain_word() {
        return one_of({"a", "b1", "x.y", "then", "fi", "!", "in", "esac", "done", "do", "EOF",
                       "-n", "%", "a,b", "x=1", "then"});
    }

    // One element of the inside of double quotes.
    std::string in_double_quotes(int depth) {
        switch (pick(depth > 0 ? 5 : 3)) {
            case 0: return text("\"\\$`");
            case 1: return one_of({"\\\"", "\\$", "\\\\", "\\`", "\\x", "\\\n", "'", "a#b"});
            case 2: return one_of({"$v", "${v:-a b}", "${v-'}'}", "$#", "${v:-\"x y\"}"});
            case 3: return subst(command(depth - 1));
            default: return "`" + in_backquotes(command(depth - 1)) + "`";
        }
    }

    std::string double_quoted(int depth) {
        std::string out = "\"";
        for (std::size_t n = pick(5); n > 0; --n) out += in_double_quotes(depth);
        return out + "\"";
    }

    // A whole word: whatever it opens, it closes.
    std::string word(int depth) {
        switch (pick(depth > 0 ? 16 : 10)) {
            case 0:
                return one_of({"a", "b1", "x.y", "a#b", "then", "fi", "{", "}", "!", "in", "esac",
                               "done", "do", "EOF", "x=1", "-n", "~", "%", "a,b", "a\r",
                               "\\(x\\)y"});
            case 1: return "'" + text("'") + "'";
            case 2: return double_quoted(depth);
            case 3:
                return one_of({"\\;", "\\#", "\\'", "\\\"", "\\(", "\\)", "\\\\", "\\ ", "\\&",
                               "\\|", "\\$", "\\`", "\\<", "\\{", "\\}"});
            case 4: return word(depth - 1) + word(depth - 1);
            case 5:
                // With a blank after, so that nothing glues onto the target.
                return one_of({"2>/dev/null ", ">/dev/null ", "</dev/null ", "2>&1 ",
                               ">>out.txt ", ">|out2.txt ", "1>&2 ", "3<&- "});
            case 6: return one_of({"a\\\nb", "\\\nc", "'a\nb'", "\"a\nb\"", "a\\\n\\\nb"});
            case 7: return one_of({"$((1+2))", "$#", "$1", "${#}", "$v", "$x$y", "${##}", "$$"});
            case 8: return one_of({"${v}", "${v:-a}", "${v#*}", "${v%%x}", "${v:+b}", "${10}"});
            case 9: return one_of({"$()", "``", "\"\"", "''"});
            case 10: return subst(command(depth - 1));
            case 11: return "`" + in_backquotes(command(depth - 1)) + "`";
            case 12: return "${v:-" + word(depth - 1) + "}";
            case 13: return subst(command(depth - 1) + "\n" + command(depth - 1));
            case 14: return "${v:-" + double_quoted(depth - 1) + "}";
            default: return "$( " + command(depth - 1) + " )";
        }
    }

    std::string words(int depth) {
        std::string out;
        for (std::size_t n = pick(4); n > 0; --n) out += " " + word(depth);
        return out;
    }

    std::string heredoc_line(bool quoted) {
        if (quoted) {
            return one_of({"$(", "'", "\"", "`", "EOF ", " EOF", "xEOF", "${", "a\\"}) +
                   std::string("\n");
        }
        return one_of({"text ' \" ; ) #", "EOF ", " EOF", "xEOF", "$v ${v:-a}", "$(: x)",
                       "`: y`", "x\\\nEOF", "$(:\nEOF\n)"}) +
               std::string("\n");
    }

    // A whole command that succeeds, for a preamble or a substitution.
    std::string command(int depth) {
        switch (pick(15)) {
            case 0: return ":" + words(depth);
            case 1: return "echo" + words(depth);
            case 2: return "{ :" + words(depth) + "; }";
            case 3: return "( :" + words(depth) + " )";
            case 4: return "if :; then :" + words(depth) + "; fi";
            case 5:
                return one_of({"case a in a) :", "case a in (a|b) :", "case a\nin\na) :"}) +
                       words(depth) + one_of({";; esac", "\nesac", ";;\nesac"});
            case 6: return "for v in 1 2; do : $v" + words(depth) + "; done";
            case 7: return ":" + words(depth) + " | :";
            case 8: return ": && :" + words(depth);
            case 9: return ":" + words(depth) + " #" + text("\n") + "\n:";
            case 10: return "x=" + word(depth);
            // In braces: a function defined in a pipeline is gone after it.
            case 11: return "{ f() { : \"$@\"; }; f" + words(depth) + "; }";
            case 12: {
                std::string body;
                for (std::size_t n = pick(3); n > 0; --n) body += heredoc_line(false);
                return ": <<EOF\n" + body + "EOF\n:";
            }
            case 13: {
                std::string body;
                for (std::size_t n = pick(3); n > 0; --n) body += heredoc_line(true);
                return ": " + one_of({"<<'EOF'", "<<\"EOF\"", "<<\\EOF", "<<E\"O\"F"}) + "\n" +
                       body + "EOF\n:";
            }
            default: return ": <<-EOF\n\tx\n\t\tEOF\n:";
        }
    }

    std::string preamble_item() {
        switch (pick(4)) {
            case 0: return "# " + text("\n") + "\n";
            case 1: return command(2) + one_of({"; ", "\n", ";\n", "\n\n"});
            case 2: return r_ + words(1) + one_of({"; ", "\n", " && ", " & ", " | "});
            default: {
                const std::string item = command(2);
                // An assignment's status is its last substitution's: no && after one.
                return item + (item.compare(0, 2, "x=") == 0 ? "; " : one_of({" && ", " & "}));
            }
        }
    }

    // Pieces that end the line (so start any here-document pending) and
    // start a new command with the recorder.
    std::string new_line() {
        if (!heredocs_.empty() && open_.empty()) body_ = true;
        // A comment after a blank: glued to a word, # belongs to the word.
        return one_of({"\n", ";\n", "\n\n", " #\n", " #'\n", " # $(\n", " # \"\\\n",
                       " #`\n", "a#b\n", "&&\n"}) +
               r_;
    }

    // A line that ends a here-document when it is its delimiter's line, and
    // after it the recorder (a command, or the next here-document's text).
    std::string heredoc_end() {
        const std::size_t kind = pick(4);
        if (!heredocs_.empty()) {
            body_ = true;
            if (kind == 0 || (kind == 1 && heredocs_.front().strip_tabs)) {
                heredocs_.erase(heredocs_.begin());
                body_ = !heredocs_.empty();
            }
        }
        const char* const lines[] = {"\nEOF\n", "\n\tEOF\n", "\nEOF \n", "\nEOF\\\n\n"};
        return lines[kind] + r_;
    }

    std::string tail_piece() {
        if (body_) {
            switch (pick(4)) {
                case 0: return plain_word();
                case 1: return "\n" + r_;
                default: return heredoc_end();
            }
        }
        if (!heredocs_.empty() && open_.empty() && chance(40)) return heredoc_end();
        if (open_.empty() || open_.back() == Open::subst) {
            const bool top = open_.empty();
            switch (pick(top ? 10 : 6)) {
                case 0:
                case 1: return word(2);
                case 2: {
                    const std::size_t k = pick(5);
                    const Open opens[] = {Open::single_quote, Open::double_quote, Open::subst,
                                          Open::backquote, Open::param};
                    open_.push_back(opens[k]);
                    const char* const openers[] = {"'", "\"", "$(", "`", "${v:-"};
                    return openers[k];
                }
                case 3:
                    if (!top) {
                        open_.pop_back();
                        return ")";
                    }
                    return one_of({"; ", "&& ", "| ", "& ", "; false || "}) + r_;
                case 4: return new_line();
                case 5: return one_of({"; ", "&& ", "| ", "& ", "; false || "}) + r_;
                case 6:
                    return one_of({"; { ", "; ( ", "; if :; then ", "; case v in v) ",
                                   "; for v in 1; do ", "&& { ", "\n( "}) +
                           r_ +
                           (chance(50) ? std::string()
                                       : one_of({"; }", " )", "; fi", ";; esac", "; esac",
                                                 "; done", "\n}", ")"}));
                case 7: {
                    const std::size_t k = pick(4);
                    heredocs_.push_back({k == 2});
                    const char* const ops[] = {" <<EOF ", " <<'EOF' ", " <<-EOF ", " <<\"E\"OF "};
                    return ops[k];
                }
                case 8: return heredoc_end();
                default: return one_of({"\\ ", "\\\n", "}", ")", "EOF"});
            }
        }
        const Open open = open_.back();
        const bool close = chance(30);
        if (close) open_.pop_back();
        switch (open) {
            case Open::single_quote: return close ? "'" : text("'");
            case Open::double_quote:
                if (close) return "\"";
                if (chance(15)) {
                    const std::size_t k = pick(3);
                    const Open opens[] = {Open::subst, Open::backquote, Open::param};
                    open_.push_back(opens[k]);
                    const char* const openers[] = {"$(", "`", "${v:-"};
                    return openers[k];
                }
                return in_double_quotes(2);
            // No reserved words: at a misplaced one dash ends the text in
            // backquotes quietly, where other shells refuse it.
            case Open::backquote:
                if (close) return "`";
                return chance(20) ? "; " + r_ : one_of({"a", "b1", "x.y", "-n", "EOF", "x=1"});
            case Open::param: return close ? "}" : plain_word();
            case Open::subst: break;  // handled above
        }
        return plain_word();
    }

    // Pieces in any order, for the wild commands.
    std::string wild_piece() {
        switch (pick(6)) {
            case 0:
            case 1: return word(2);
            case 2:
                return one_of({"'", "\"", "$(", "`", "${v:-", "\\", ")", "}", "'", "\"", ")", "#",
                               "\n", "; ", "|", "&&", "(", "{", "then", "fi", "do", "done"});
            case 3: return one_of({"; ", "&& ", "| ", "& ", "\n", "; false || ", ";\n"}) + r_;
            case 4:
                return one_of({"; { ", "; ( ", "; if :; then ", "; case v in v) ",
                               "; for v in 1; do ", "; }", ")", "; fi", ";; esac", "; done"}) +
                       r_;
            default:
                return one_of({"<<EOF", "<<'EOF'", "<<-EOF", "<<\"E\"OF", "EOF", "\nEOF\n",
                               "\n\tEOF\n", "\nEOF \n"});
        }
    }

    std::string last_piece() {
        if (chance(5)) return "\n" + r_ + "<<EOF\nx\nEOF";  // the names would go on the EOF line
        return one_of({";", "&", "&&", "|", "||", ">", "2>", "<<", "(", "; !", "; then", "; do",
                       "; {", "; FOO=1", "; >x", "&>/dev/null", "#note", "# it's", "\\", "'",
                       "\"", "$(", "`", "${v:-", "; }", ")", "; fi", "; f() { :; }", "; (:)",
                       "| !", "!", "}", "`", "'", "\""});
    }

    std::mt19937 rng_;
    std::string recorder_;
    std::string r_;  // the recorder's invocation in the command being made
    std::vector<Open> open_;
    std::vector<HereDoc> heredocs_;  // on the recorder's level, not yet ended
    bool body_ = false;              // in the lines of the first of them
};

std::uint32_t env_number(const char* name, std::uint32_t fallback, std::uint32_t most) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    const unsigned long number = std::strtoul(value, nullptr, 10);
    return static_cast<std::uint32_t>(number < most ? number : most);
}

TEST(ShRefusal, AgreesWithShOnRandomCommands) {
    // PALLIX_SH_SEED and PALLIX_SH_COMMANDS vary the run; a failure names its seed.
    const std::uint32_t seed = env_number("PALLIX_SH_SEED", 20240611u, 0xffffffffu);
    const std::uint32_t count = env_number("PALLIX_SH_COMMANDS", 3000u, 200000u);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string rec = recorder_in(dir);
    InDirectory in_dir(dir.path());

    CommandMaker maker(seed, rec);
    struct Made {
        std::string command;  // trimmed
        std::optional<ShRefusal> refusal;
        bool wild;
    };
    std::vector<Made> made;
    std::vector<ShJob> jobs;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::string n = std::to_string(k);
        bool wild = false;
        const std::string command = sh_trimmed(maker.make(dir.path() + "/log-" + n, wild));
        made.push_back({command, sh_check(command), wild});
        // Refused ones run too, to count the refusals of commands that worked.
        jobs.push_back({command + " \"$1\" \"$2\"", {"in-" + n + " x", "out-" + n + " y"},
                        dir.path() + "/err-" + n});
    }
    run_jobs(jobs, std::chrono::seconds(10));

    std::size_t accepted = 0;
    std::size_t failures = 0;
    // Refusals of commands that worked, by reason: how many, and the first.
    struct Needless {
        std::size_t count = 0;
        std::string first;
        ShRefusal::Kind what = ShRefusal::Kind::invalid;
    };
    std::map<std::string, Needless> needless;
    for (std::uint32_t k = 0; k < count; ++k) {
        ASSERT_TRUE(jobs[k].started) << "cannot start /bin/sh";
        const std::string n = std::to_string(k);
        bool named = false;
        for (const Record& record : read_log(dir.path() + "/log-" + n)) {
            named = named || (record.size() >= 2 && record[record.size() - 2] == jobs[k].args[0] &&
                              record.back() == jobs[k].args[1]);
        }
        std::ifstream errors_file(jobs[k].errors, std::ios::binary);
        const std::string errors((std::istreambuf_iterator<char>(errors_file)),
                                 std::istreambuf_iterator<char>());
        std::remove((dir.path() + "/log-" + n).c_str());
        std::remove(jobs[k].errors.c_str());
        const bool syntax_error = errors.find("Syntax error") != std::string::npos;
        if (!made[k].refusal) {
            ++accepted;
            std::string fault;
            if (syntax_error) {
                fault = "sh refused it: " + errors;
            } else if (!named && !made[k].wild) {
                fault = "the recorder did not get the names";
            }
            if (jobs[k].hung) fault += " (it hung)";
            if (!fault.empty() && ++failures <= 10) {
                ADD_FAILURE() << "accepted, but " << fault << "\n  seed " << seed << ", command "
                              << k << ": " << escaped(made[k].command);
            }
        } else if (named) {
            Needless& entry = needless[made[k].refusal->why];
            if (entry.count++ == 0) {
                entry.first = escaped(made[k].command);
                entry.what = made[k].refusal->what;
            }
        }
    }

    std::size_t needless_count = 0;
    std::string needless_reasons;
    for (const auto& [why, entry] : needless) {
        needless_reasons += "\n  " + std::to_string(entry.count) + " x " + why;
        // Refused on purpose: to dash, a here-document that runs to the end is empty.
        if (entry.what != ShRefusal::Kind::here_document) {
            needless_count += entry.count;
            needless_reasons += "\n    e.g. " + entry.first;
        }
    }
    const std::string worked =
        needless_reasons.empty() ? "" : "; refused though they worked:" + needless_reasons;
    std::printf("[ sh       ] seed %u: %zu commands, %zu accepted, %zu refused%s\n", seed,
                static_cast<std::size_t>(count), accepted, count - accepted, worked.c_str());
    // The mix must exercise both answers.
    EXPECT_GT(accepted, count / 4);
    EXPECT_GT(count - accepted, count / 4);
    EXPECT_LE(needless_count, count / 200 + 2);
}

}  // namespace
