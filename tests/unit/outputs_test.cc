// Tables of cases for the job log's side file of outputs: its lines written
// and read back, hostile names and torn lines among them; what a done
// frame's output is against its record; and the pieces that judge an
// output: --min-size's words, --fail-on's lines and a failure's stderr.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory_files.h"
#include "numbers.h"
#include "outputs.h"
#include "pattern.h"
#include "verdict.h"

namespace {

using pallix::OutputRecord;

OutputRecord done(std::int32_t frame, std::uint64_t size, std::int64_t modified,
                  const std::string& name) {
    OutputRecord r;
    r.frame = frame;
    r.done = true;
    r.fingerprinted = true;
    r.size = size;
    r.modified = modified;
    r.hash = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    r.check = "ok";
    r.name = name;
    return r;
}

std::vector<OutputRecord> read_back(const std::string& text, std::vector<std::size_t>* skipped,
                                    std::string* refused = nullptr) {
    std::vector<OutputRecord> records;
    pallix::OutputsReader reader([&records](const OutputRecord& r) { records.push_back(r); });
    // A piece at a time, cut anywhere.
    for (std::size_t at = 0; at < text.size(); at += 7) {
        reader.feed(text.data() + at, std::min<std::size_t>(7, text.size() - at));
    }
    const std::string why = reader.finish();
    if (refused != nullptr) *refused = why;
    if (skipped != nullptr) *skipped = reader.skipped();
    return records;
}

TEST(OutputsFormat, LinesReadBackAsWrittenWhateverTheNames) {
    OutputRecord failed;
    failed.frame = -7;
    failed.check = "check failed: exited with status 3";
    failed.name = "out\t-7\n.png";
    failed.note = "line one\r\nno images defined \\ here\n";
    const std::vector<OutputRecord> cases = {
        done(1, 20971520, 1797921202123456789LL, "out001.png"),
        done(2, 0, -1500000000LL, "dir with spaces/\xff\xfe odd"),
        failed,
    };
    std::string text = pallix::outputs_header();
    for (const OutputRecord& r : cases) text += pallix::format_output_record(r);
    EXPECT_EQ(pallix::format_output_record(cases[0]),
              "1\tdone\t20971520\t1797921202.123456789\t0123456789abcdeffedcba9876543210\tok\t"
              "out001.png\t\n");
    EXPECT_EQ(pallix::format_output_record(failed),
              "-7\tfailed\t-\t-\t-\tcheck failed: exited with status 3\tout\\t-7\\n.png\t"
              "line one\\r\\nno images defined \\\\ here\\n\n");
    std::vector<std::size_t> skipped;
    const std::vector<OutputRecord> back = read_back(text, &skipped);
    ASSERT_EQ(back.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].frame, cases[i].frame);
        EXPECT_EQ(back[i].done, cases[i].done);
        EXPECT_EQ(back[i].fingerprinted, cases[i].fingerprinted);
        EXPECT_EQ(back[i].size, cases[i].size);
        EXPECT_EQ(back[i].modified, cases[i].modified);
        EXPECT_EQ(back[i].hash, cases[i].hash);
        EXPECT_EQ(back[i].check, cases[i].check.empty() ? "-" : cases[i].check);
        EXPECT_EQ(back[i].name, cases[i].name);
        EXPECT_EQ(back[i].note, cases[i].note);
    }
    EXPECT_TRUE(skipped.empty());
}

