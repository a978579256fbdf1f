// Black-box tests of --report --json: the report of real batches as one
// JSON document on standard output, read back with RapidJSON's parser and
// held against the text report; any bytes in names and commands; and the
// option refused where it means nothing.
#include <rapidjson/document.h>

#include <fstream>

#include "harness.h"

namespace {

using namespace pallix_test;

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void write_text(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

const char header[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

// A record of `command imgNNN outNNN` as a run logs it.
std::string record(const std::string& command, int frame, double start, int exitval, int signal) {
    char line[128];
    std::snprintf(line, sizeof line, "%d\t:\t%.3f\t%10.3f\t0\t0\t%d\t%d\t", frame, start, 1.0,
                  exitval, signal);
    char names[32];
    std::snprintf(names, sizeof names, " img%03d out%03d\n", frame, frame);
    return line + command + names;
}

std::string seconds(double s) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

std::string text_of(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// The text report, told from the document alone.
std::string as_text(const rapidjson::Document& d) {
    const auto count = [&d](const char* name, const char* what) {
        return std::to_string(d[name].GetInt64()) + " " + what;
    };
    const std::int64_t frames = d["frames"].GetInt64();
    std::string text = std::to_string(frames) + (frames == 1 ? " frame: " : " frames: ") +
                       count("done", "done") + ", " + count("failed", "failed") + ", " +
                       count("not_run", "not run");
    if (d["skipped"].GetInt64() > 0) text += ", " + count("skipped", "skipped (output exists)");
    text += "\n";
    const auto& lists = d["lists"];
    if (!text_of(lists["done"]).empty()) text += "done: " + text_of(lists["done"]) + "\n";
    if (!lists["failed"].Empty()) {
        text += "failed:";
        const char* between = " ";
        for (const auto& group : lists["failed"].GetArray()) {
            text += between + text_of(group["frames"]) + " (" + text_of(group["status"]) + ")";
            between = "; ";
        }
        text += "\n";
    }
    if (!text_of(lists["not_run"]).empty()) text += "not run: " + text_of(lists["not_run"]) + "\n";
    if (!text_of(lists["skipped"]).empty()) {
        text += "skipped (output exists): " + text_of(lists["skipped"]) + "\n";
    }
    const std::int64_t other = d["by_another_command"].GetInt64();
    if (other > 0) {
        text += "recorded by another command line, so not run: " + std::to_string(other) +
                (other == 1 ? " frame\n" : " frames\n");
    }
    const auto& runtimes = d["runtimes"];
    if (runtimes["ran"].GetUint64() > 0) {
        text += "runtime: min " + seconds(runtimes["min"].GetDouble()) + ", median " +
                seconds(runtimes["median"].GetDouble()) + ", 95th percentile " +
                seconds(runtimes["p95"].GetDouble()) + ", max " +
                seconds(runtimes["max"].GetDouble()) + "\n";
        text += "slowest:";
        const char* between = " ";
        for (const auto& s : d["slowest"].GetArray()) {
            text += between + std::to_string(s["frame"].GetInt()) + " (" +
                    seconds(s["runtime"].GetDouble()) + ")";
            between = ", ";
        }
        text += "\n";
    }
    const std::uint64_t runs = d["runs"].GetUint64();
    text += "command time: " + seconds(d["command_time"].GetDouble()) + " in " +
            std::to_string(runs) + (runs == 1 ? " run\n" : " runs\n");
    text += "logs:";
    if (d["logs"].Empty()) text += " none found";
    const char* between = " ";
    for (const auto& log : d["logs"].GetArray()) {
        text += between + text_of(log);
        between = ", ";
    }
    return text + "\n";
}

// The document on standard output, parsed into `d`; the test stops unless
// it is one JSON document of valid UTF-8, and a newline.
void parse(const Result& r, rapidjson::Document& d) {
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    d.Parse<rapidjson::kParseValidateEncodingFlag>(r.out.c_str());
    ASSERT_FALSE(d.HasParseError()) << "at " << d.GetErrorOffset() << ": " << r.out;
    ASSERT_TRUE(d.IsObject());
    EXPECT_EQ(d["version"].GetInt(), 1);
}

// A record of the document by its frame; null when the frame has none.
const rapidjson::Value* record_of(const rapidjson::Document& d, int frame) {
    for (const auto& r : d["records"].GetArray()) {
        if (r["frame"].GetInt() == frame) return &r;
    }
    return nullptr;
}

TEST_F(Pallix, TheJsonReportSaysWhatTheTextReportSaysAndEachFramesRecord) {
    // Frames 1-12 of 1-14 run in two parts, and frame 5 fails its first
    // three runs, with retries.
    const std::string command = recorder("--fail-on out005=4 --fail-times 3");
    const Args ran_part = {"--joblog", "jobs.log", "--frames", "1-12", command, "img", "out"};
    const Args batch = {"--joblog", "jobs.log", "--frames", "1-14", command, "img", "out"};
    for (const char* part : {"0/2", "1/2"}) {
        run(Args{"-q", "-j", "3", "--retries", "1", "--shard", part} + ran_part);
    }
    // Frame 9 was killed later in another part's log, and frames 11 and 13
    // ran by another command line (11 also by this one).
    write_text(path("jobs.log.1-of-3"),
               std::string(header) + record(command, 9, 1900000000, 0, 9) +
                   record("other", 11, 1900000001, 0, 0) + record("other", 13, 1900000002, 0, 0));
    const std::size_t ran = records().size();

    // The text report and the document of `line`, the document in `d`.
    rapidjson::Document d;
    const auto both = [&](const Args& line) {
        const Result text = run(Args{"--report"} + line);
        const Result json = run(Args{"--report", "--json"} + line);
        EXPECT_EQ(json.wait_status, text.wait_status);
        EXPECT_EQ(json.err, text.err);
        parse(json, d);
        return !::testing::Test::HasFatalFailure() && as_text(d) == text.out;
    };
    ASSERT_TRUE(both(batch));
    EXPECT_EQ(records().size(), ran) << "the report ran a command";
    EXPECT_EQ(d["failed"].GetInt64(), 2);
    EXPECT_EQ(d["by_another_command"].GetInt64(), 1);
    EXPECT_EQ(text_of(d["batch"]["command"]), command);
    EXPECT_EQ(text_of(d["batch"]["resume_line"]).rfind("pallix --resume-failed --joblog jobs.log ", 0), 0U);
    // Every frame with a record, in set order: 14 has none.
    ASSERT_EQ(d["records"].Size(), 13U);
    for (rapidjson::SizeType i = 0; i < 13; ++i) {
        EXPECT_EQ(d["records"][i]["frame"].GetInt(), static_cast<int>(i) + 1);
    }
    const struct {
        int frame;
        const char* state;
        long exitval;
        int signal;
        unsigned attempts;  // a run records a frame once, however often it was retried
        unsigned log;
        bool this_line;
    } expected[] = {
        {1, "done", 0, 0, 1, 0, true},     {5, "failed", 4, 0, 1, 0, true},
        {9, "failed", 0, 9, 2, 2, true},   {11, "done", 0, 0, 1, 1, true},
        {13, "not_run", 0, 0, 0, 2, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.frame);
        const rapidjson::Value* r = record_of(d, e.frame);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(text_of((*r)["state"]), e.state);
        EXPECT_EQ((*r)["exitval"].GetInt64(), e.exitval);
        EXPECT_EQ((*r)["signal"].GetInt(), e.signal);
        EXPECT_EQ((*r)["attempts"].GetUint(), e.attempts);
        EXPECT_EQ((*r)["log"].GetUint(), e.log);
        EXPECT_EQ((*r)["this_command_line"].GetBool(), e.this_line);
        EXPECT_GE((*r)["slot"].GetInt(), 0);
        EXPECT_LT((*r)["slot"].GetInt(), 3);
        EXPECT_GE((*r)["runtime"].GetDouble(), 0.0);
    }
    EXPECT_EQ((*record_of(d, 9))["start"].GetDouble(), 1900000000.0);

    // Frame 5 runs again in part 0 (or 1), fails a third time and then
    // succeeds on its retry: all but 9, 13 and 14 done.
    for (const char* part : {"0/2", "1/2"}) {
        run(Args{"-q", "--retries", "1", "--resume-failed", "--shard", part} + ran_part);
    }
    ASSERT_TRUE(both(batch));
    EXPECT_EQ(d["failed"].GetInt64(), 1);
    EXPECT_EQ(text_of(d["lists"]["failed"][0]["frames"]), "9");
    EXPECT_EQ(text_of(d["lists"]["failed"][0]["status"]), "signal 9");
    EXPECT_EQ((*record_of(d, 5))["attempts"].GetUint(), 2U);
    EXPECT_EQ(text_of((*record_of(d, 5))["state"]), "done");
    EXPECT_EQ(text_of((*record_of(d, 13))["state"]), "not_run");

    // No log at all, and --skip-existing: the same on both sides.
    ASSERT_TRUE(both({"--joblog", "none.log", "--frames", "1-3", command, "img", "out"}));
    EXPECT_TRUE(d["logs"].Empty());
    EXPECT_TRUE(d["records"].Empty());
    EXPECT_TRUE(d["runtimes"]["min"].IsNull());
    write_text(path("out014"), "finished");
    ASSERT_TRUE(both(Args{"--skip-existing"} + batch));
    EXPECT_EQ(text_of(d["lists"]["skipped"]), "14");
}

TEST_F(Pallix, TheJsonReportHoldsAnyBytesOfNamesAndCommandsAsPythonReadsThemBack) {
    POSIX_ONLY();
    // Tabs, newlines, quotes, backslashes, bytes that are not UTF-8 and a
    // cut sequence, beside UTF-8 that is.
    const std::string command =
        "true \"tab\there\" \"new\nline\" \"q\\\"uote\" \"back\\\\slash\" \"\xff\xfe\" \"\xe2\x82\" "
        "\"\xc3\xa9t\xc3\xa9\"";
    const std::string in = "in\t\xff";
    const std::string log = "j\xe9\t.log";
    const Args batch = {"--joblog", log, command, in, "out\"\\", "1", "2"};
    run(Args{"-q"} + batch);
    const Result r = run(Args{"--report", "--json"} + batch);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    // Each byte that is not UTF-8 as the lone surrogate of its value.
    EXPECT_NE(r.out.find(R"("command":"true \"tab\there\" \"new\nline\" \"q\\\"uote\" \"back\\\\slash\" )"
                         R"(\"\udcff\udcfe\" \"\udce2\udc82\" \")"
                         "\xc3\xa9t\xc3\xa9"
                         R"(\"")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("in_keyword":"in\t\udcff","out_keyword":"out\"\\","joblog":"j\udce9\t.log")"),
              std::string::npos)
        << r.out;
    rapidjson::Document d;
    ASSERT_NO_FATAL_FAILURE(parse(r, d));
    EXPECT_EQ(d["done"].GetInt64(), 2);
    EXPECT_EQ(d["records"].Size(), 2U);
    EXPECT_EQ(d["records"][1]["attempts"].GetUint(), 1U);

    // Python's json with surrogateescape gives the bytes back.
    if (std::system("python3 -c '' 2> /dev/null") != 0) return;
    std::ofstream(path("report.json"), std::ios::binary) << r.out;
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "for s in [d['batch']['command'], d['batch']['in_keyword'], d['batch']['out_keyword'], "
        "d['batch']['joblog'], d['logs'][0]]:\n"
        "    sys.stdout.buffer.write(s.encode('utf-8', 'surrogateescape') + b'\\0')\n";
    std::ofstream(path("read.py"), std::ios::binary) << script;
    const std::string line = "python3 " + shell_quote(path("read.py")) + " " +
                             shell_quote(path("report.json")) + " > " + shell_quote(path("read"));
    ASSERT_EQ(std::system(line.c_str()), 0);
    EXPECT_EQ(read_file(path("read")), command + '\0' + in + '\0' + "out\"\\" + '\0' + log + '\0' +
                                           log + '\0');
}

TEST_F(Pallix, JsonIsRefusedWithoutTheReportAndAfterTheOperands) {
    write_text(path("jobs.log"), std::string(header) + record("cvt", 1, 1800000000, 0, 0));
    const Args line = {"--joblog", "jobs.log", "cvt", "img", "out", "1", "3"};
    const struct {
        Args args;
        std::string message;
    } refused[] = {
        {Args{"--json"} + line,
         "pallix: --json needs --report: the document is the report\n"
         "Try 'pallix --help' for more information.\n"},
        {Args{"--json", "--html", "page.html"} + line,
         "pallix: --html needs --report: the page is of the report\n"
         "Try 'pallix --help' for more information.\n"},
        {Args{"--report"} + line + Args{"--json"},
         "pallix: '--json' after the operands is not read as an option; options go before the "
         "command: pallix --report --joblog jobs.log --json cvt img out 1 3\n"},
        // The batch's own log unreadable: refused as the text report is.
        {{"--report", "--json", "--joblog", ".", "cvt", "img", "out", "1", "3"},
         on_windows() ? "" : "pallix: cannot read .: Is a directory\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        const Result r = run(c.args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message);
        }
    }
    EXPECT_FALSE(exists(path("page.html")));
    // With --html, the page is written beside the document.
    const Result r = run(Args{"--report", "--json", "--html", "page.html"} + line);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: the report's page is page.html\n");
    rapidjson::Document d;
    ASSERT_NO_FATAL_FAILURE(parse(r, d));
    EXPECT_EQ(d["done"].GetInt64(), 1);
    EXPECT_EQ(read_file(path("page.html")).rfind("<!DOCTYPE html>\n", 0), 0U);
}

}  // namespace
