// The quoting of --dry-run lines and the trimming of a command. Tables of
// cases, then the real /bin/sh running the recorder: quoted words must come
// back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sh_quote.h"
#include "sh_run.h"

namespace {

using pallix::sh_quote;
using pallix::sh_trimmed;
using pallix_sh_test::escaped;
using pallix_sh_test::read_log;
using pallix_sh_test::Record;
using pallix_sh_test::recorder_in;
using pallix_sh_test::run_jobs;
using pallix_sh_test::ShJob;
using pallix_sh_test::TempDir;

// ---------------------------------------------------------------------------
// Tables

TEST(ShQuote, LeavesPlainWordsAloneAndQuotesTheRest) {
    const struct {
        std::string word;
        std::string quoted;
    } cases[] = {
        {"frames/img0007.png", "frames/img0007.png"},
        {"50%", "50%"},
        {"a-b_c.d:e@f%g+h=i,j", "a-b_c.d:e@f%g+h=i,j"},
        {"-", "-"},
        {"--", "--"},
        {"a~b", "a~b"},
        {"", "''"},
        {"small/my img0007.jpg", "'small/my img0007.jpg'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"''", "''\\'''\\'''"},
        {"~", "'~'"},
        {"~/x", "'~/x'"},
        {"x=~", "'x=~'"},  // bash expands a ~ after = or :
        {"a:~", "'a:~'"},
        {"a\nb", "'a\nb'"},
        {"\n", "'\n'"},
        {"\t", "'\t'"},
        {"\r", "'\r'"},
        {" ", "' '"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"\xff", "'\xff'"},
        {"\x01", "'\x01'"},
        {"\\", "'\\'"},
        {"\"", "'\"'"},
        {"$x", "'$x'"},
        {"$(rm x)", "'$(rm x)'"},
        {"`x`", "'`x`'"},
        {"*", "'*'"},
        {"a?", "'a?'"},
        {"[a]", "'[a]'"},
        {"{a,b}", "'{a,b}'"},
        {"#a", "'#a'"},
        {"a#b", "'a#b'"},
        {"!", "'!'"},
        {"^a", "'^a'"},
        {"a;b", "'a;b'"},
        {"a&b", "'a&b'"},
        {"a|b", "'a|b'"},
        {"<a>", "'<a>'"},
        {"(a)", "'(a)'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sh_quote(c.word), c.quoted) << "word: " << escaped(c.word);
    }
}

TEST(ShTrimmed, DropsTrailingBlanksNewlinesAndCarriageReturns) {
    const struct {
        std::string command;
        std::string trimmed;
    } cases[] = {
        {"cvt a", "cvt a"},
        {"cvt a  ", "cvt a"},
        {"cvt a \t\n", "cvt a"},
        {"cvt a\r\n", "cvt a"},
        {"cvt a\n\n \r\n\t", "cvt a"},
        {"  cvt a", "  cvt a"},
        {"cvt\n a", "cvt\n a"},
        {"", ""},
        {" \t\n\r", ""},
        {"cvt 'a '", "cvt 'a '"},
        // An escaped blank is the end of the last word; an escaped newline
        // joins the names on; an escaped backslash escapes nothing after it.
        {"cvt a\\ ", "cvt a\\ "},
        {"cvt a\\  ", "cvt a\\ "},
        {"cvt a\\\n", "cvt a\\\n"},
        {"cvt a\\\n\n", "cvt a\\\n"},
        {"cvt a\\\\ ", "cvt a\\\\"},
        {"cvt a\\\\\\ ", "cvt a\\\\\\ "},
        {"\\ ", "\\ "},
        {"cvt\f", "cvt\f"},  // not a blank to sh
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sh_trimmed(c.command), c.trimmed) << "command: " << escaped(c.command);
    }
}

// ---------------------------------------------------------------------------
// The real /bin/sh

TEST(ShQuote, ReadsBackThroughShByteForByte) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string rec = recorder_in(dir);
    std::vector<std::string> words = {
        "", "a", "a b", " ", "  lead", "trail  ", "'", "''", "'\\''", "\"", "\\", "\\\\",
        "$x", "${x}", "$(echo hi)", "`echo hi`", "$'x'", "~", "~root", "a~b", "x=~", "a:~",
        "*", "?", "[a]", "{a,b}", "#", "a#b", "#!", "!", "^", "%", "-n", "--", "-e", "\n",
        "a\nb", "\n\n", "\t", "\r", "\r\n", "caf\xc3\xa9", "\xff\xfe", "\x81\x82\x83\x88",
        "\x01\x7f", ";", "&", "|", "<", ">", "(", ")", "a'b'c", "it's \"quoted\"",
        "small/my img0007.jpg", "frames/img0007.png", "50%", "a=b", "@", ":", ",", "+",
    };
    std::mt19937 rng(1234);
    for (int k = 0; k < 600; ++k) {
        std::uniform_int_distribution<int> length(0, 12);
        std::uniform_int_distribution<int> byte(1, 255);
        std::string word;
        for (int n = length(rng); n > 0; --n) word += static_cast<char>(byte(rng));
        words.push_back(word);
    }

    // In batches, as the arguments of one recorder run each.
    const std::string log = dir.path() + "/log";
    const std::string invocation = rec + " --log " + log + " --";
    for (std::size_t from = 0; from < words.size(); from += 100) {
        const std::vector<std::string> batch(
            words.begin() + static_cast<std::ptrdiff_t>(from),
            words.begin() + static_cast<std::ptrdiff_t>(std::min(words.size(), from + 100)));
        std::string script = invocation;
        for (const std::string& word : batch) {
            script += ' ';
            script += sh_quote(word);
        }
        std::remove(log.c_str());
        std::vector<ShJob> jobs = {{script, {}, ""}};
        run_jobs(jobs, std::chrono::seconds(10));
        const std::vector<Record> records = read_log(log);
        ASSERT_EQ(records.size(), 1u) << "script: " << escaped(script);
        ASSERT_EQ(records[0].size(), batch.size()) << "script: " << escaped(script);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            EXPECT_EQ(records[0][k], batch[k]) << "quoted: " << escaped(sh_quote(batch[k]));
        }
    }

    // A --dry-run line piped to sh runs what pallix would have run.
    const std::string command = rec + " --log " + log + " -- -resize 50%";
    for (const auto& names : std::vector<std::pair<std::string, std::string>>{
             {"frames/img0007.png", "small/my img0007.jpg"},
             {"a\nb", "it's"},
             {"", "~"}}) {
        const std::string line =
            command + " " + sh_quote(names.first) + " " + sh_quote(names.second);
        std::remove(log.c_str());
        std::vector<ShJob> jobs = {{line, {}, ""}};
        run_jobs(jobs, std::chrono::seconds(10));
        const std::vector<Record> records = read_log(log);
        ASSERT_EQ(records.size(), 1u) << "line: " << escaped(line);
        EXPECT_EQ(records[0], (Record{"-resize", "50%", names.first, names.second}))
            << "line: " << escaped(line);
    }
}

}  // namespace