TEST(OutputsFormat, TornLinesArePassedOverAndForeignOnesSkipped) {
    const std::string good = pallix::format_output_record(done(5, 10, 0, "o5"));
    const struct {
        std::string text;
        std::size_t records;
        std::vector<std::size_t> skipped;
        bool refused;
    } cases[] = {
        {pallix::outputs_header() + good, 1, {}, false},
        // A torn last line, and one torn in the middle then closed off.
        {pallix::outputs_header() + good + good.substr(0, 9), 1, {}, false},
        {pallix::outputs_header() + good.substr(0, 12) + "\n" + good, 1, {}, false},
        // Lines that are no records: too many fields, a bad state, a bad hash.
        {pallix::outputs_header() + "1\tdone\t-\t-\t-\tok\to\t\textra\n" + good, 1, {2}, false},
        {pallix::outputs_header() + "1\tmaybe\t-\t-\t-\tok\to\t\n" + good, 1, {2}, false},
        {pallix::outputs_header() + "1\tdone\t3\t1.000000000\tXYZ\tok\to\t\n", 0, {2}, false},
        {pallix::outputs_header() + "1\tdone\t3\t1.000000000\t" + std::string(32, 'a') +
             "\tok\tbad\\escape\t\n",
         0, {2}, false},
        // CRLF line ends are read as line ends.
        {"Seq\tState\tSize\tModified\tXXH3-128\tCheck\tOutput\tStderr\r\n" +
             good.substr(0, good.size() - 1) + "\r\n",
         1, {}, false},
        {"Seq\tHost\tStarttime\n" + good, 0, {}, true},
        {"", 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::size_t> skipped;
        std::string refused;
        EXPECT_EQ(read_back(c.text, &skipped, &refused).size(), c.records);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(!refused.empty(), c.refused);
    }
}

// A batch appending to a side file: the header on a new one, a torn last
// line closed off before the next record.
TEST(OutputsLog, AppendsAfterTheHeaderAndAfterATornLine) {
    pallix_test::MemoryFiles files;
    std::string why;
    {
        auto log = pallix::OutputsLog::open(files, "j.outputs", true, false, why);
        ASSERT_NE(log, nullptr) << why;
        ASSERT_TRUE(log->append(done(1, 1, 0, "o1"), why));
    }
    files.texts["j.outputs"] += "2\tdo";
    {
        auto log = pallix::OutputsLog::open(files, "j.outputs", true, true, why);
        ASSERT_NE(log, nullptr) << why;
        ASSERT_NE(log->last(1), nullptr);
        EXPECT_EQ(log->last(2), nullptr);
        ASSERT_TRUE(log->append(done(3, 1, 0, "o3"), why));
    }
    EXPECT_EQ(files.texts["j.outputs"],
              pallix::outputs_header() + pallix::format_output_record(done(1, 1, 0, "o1")) +
                  "2\tdo\n" + pallix::format_output_record(done(3, 1, 0, "o3")));
}

TEST(Sizes, ReadInBytesOrPowersOf1024) {
    const struct {
        const char* text;
        bool ok;
        std::uint64_t bytes;
        const char* shown;
    } cases[] = {
        {"1", true, 1, "1 byte"},      {"512", true, 512, "512 bytes"},
        {"1k", true, 1024, "1k"},      {"3K", true, 3072, "3k"},
        {"20M", true, 20971520, "20M"}, {"2g", true, 2147483648ULL, "2G"},
        {"0", false, 0, ""},           {"0k", false, 0, ""},
        {"k", false, 0, ""},           {"1.5M", false, 0, ""},
        {"-1", false, 0, ""},          {"1T", false, 0, ""},
        {" 1", false, 0, ""},          {"4294967297G", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint64_t bytes = 0;
        std::string shown;
        EXPECT_EQ(pallix::read_size(c.text, bytes, shown), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(Verdict, LinesAreMatchedWholeWhereverThePiecesCut) {
    std::string why;
    const auto pattern = pallix::make_line_pattern("^Error: (Python|Lua)", why);
    ASSERT_NE(pattern, nullptr) << why;
    const struct {
        std::vector<std::pair<pallix::Stream, std::string>> pieces;
        bool matched;
        const char* line;
    } cases[] = {
        {{{pallix::Stream::err, "Err"}, {pallix::Stream::err, "or: Pyth"},
          {pallix::Stream::err, "on: x\nok\n"}},
         true, "Error: Python: x"},
        // Each stream's lines apart: a piece of stdout does not join stderr's.
        {{{pallix::Stream::out, "Error"}, {pallix::Stream::err, ": Lua\n"}}, false, ""},
        // The last line without its line end, and a CRLF line.
        {{{pallix::Stream::out, "fine\nError: Lua"}}, true, "Error: Lua"},
        {{{pallix::Stream::out, "Error: Lua bad\r\n"}}, true, "Error: Lua bad"},
        // A NUL byte does not end the line.
        {{{pallix::Stream::out, std::string("x\0y\nError: Lua\n", 15)}}, true, "Error: Lua"},
        {{{pallix::Stream::out, " Error: Python\n"}}, false, ""},
    };
    for (const auto& c : cases) {
        pallix::LineWatch watch;
        for (const auto& [stream, data] : c.pieces) watch.feed(*pattern, stream, data);
        EXPECT_EQ(watch.finish(*pattern), c.matched);
        EXPECT_EQ(watch.matched(), c.line);
    }
    EXPECT_EQ(pallix::make_line_pattern("a(", why), nullptr);
    EXPECT_FALSE(why.empty());
}

TEST(Verdict, TheTailOfStderrKeepsItsLastWholeLines) {
    pallix::StderrTail tail;
    tail.add("first\n");
    EXPECT_EQ(tail.text(), "first\n");
    for (int i = 0; i < 500; ++i) tail.add("line " + std::to_string(i) + "\n");
    const std::string text = tail.text();
    EXPECT_LE(text.size(), pallix::StderrTail::most);
    EXPECT_EQ(text.rfind("line ", 0), 0U);
    EXPECT_EQ(text.substr(text.size() - 9), "line 499\n");
}

TEST(Verdict, SizesBelowTheLeastAreRejected) {
    pallix::OutputState state;
    EXPECT_EQ(pallix::size_rejection(state, 1024, "1k"), "output missing, at least 1k expected");
    state.regular = true;
    EXPECT_EQ(pallix::size_rejection(state, 1024, "1k"), "output 0 bytes, at least 1k expected");
    state.size = 1;
    EXPECT_EQ(pallix::size_rejection(state, 1024, "1k"), "output 1 byte, at least 1k expected");
    state.size = 1024;
    EXPECT_EQ(pallix::size_rejection(state, 1024, "1k"), "");
    EXPECT_EQ(pallix::size_rejection(pallix::OutputState(), 0, ""), "");
}

}  // namespace
