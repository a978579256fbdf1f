// --report --json: the report through RapidJSON's streaming writer, into a
// buffer handed over whenever it fills. Only the frame lists are held
// whole before they are written; the records go out as the set is walked.
#include "report_json.h"

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "framelist.h"

namespace pallix {

namespace {

// The output stream RapidJSON writes into: a buffer handed over in pieces.
// Once a piece could not be handed over, the rest is dropped.
class PieceStream {
public:
    using Ch = char;

    explicit PieceStream(const std::function<bool(const std::string&)>& write) : write_(write) {
        piece_.reserve(report_json_piece);
    }

    void Put(char c) {
        piece_ += c;
        if (piece_.size() >= report_json_piece) hand_over();
    }

    // RapidJSON's, at the end of the document: the newline after it goes
    // out with the last piece (hand_over).
    void Flush() {}

    void hand_over() {
        if (!failed_ && !piece_.empty() && !write_(piece_)) failed_ = true;
        piece_.clear();
    }

    bool failed() const { return failed_; }

private:
    const std::function<bool(const std::string&)>& write_;
    std::string piece_;
    bool failed_ = false;
};

using JsonWriter = rapidjson::Writer<PieceStream>;

// Bytes as RapidJSON's decoder reads them, a NUL past their end (which no
// sequence takes for one of its bytes).
struct Bytes {
    using Ch = char;
    const char* at;
    const char* end;
    Ch Peek() const { return at < end ? *at : '\0'; }
    Ch Take() { return at < end ? *at++ : '\0'; }
};

// The length of the valid UTF-8 sequence that starts at `at`, 0 when none
// does.
std::size_t sequence_at(const char* at, const char* end) {
    Bytes in{at, end};
    unsigned code_point = 0;
    if (!rapidjson::UTF8<>::Decode(in, &code_point)) return 0;
    return static_cast<std::size_t>(in.at - at);
}

bool is_utf8(const std::string& bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const std::size_t n = sequence_at(at, end);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// Valid UTF-8 as the inside of a JSON string, escaped by RapidJSON.
std::string escaped(const char* text, std::size_t length) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text, static_cast<rapidjson::SizeType>(length));
    return std::string(buffer.GetString() + 1, buffer.GetSize() - 2);  // without the quotes
}

// Bytes that are not all UTF-8 as a JSON string: the valid stretches
// escaped by RapidJSON, every other byte as \udcXX.
std::string surrogate_escaped(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string json = "\"";
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const char* valid = at;
        for (std::size_t n = 0; valid < end && (n = sequence_at(valid, end)) > 0;) valid += n;
        json += escaped(at, static_cast<std::size_t>(valid - at));
        if (valid == end) break;
        const auto byte = static_cast<unsigned char>(*valid);
        json += "\\udc";
        json += hex[byte >> 4];
        json += hex[byte & 15];
        at = valid + 1;
    }
    return json + "\"";
}

void text(JsonWriter& json, const std::string& bytes) {
    if (is_utf8(bytes)) {
        json.String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()));
        return;
    }
    const std::string value = surrogate_escaped(bytes);
    json.RawValue(value.data(), value.size(), rapidjson::kStringType);
}

// A time or a runtime; the logs give only finite ones, and anything else
// would be null.
void seconds(JsonWriter& json, double value) {
    if (std::isfinite(value)) {
        json.Double(value);
    } else {
        json.Null();
    }
}

const char* state_name(FrameState state) {
    switch (state) {
    case FrameState::done: return "done";
    case FrameState::failed: return "failed";
    case FrameState::not_run: return "not_run";
    case FrameState::skipped: return "skipped";
    }
    return "not_run";
}

// The frames of one state, in set order: the text report's list when that
// one is whole (FrameList, cut past its limit, and the shortest), else the
// whole list CompactFrameList writes (FrameList without a limit would copy
// the whole text for every frame).
struct WholeList {
    FrameList shown;
    CompactFrameList whole;

