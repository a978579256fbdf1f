// Which commands sh would only split into words.
#include "sh_plain.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

TEST(ShPlainWords, PlainWordsAreSplitAtBlanksAndTabs) {
    const struct {
        const char* command;
        Words words;
    } cases[] = {
        {"cvt", {"cvt"}},
        {"/usr/bin/convert -resize 50% -quality 90", {"/usr/bin/convert", "-resize", "50%", "-quality", "90"}},
        {"  dd\tbs=1M  status=none ", {"dd", "bs=1M", "status=none"}},
        {"ffmpeg -loglevel error -y -i", {"ffmpeg", "-loglevel", "error", "-y", "-i"}},
        {"magick x:a,b +append user@host", {"magick", "x:a,b", "+append", "user@host"}},
        {"/bin/true", {"/bin/true"}},
        {"/bin/echo", {"/bin/echo"}},  // a path is never the builtin
        {"./render.sh", {"./render.sh"}},
        {"testsuite", {"testsuite"}},  // a builtin's name only as a whole word
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::sh_plain_words(c.command), c.words) << c.command;
    }
}

TEST(ShPlainWords, WhatTheShellWouldReadOrRunItselfNeedsTheShell) {
    const char* const cases[] = {
        // Nothing to run.
        "", "   ", "\t",
        // Quoting, expansion, redirection, operators, globs, comments.
        "cvt 'a b'", "cvt \"a\"", "cvt a\\ b", "cvt $HOME", "cvt ${x}", "cvt `date`",
        "cvt $(date)", "cvt >log", "cvt <in", "cvt 2>&1", "cvt | cat", "cvt; cat", "cvt && x",
        "cvt || x", "cvt &", "(cvt)", "cvt *.png", "cvt a?", "cvt [ab]", "cvt # note",
        "cvt ~/x", "cvt ~", "cvt !x", "cvt {a,b}", "cvt\nx", "cvt\r", "cvt caf\xc3\xa9",
        // Assignments before the program.
        "A=1 cvt", "LC_ALL=C sort",
        // Builtins that are also programs, keywords, special names.
        "echo", "echo -n", "printf %s", "test -f", "[", "cd /tmp", "exec cvt", "exit",
        "true", "false", "kill -9", "pwd", "type cvt", "command cvt", "time cvt", "if",
        "while", "for", "case", "!", "{", "[[", "source x", ". x", ": x", "eval x",
        "wait", "umask", "ulimit -n", "read x", "getopts", "hash", "newgrp", "select",
        "function", "coproc", "let x", "declare", "local", "alias", "trap", "set -e",
    };
    for (const char* command : cases) {
        EXPECT_EQ(pallix::sh_plain_words(command), Words{}) << command;
    }
}

}  // namespace
