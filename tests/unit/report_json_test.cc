// Tables of cases for --report --json: how any bytes become a JSON string,
// the document handed over in pieces (and no more of it once a piece
// cannot be), its whole frame lists and its records in set order, read
// back with RapidJSON's parser.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frameset.h"
#include "joblog.h"
#include "memory_files.h"
#include "report_batch.h"
#include "report.h"
#include "report_json.h"

namespace {

using pallix::Batch;
using pallix::FrameSet;

const std::string header =
    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

std::string cvt(int frame) {
    char names[64];
    std::snprintf(names, sizeof names, "cvt img%03d out%03d", frame, frame);
    return names;
}

std::string line(int frame, double start, long exitval) {
    pallix::JobRecord r;
    r.frame = frame;
    r.start_epoch = start;
    r.runtime = 0.5;
    r.exitval = exitval;
    r.command = cvt(frame);
    return pallix::format_record(r);
}

using pallix_test::batch_of;

// The document, whole.
std::string document(const pallix::Report& report, const Batch& batch) {
    std::string json;
    EXPECT_TRUE(pallix::report_json(report, batch, [&json](const std::string& piece) {
        json += piece;
        return true;
    }));
    return json;
}

// The frames a frame list reads back as, in its order.
std::vector<std::int32_t> read_back(const std::string& list) {
    FrameSet set;
    std::string why;
    EXPECT_TRUE(FrameSet::parse(list, set, why)) << list << ": " << why;
    std::vector<std::int32_t> frames;
    pallix::FrameCursor cursor(set);
    for (std::int32_t f = 0; cursor.next(f);) frames.push_back(f);
    return frames;
}

TEST(ReportJson, AStringIsUtf8WithEachOtherByteAsTheLoneSurrogateOfItsValue) {
    const struct {
        std::string bytes;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"tab\there\nnew \"quoted\" back\\slash", R"("tab\there\nnew \"quoted\" back\\slash")"},
        {std::string("nul\0one\x01", 8), R"("nul\u0000one\u0001")"},
        {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\x9e", "\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\x9e\""},  // as is
        {"\xff", R"("\udcff")"},
        {"a\xff\xfe" "b", R"("a\udcff\udcfeb")"},
        // A sequence cut short, at the end or before another character.
        {"\xe2\x82", R"("\udce2\udc82")"},
        {"\xe2\x82\"", R"("\udce2\udc82\"")"},
        // A lone continuation byte, an overlong form, a surrogate, past U+10FFFF.
        {"\x80", R"("\udc80")"},
        {"\xc0\xaf", R"("\udcc0\udcaf")"},
        {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},
        {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        // Latin-1 text: each byte on its own.
        {"caf\xe9\t\"", R"("caf\udce9\t\"")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(pallix::json_string(c.bytes), c.json);
        // Valid JSON, and valid UTF-8 whatever the bytes were.
        rapidjson::Document d;
        d.Parse<rapidjson::kParseValidateEncodingFlag>(c.json.c_str());
        ASSERT_FALSE(d.HasParseError());
        EXPECT_TRUE(d.IsString());
    }
}

TEST(ReportJson, TheDocumentGoesOutInPiecesAndNoMoreOnceOneCannot) {
    const Batch batch = batch_of("1-20000");
    pallix_test::MemoryFiles files;
    std::string log = header;
    for (int f = 1; f <= 20000; ++f) log += line(f, 1800000000 + f, f % 1000 == 0 ? 2 : 0);
    files.texts["jobs.log"] = log;
    const pallix::Report report = pallix::make_report(batch, files, files);

    std::vector<std::string> pieces;
    EXPECT_TRUE(pallix::report_json(report, batch, [&pieces](const std::string& piece) {
        pieces.push_back(piece);
        return true;
    }));
    ASSERT_GT(pieces.size(), 2U);
    std::string whole;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Every piece but the last one full.
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(pieces[i].size(), pallix::report_json_piece);
        }
        whole += pieces[i];
    }
    EXPECT_EQ(whole.back(), '\n');
    rapidjson::Document d;
    d.Parse(whole.c_str());
    ASSERT_FALSE(d.HasParseError()) << d.GetErrorOffset();
    EXPECT_EQ(d["records"].Size(), 20000U);
    EXPECT_EQ(d["failed"].GetInt64(), 20);

    int calls = 0;
    EXPECT_FALSE(pallix::report_json(report, batch, [&calls](const std::string&) {
        ++calls;
        return calls < 2;
    }));
    EXPECT_EQ(calls, 2);
}