    void add(std::int32_t frame) {
        shown.add(frame);
        whole.add(frame);
    }
    void add_stretch(std::int32_t first, std::int32_t last, std::int32_t step) {
        shown.add_stretch(first, last, step);
        whole.add_stretch(first, last, step);
    }
    std::string text() const { return shown.cut() ? whole.text() : shown.text(); }
};

using WholeLists = StateLists<WholeList>;

WholeLists whole_lists(const Report& report) {
    WholeLists lists{WholeList()};
    gather_lists(report, lists);
    return lists;
}

void write_lists(JsonWriter& json, const Report& report) {
    const WholeLists lists = whole_lists(report);
    json.Key("lists");
    json.StartObject();
    json.Key("done");
    text(json, lists.done.text());
    json.Key("failed");
    json.StartArray();
    for (const auto& [status, frames] : lists.failed) {
        json.StartObject();
        json.Key("status");
        text(json, failure_of(status));
        json.Key("exitval");
        json.Int64(status.first);
        json.Key("signal");
        json.Int(status.second);
        json.Key("count");
        json.Int64(frames.shown.count());
        json.Key("frames");
        text(json, frames.text());
        json.EndObject();
    }
    json.EndArray();
    json.Key("not_run");
    text(json, lists.not_run.text());
    json.Key("skipped");
    text(json, lists.skipped.text());
    const std::pair<const char*, const WholeList*> lost[] = {{"missing", &lists.missing},
                                                             {"truncated", &lists.truncated},
                                                             {"changed", &lists.changed},
                                                             {"outliers", &lists.outliers}};
    for (const auto& [name, frames] : lost) {
        json.Key(name);
        text(json, frames->text());
    }
    json.EndObject();
}

const char* change_name(OutputChange change) {
    switch (change) {
    case OutputChange::same: return "same";
    case OutputChange::missing: return "missing";
    case OutputChange::truncated: return "truncated";
    case OutputChange::changed: return "changed";
    case OutputChange::unknown: break;
    }
    return "unknown";
}

// What the side file of outputs records of the frame, and what its output
// is now: one element per output (a frame has one), none without a side
// file's record.
void write_outputs(JsonWriter& json, const Report& report, std::int32_t frame) {
    json.Key("outputs");
    json.StartArray();
    const auto found = report.outputs.find(frame);
    if (found != report.outputs.end()) {
        const FrameOutputs& outputs = found->second;
        const OutputRecord& recorded = outputs.recorded;
        json.StartObject();
        json.Key("name");
        text(json, recorded.name);
        json.Key("size");
        if (recorded.fingerprinted) {
            json.Uint64(recorded.size);
        } else {
            json.Null();
        }
        json.Key("modified_ns");
        if (recorded.fingerprinted) {
            json.Int64(recorded.modified);
        } else {
            json.Null();
        }
        json.Key("xxh3_128");
        if (recorded.fingerprinted) {
            json.String(content_hash_text(recorded.hash).c_str());
        } else {
            json.Null();
        }
        json.Key("check");
        text(json, recorded.check);
        json.Key("now");
        json.String(recorded.done ? change_name(outputs.change) : "unknown");
        json.Key("outlier");
        json.Bool(outputs.outlier);
        json.Key("stderr");
        text(json, recorded.note);
        json.EndObject();
    }
    json.EndArray();
}

void write_runtimes(JsonWriter& json, const Report& report) {
    const RuntimeFigures figures = runtime_figures(report);
    json.Key("runtimes");
    json.StartObject();
    json.Key("ran");
    json.Uint64(figures.ran);
    const std::pair<const char*, double> each[] = {
        {"min", figures.min}, {"median", figures.median}, {"p95", figures.p95}, {"max", figures.max}};
    for (const auto& [name, value] : each) {
        json.Key(name);
        if (figures.ran == 0) {
            json.Null();
        } else {
            seconds(json, value);
        }
    }
    json.EndObject();
    json.Key("slowest");
    json.StartArray();
    for (const ReportRecord& r : slowest_frames(report, 5)) {
        json.StartObject();
        json.Key("frame");
        json.Int(r.frame);
        json.Key("runtime");
        seconds(json, r.runtime);
        json.EndObject();
    }
    json.EndArray();
}

