// The job log's lock as the job log and the report use it, over a log held
// in memory whose lock the test decides: what is opened, locked, read and
// written, in which order, and what is said.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "files.h"
#include "frameset.h"
#include "joblog.h"
#include "report.h"

namespace {

using pallix::LogLock;

const std::string header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
const std::string record1 = "1\t:\t1797921245.337\t     0.005\t0\t0\t0\t0\tcvt img001 out001\n";

// Logs in memory. Every call is noted in `events`, in order.
class Logs final : public pallix::LogFiles, public pallix::OutputFiles {
public:
    std::map<std::string, std::string> text;  // the files there are
    std::map<std::string, bool> held;         // by another batch
    LogLock lock = LogLock::taken;            // what lock() comes to
    std::string lock_error;
    std::string open_error;                   // open_append fails with this when not empty
    std::string read_error;                   // read_file fails with this when not empty
    std::vector<std::string> events;

    bool read_file(const std::string& path, std::string& out, bool& exists,
                   std::string& error) override {
        events.push_back("read " + path);
        if (!read_error.empty()) {
            error = read_error;
            return false;
        }
        const auto it = text.find(path);
        exists = it != text.end();
        out = exists ? it->second : std::string();
        return true;
    }
    std::unique_ptr<pallix::AppendFile> open_append(const std::string& path, bool& made,
                                                    std::string& error) override {
        events.push_back("open " + path);
        if (!open_error.empty()) {
            error = open_error;
            return nullptr;
        }
        made = text.count(path) == 0;
        text[path];
        return std::make_unique<Appender>(*this, path);
    }
    bool in_use(const std::string& path) override {
        events.push_back("in use? " + path);
        return held[path];
    }
    bool names_in(const std::string&, std::vector<std::string>& names, std::string&) override {
        names.clear();
        for (const auto& file : text) names.push_back(file.first);
        return true;
    }
    pallix::OutputState output_state(const std::string&) override { return pallix::OutputState(); }
    bool make_parents(const std::string&, std::string&) override { return true; }
    bool exists(const std::string&) override { return false; }
    bool remove(const std::string&, std::string&) override { return true; }
    bool rename(const std::string&, const std::string&, std::string&) override { return true; }

private:
    class Appender final : public pallix::AppendFile {
    public:
        Appender(Logs& logs, std::string path) : logs_(logs), path_(std::move(path)) {}
        bool append(const std::string& data, std::string&) override {
            logs_.events.push_back("append " + std::to_string(data.size()));
            logs_.text[path_] += data;
            return true;
        }
        LogLock lock(std::string& error) override {
            logs_.events.push_back("lock");
            error = logs_.lock_error;
            return logs_.lock;
        }