TEST(ReportJson, ListsAreWholeAndTheRecordsFollowTheSet) {
    // Down from 400: frames that are multiples of 7 or 11 failed, those
    // of 13 are not run (no record), the rest done.
    const Batch batch = batch_of("400-1");
    pallix_test::MemoryFiles files;
    std::string log = header;
    std::vector<std::int32_t> failed;
    std::vector<std::int32_t> done;
    std::vector<std::int32_t> not_run;
    std::vector<std::int32_t> recorded;
    for (int f = 400; f >= 1; --f) {
        if (f % 13 == 0) {
            not_run.push_back(f);
            continue;
        }
        const bool fails = f % 7 == 0 || f % 11 == 0;
        (fails ? failed : done).push_back(f);
        recorded.push_back(f);
    }
    // In the log in frame order, some twice.
    for (int f = 1; f <= 400; ++f) {
        if (f % 13 == 0) continue;
        if (f % 5 == 0) log += line(f, 1700000000, 9);
        log += line(f, 1800000000 + f, f % 7 == 0 || f % 11 == 0 ? 3 : 0);
    }
    files.texts["jobs.log"] = log;
    const pallix::Report report = pallix::make_report(batch, files, files);
    // The text cuts the list of the failed short; the document does not.
    const std::string text = pallix::report_text(report);
    EXPECT_NE(text.find(" more (exit 3)\n"), std::string::npos) << text;

    const std::string json = document(report, batch);
    rapidjson::Document d;
    d.Parse(json.c_str());
    ASSERT_FALSE(d.HasParseError());
    const auto& lists = d["lists"];
    EXPECT_EQ(read_back(lists["done"].GetString()), done);
    EXPECT_EQ(read_back(lists["not_run"].GetString()), not_run);
    EXPECT_EQ(std::string(lists["skipped"].GetString()), "");
    ASSERT_EQ(lists["failed"].Size(), 1U);
    const auto& group = lists["failed"][0];
    EXPECT_EQ(std::string(group["status"].GetString()), "exit 3");
    EXPECT_EQ(group["exitval"].GetInt64(), 3);
    EXPECT_EQ(group["count"].GetInt64(), static_cast<std::int64_t>(failed.size()));
    EXPECT_EQ(read_back(group["frames"].GetString()), failed);

    const auto& records = d["records"];
    ASSERT_EQ(records.Size(), recorded.size());
    for (rapidjson::SizeType i = 0; i < records.Size(); ++i) {
        const auto& r = records[i];
        const std::int32_t f = recorded[i];
        SCOPED_TRACE(f);
        EXPECT_EQ(r["frame"].GetInt(), f);
        const bool fails = f % 7 == 0 || f % 11 == 0;
        EXPECT_EQ(std::string(r["state"].GetString()), fails ? "failed" : "done");
        EXPECT_EQ(r["exitval"].GetInt64(), fails ? 3 : 0);
        EXPECT_EQ(r["attempts"].GetUint(), f % 5 == 0 ? 2U : 1U);
        EXPECT_EQ(r["start"].GetDouble(), 1800000000.0 + f);
        EXPECT_EQ(r["runtime"].GetDouble(), 0.5);
        EXPECT_EQ(r["log"].GetUint(), 0U);
        EXPECT_TRUE(r["this_command_line"].GetBool());
    }
}

}  // namespace