void write_strings(JsonWriter& json, const char* name, const std::vector<std::string>& strings) {
    json.Key(name);
    json.StartArray();
    for (const std::string& s : strings) text(json, s);
    json.EndArray();
}

// One element of "records": the frame, its state, its deciding record (its
// status, start, runtime, log and whether this batch's command line made
// it), that record's run's slot and the frame's attempts. A field added
// here is in every record.
void write_frame_record(JsonWriter& json, const Report& report, const FrameRecord& kept,
                        FrameState state) {
    const ReportRecord r = report.record(kept);
    json.StartObject();
    json.Key("frame");
    json.Int(r.frame);
    json.Key("state");
    json.String(state_name(state));
    json.Key("exitval");
    json.Int64(r.exitval);
    json.Key("signal");
    json.Int(r.signal);
    json.Key("start");
    seconds(json, r.start_epoch);
    json.Key("runtime");
    seconds(json, r.runtime);
    json.Key("attempts");
    json.Uint(r.attempts);
    json.Key("slot");
    json.Int(report.runs[kept.run].slot);
    json.Key("log");
    json.Uint64(r.log);
    json.Key("this_command_line");
    json.Bool(r.this_line);
    write_outputs(json, report, r.frame);
    json.EndObject();
}

}  // namespace

std::string json_string(const std::string& bytes) {
    if (!is_utf8(bytes)) return surrogate_escaped(bytes);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool report_json(const Report& report, const Batch& batch,
                 const std::function<bool(const std::string& piece)>& write) {
    PieceStream out(write);
    JsonWriter json(out);
    json.StartObject();
    json.Key("version");
    json.Int(report_json_version);

    json.Key("batch");
    json.StartObject();
    const std::pair<const char*, const std::string*> batch_strings[] = {
        {"command", &batch.command},  {"in_keyword", &batch.in_key},
        {"out_keyword", &batch.out_key}, {"joblog", &batch.joblog},
        {"resume_line", &batch.resume_line}, {"in_template", &batch.in_template.text()},
        {"out_template", &batch.out_template.text()}};
    for (const auto& [name, value] : batch_strings) {
        json.Key(name);
        text(json, *value);
    }
    json.EndObject();

    const std::pair<const char*, std::int64_t> counts[] = {
        {"frames", report.frames},   {"done", report.done},
        {"failed", report.failed},   {"not_run", report.not_run},
        {"skipped", report.skipped}, {"by_another_command", report.by_another_command},
        {"missing", report.missing}, {"truncated", report.truncated},
        {"changed", report.changed}, {"outliers", report.outliers}};
    for (const auto& [name, count] : counts) {
        json.Key(name);
        json.Int64(count);
    }
    json.Key("verified");
    json.Bool(report.verify);
    write_lists(json, report);
    write_runtimes(json, report);
    json.Key("command_time");
    seconds(json, report.command_time);
    json.Key("runs");
    json.Uint64(report.runs.size());
    write_strings(json, "logs", report.logs);
    write_strings(json, "warnings", report.warnings);
    // The logs whose task the array engine restarted.
    json.Key("restarted");
    json.StartArray();
    for (const Report::Restarted& r : report.restarted) {
        json.StartObject();
        json.Key("log");
        text(json, report.logs[r.log]);
        json.Key("part");
        if (r.part) {
            json.StartObject();
            json.Key("index");
            json.Int64(r.shard.index);
            json.Key("count");
            json.Int64(r.shard.count);
            json.EndObject();
        } else {
            json.Null();
        }
        json.Key("restarts");
        json.Int64(r.restarts.count);
        json.Key("counted");
        json.Bool(r.restarts.counted);
        json.EndObject();
    }
    json.EndArray();

    json.Key("records");
    json.StartArray();
    report.walk([&](const FrameItem&, FrameState state, const FrameRecord* kept) {
        if (kept != nullptr) write_frame_record(json, report, *kept, state);
        return !out.failed();
    });
    json.EndArray();
    json.EndObject();
    out.Put('\n');
    out.hand_over();
    return !out.failed();
}

}  // namespace pallix