    private:
        Logs& logs_;
        std::string path_;
    };
};

std::string appended(const std::string& data) { return "append " + std::to_string(data.size()); }

TEST(JobLogLock, ABatchLocksItsLogBeforeItReadsIt) {
    const struct {
        const char* name;
        bool exists;        // jobs.log is there, with a header and one record
        bool write;         // a batch, not a dry run
        LogLock lock;
        bool held;          // what in_use says
        bool opened;        // JobLog::open gives a log
        std::string why;    // else why not
        std::vector<std::string> events;
        std::vector<std::string> warnings;
        bool existed;
    } cases[] = {
        {"a new log", false, true, LogLock::taken, false, true, "",
         {"open jobs.log", "lock", "read jobs.log", appended(header)}, {}, false},
        {"a log with records", true, true, LogLock::taken, false, true, "",
         {"open jobs.log", "lock", "read jobs.log"}, {}, true},
        {"held by another batch", true, true, LogLock::in_use, true, false,
         "jobs.log is in use: a batch is running on it", {"open jobs.log", "lock"}, {}, false},
        {"a new log another batch holds", false, true, LogLock::in_use, true, false,
         "jobs.log is in use: a batch is running on it", {"open jobs.log", "lock"}, {}, false},
        {"a file system without locks", false, true, LogLock::failed, false, true, "",
         {"open jobs.log", "lock", "read jobs.log", appended(header)},
         {"cannot lock jobs.log: No locks available; another batch could run on it at the same time"},
         false},
        {"a dry run", true, false, LogLock::taken, false, true, "",
         {"read jobs.log", "in use? jobs.log"}, {}, true},
        {"a dry run while a batch runs", true, false, LogLock::in_use, true, true, "",
         {"read jobs.log", "in use? jobs.log"}, {"jobs.log: a batch is still running on it"}, true},
        {"a dry run of a new log", false, false, LogLock::taken, false, true, "",
         {"read jobs.log"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logs logs;
        if (c.exists) logs.text["jobs.log"] = header + record1;
        logs.lock = c.lock;
        logs.lock_error = c.lock == LogLock::failed ? "No locks available" : "";
        logs.held["jobs.log"] = c.held;
        const std::string before = c.exists ? header + record1 : "";
        std::string why;
        const auto log = pallix::JobLog::open(logs, "jobs.log", pallix::Resume::failed, c.write, why);
        EXPECT_EQ(log != nullptr, c.opened);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(logs.events, c.events);
        if (log) {
            EXPECT_EQ(log->warnings(), c.warnings);
            EXPECT_EQ(log->existed(), c.existed);
            EXPECT_EQ(log->done(1, "cvt img001 out001"), c.exists);
        } else {
            EXPECT_EQ(logs.text["jobs.log"], before) << "nothing written";
        }
    }
}

// A log that cannot be opened for appending is named as a read names it
// when it cannot be read either (a directory, a device), else as a write.
TEST(JobLogLock, ALogThatCannotBeOpenedIsNamedAsTheReadOrTheWriteFinds) {
    const struct {
        const char* open_error;
        const char* read_error;
        std::string why;
    } cases[] = {
        {"Is a directory", "Is a directory", "cannot read jobs.log: Is a directory"},
        {"No such device or address", "Not a regular file", "cannot read jobs.log: Not a regular file"},
        {"No such file or directory", "", "cannot write jobs.log: No such file or directory"},
        {"Permission denied", "", "cannot write jobs.log: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open_error);
        Logs logs;
        logs.open_error = c.open_error;
        logs.read_error = c.read_error;
        std::string why;
        EXPECT_FALSE(pallix::JobLog::open(logs, "jobs.log", pallix::Resume::none, true, why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(logs.events, (std::vector<std::string>{"open jobs.log", "read jobs.log"}));
    }
}

// The report reads every log without its lock and names those a batch
// holds, among its other warnings, in the order the logs are read.
TEST(JobLogLock, TheReportNamesTheLogsABatchIsRunningOn) {
    const struct {
        const char* name;
        std::map<std::string, bool> held;
        std::vector<std::string> warnings;
    } cases[] = {
        {"none", {}, {"jobs.log.1-of-2: line 2 is not a job log record; skipped"}},
        {"the log", {{"jobs.log", true}},
         {"jobs.log: a batch is still running on it",
          "jobs.log.1-of-2: line 2 is not a job log record; skipped"}},
        {"a part's log", {{"jobs.log.1-of-2", true}},
         {"jobs.log.1-of-2: a batch is still running on it",
          "jobs.log.1-of-2: line 2 is not a job log record; skipped"}},
        {"every log", {{"jobs.log", true}, {"jobs.log.0-of-2", true}, {"jobs.log.1-of-2", true}},
         {"jobs.log: a batch is still running on it", "jobs.log.0-of-2: a batch is still running on it",
          "jobs.log.1-of-2: a batch is still running on it",
          "jobs.log.1-of-2: line 2 is not a job log record; skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pallix::Batch batch;
        batch.command = "cvt";
        batch.in_key = "img";
        batch.out_key = "out";
        batch.joblog = "jobs.log";
        std::string why;
        ASSERT_TRUE(pallix::FrameSet::parse("1-2", batch.frames, why)) << why;
        Logs logs;
        logs.text["jobs.log"] = header + record1;
        logs.text["jobs.log.0-of-2"] = header;
        logs.text["jobs.log.1-of-2"] = header + "not a record\n";
        logs.held = c.held;
        const pallix::Report report = pallix::make_report(batch, logs, logs);
        EXPECT_EQ(report.refused, "");
        EXPECT_EQ(report.logs, (std::vector<std::string>{"jobs.log", "jobs.log.0-of-2", "jobs.log.1-of-2"}));
        EXPECT_EQ(report.warnings, c.warnings);
        EXPECT_EQ(report.done, 1);
        for (const std::string& event : logs.events) {
            EXPECT_EQ(event.rfind("open", 0), std::string::npos) << "the report opens nothing to write";
        }
    }
}

}  // namespace
