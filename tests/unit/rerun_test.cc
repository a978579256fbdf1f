// Reruns the engine's way: what Slurm's scontrol show job and Grid Engine's
// qstat -j tell of a task's submission, the part's side file that keeps
// it, and the resubmission lines --report builds from it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "joblog.h"
#include "memory_files.h"
#include "report_batch.h"
#include "rerun.h"
#include "submission.h"
#include "submissions.h"

namespace {

using pallix::EngineTask;
using pallix::Submission;
using Words = std::vector<std::string>;
using Vars = std::map<std::string, std::string>;

pallix::Environment environment_of(const Vars& vars) {
    return [&vars](const char* name) -> const char* {
        const auto found = vars.find(name);
        return found == vars.end() ? nullptr : found->second.c_str();
    };
}

// What scontrol show job says of a task of --array=3,7 (Slurm 22.05), its
// script given three arguments: "a b", "c'd" and "e".
std::string show_job(const std::string& command, const std::string& workdir,
                     const std::string& cpus = "1") {
    return "JobId=2 ArrayJobId=1 ArrayTaskId=3 JobName=s.sh\n"
           "   UserId=root(0) GroupId=root(0) MCS_label=N/A\n"
           "   NumNodes=1 NumCPUs=1 NumTasks=1 CPUs/Task=" + cpus + " ReqB:S:C:T=0:0:*:*\n"
           "   Command=" + command + "\n"
           "   WorkDir=" + workdir + "\n"
           "   StdOut=/work/frames/o-1_3.out\n"
           "   Power=\n";
}

// What qstat -j says of a task of -t 2-6:2 (Son of Grid Engine 8.1.9).
std::string qstat_j(const std::string& script, const std::string& args, const std::string& cwd,
                    const std::string& env_list) {
    std::string text =
        "==============================================================\n"
        "job_number:                 1\n"
        "sge_o_workdir:              /work/frames\n"
        "sge_o_host:                 localhost\n";
    if (!cwd.empty()) text += "cwd:                        " + cwd + "\n";
    text += "merge:                      y\n"
            "env_list:                   " + env_list + "\n";
    if (!args.empty()) text += "job_args:                   " + args + "\n";
    text += "script_file:                " + script + "\n"
            "job-array tasks:            2-6:2\n";
    return text;
}

TEST(ReadSubmission, TakesTheScriptItsArgumentsAndTheOptionsToRepeat) {
    const Words own = {"--shard", "auto", "--joblog", "pallix.joblog", "a b", "c'd", "e"};
    const Vars slurm_vars = {{"SLURM_SUBMIT_DIR", "/work/frames"}};
    const Vars sge_vars = {{"PALLIX", "/opt/bin/pallix,new"}};
    const struct {
        const char* what;
        const char* engine;
        std::string told;
        Vars vars;
        Words own;
        bool ok;
        std::string script;
        Words arguments;
        Words options;
        std::string directory;
    } cases[] = {
        {"Slurm: the arguments are pallix's last, whole", "Slurm",
         show_job("/work/frames/s.sh a b c'd e", "/work/frames"), slurm_vars, own, true, "s.sh",
         {"a b", "c'd", "e"}, {}, "/work/frames"},
        {"Slurm: a script outside the directory, run elsewhere, 4 CPUs a task", "Slurm",
         show_job("/opt/jobs/s.sh a b c'd e", "/scratch", "4"), slurm_vars, own, true,
         "/opt/jobs/s.sh", {"a b", "c'd", "e"}, {"--chdir=/scratch", "--cpus-per-task=4"},
         "/work/frames"},
        {"Slurm: a script given no arguments", "Slurm",
         show_job("/work/frames/s.sh", "/work/frames"), slurm_vars, own, true, "s.sh", {}, {},
         "/work/frames"},
        {"Slurm: arguments not pallix's last are split where Slurm joined them", "Slurm",
         show_job("/work/frames/s.sh x y", "/work/frames"), slurm_vars, own, true, "s.sh",
         {"x", "y"}, {}, "/work/frames"},
        {"Slurm: an argument that looks like a field is not one", "Slurm",
         show_job("/work/frames/s.sh x WorkDir=/elsewhere", "/work/frames"), slurm_vars,
         {"--shard", "auto", "x WorkDir=/elsewhere"}, true, "s.sh", {"x WorkDir=/elsewhere"}, {},
         "/work/frames"},
        {"Slurm: a job given on standard input names no script", "Slurm",
         show_job("(null)", "/work/frames"), slurm_vars, own, false, "", {}, {}, ""},
        {"Grid Engine: the arguments whole, the -v variables from the environment", "Grid Engine",
         qstat_j("s.sh", "a b,c'd,e", "/work/frames", "TERM=NONE,PALLIX=/opt/bin/pallix,new"),
         sge_vars, own, true, "s.sh", {"a b", "c'd", "e"}, {"-v", "PALLIX=/opt/bin/pallix,new"},
         "/work/frames"},
        {"Grid Engine: run in another directory, the script named whole", "Grid Engine",
         qstat_j("/work/frames/jobs/s.sh", "", "/scratch", "TERM=NONE"), {}, own, true,
         "jobs/s.sh", {}, {"-wd", "/scratch"}, "/work/frames"},
        {"Grid Engine: arguments not pallix's last are split at the commas", "Grid Engine",
         qstat_j("s.sh", "x,y", "", "TERM=NONE,PALLIX_ARRAY=1-4"), {}, own, true, "s.sh",
         {"x", "y"}, {}, "/work/frames"},
        {"Grid Engine: an argument that looks like a field is not one", "Grid Engine",
         qstat_j("s.sh", "a cwd: /elsewhere", "", "TERM=NONE"), {}, {"a cwd: /elsewhere"}, true,
         "s.sh", {"a cwd: /elsewhere"}, {}, "/work/frames"},
        {"Grid Engine: no script_file", "Grid Engine", "job_number: 1\n", {}, own, false, "", {},
         {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Submission submission;
        submission.task.engine = c.engine;
        std::string error;
        const bool ok =
            pallix::read_submission(c.told, c.own, environment_of(c.vars), submission, error);
        ASSERT_EQ(ok, c.ok) << error;
        if (!ok) {
            EXPECT_NE(error, "");
            continue;
        }
        EXPECT_EQ(submission.script, c.script);
        EXPECT_EQ(submission.arguments, c.arguments);
        EXPECT_EQ(submission.options, c.options);
        EXPECT_EQ(submission.directory, c.directory);
    }
}

TEST(SubmissionQuery, AsksSlurmAndGridEngineOfTheTasksOwnJob) {
    EngineTask task;
    task.engine = "Slurm";
    const Vars vars = {{"SLURM_JOB_ID", "42"}, {"JOB_ID", "7"}};
    EXPECT_EQ(pallix::submission_query(task, environment_of(vars)),
              (Words{"scontrol", "show", "job", "42"}));
    task.engine = "Grid Engine";
    EXPECT_EQ(pallix::submission_query(task, environment_of(vars)), (Words{"qstat", "-j", "7"}));
    task.engine = "AWS Batch";
    EXPECT_TRUE(pallix::submission_query(task, environment_of(vars)).empty());
    task.engine = "Slurm";
    EXPECT_TRUE(pallix::submission_query(task, environment_of({})).empty());
}

Submission slurm_submission(bool by_range, std::int64_t first, std::int64_t step) {
    Submission s;
    s.task.engine = "Slurm";
    s.task.task = first;
    s.task.first = first;
    s.task.step = step;
    s.task.by_range = by_range;
    s.directory = "/work/frames";
    s.script = "pallix.sbatch";
    s.options = {"--cpus-per-task=2"};
    s.arguments = {"-j", "2", "--frames", "1-40", "convert -resize 50%", "in dir/img", "it's"};
    return s;
}

TEST(RerunCommands, EachEnginesSubmitCommandNamingTheTasks) {
    const std::string script =
        " --cpus-per-task=2 pallix.sbatch -j 2 --frames 1-40 'convert -resize 50%' 'in dir/img' "
        "'it'\\''s'";
    Submission grid = slurm_submission(true, 1, 1);
    grid.task.engine = "Grid Engine";
    grid.options = {"-v", "PALLIX=/opt/my pallix"};
    grid.script = "pallix.sge";
    grid.arguments = {"--frames", "1-40"};
    Submission stepped_grid = grid;
    stepped_grid.task.first = 2;
    stepped_grid.task.step = 3;
    stepped_grid.task.by_range = false;
    Submission aws;
    aws.task.engine = "AWS Batch";
    aws.task.by_range = true;
    Submission unrecorded = slurm_submission(true, 0, 1);
    unrecorded.script.clear();
    const struct {
        const char* what;
        Submission submission;
        std::int64_t count;
        pallix::PartRuns parts;
        bool commands;
        Words lines;
    } cases[] = {
        {"Slurm, task ids as parts: a list", slurm_submission(false, 0, 1), 16, {{3, 3}, {7, 9}, {12, 12}},
         true, {"sbatch --array=3,7-9,12" + script}},
        {"Slurm, a stepped range: its tasks, and the range passed on",
         slurm_submission(true, 2, 3), 3, {{1, 2}}, true,
         {"sbatch --array=5,8 --export=ALL,PALLIX_ARRAY=2-8:3" + script}},
        {"Slurm, a range from 1", slurm_submission(true, 1, 1), 8, {{0, 0}}, true,
         {"sbatch --array=1 --export=ALL,PALLIX_ARRAY=1-8" + script}},
        {"Grid Engine: a qsub line for each run of tasks", grid, 8, {{1, 3}, {6, 6}}, true,
         {"qsub -t 2-4 -v PALLIX_ARRAY=1-8 -v 'PALLIX=/opt/my pallix' pallix.sge --frames 1-40",
          "qsub -t 7-7 -v PALLIX_ARRAY=1-8 -v 'PALLIX=/opt/my pallix' pallix.sge --frames 1-40"}},
        {"Grid Engine, by id on a stepped array", stepped_grid, 4, {{0, 1}, {3, 3}}, true,
         {"qsub -t 2-5:3 -v 'PALLIX=/opt/my pallix' pallix.sge --frames 1-40",
          "qsub -t 11-11 -v 'PALLIX=/opt/my pallix' pallix.sge --frames 1-40"}},
        {"another engine: the parts and tasks", aws, 4, {{1, 1}, {3, 3}}, false,
         {"the parts 1,3 of 4, AWS Batch's tasks 1,3 with PALLIX_ARRAY=0-3 (the submission is "
          "not recorded)"}},
        {"no script recorded", unrecorded, 4, {{2, 2}}, false,
         {"the parts 2 of 4, Slurm's tasks 2 with PALLIX_ARRAY=0-3 (the submission is not "
          "recorded)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pallix::Rerun rerun = pallix::rerun_commands(c.submission, c.count, c.parts);
        EXPECT_EQ(rerun.commands, c.commands);
        EXPECT_EQ(rerun.lines, c.lines);
    }
}

TEST(SubmissionsFile, KeepsEveryWordWholeAndPassesOverTornLines) {
    pallix::SubmissionRecord record;
    record.start = 1797921202.612;
    record.submission = slurm_submission(true, 2, 3);
    record.submission.task.task = 5;
    record.submission.arguments.push_back("tab\there\nline\\end\r");
    const std::string line = pallix::format_submission_record(record);
    EXPECT_EQ(line,
              "1797921202.612\tSlurm\t5\t2\t3\trange\t/work/frames\tpallix.sbatch\t1\t"
              "--cpus-per-task=2\t-j\t2\t--frames\t1-40\tconvert -resize 50%\tin dir/img\tit's\t"
              "tab\\there\\nline\\\\end\\r\n");
    const std::string header = pallix::submissions_header();
    const struct {
        const char* what;
        std::string text;
        std::size_t records;
        std::vector<std::size_t> skipped;
        bool refused;
    } cases[] = {
        {"empty", "", 0, {}, false},
        {"a header cut short", header.substr(0, 9), 0, {}, false},
        {"two records", header + line + line, 2, {}, false},
        {"a torn last line", header + line + line.substr(0, 30), 1, {}, false},
        {"a line cut short in its fields", header + "1797921202.612\tSlurm\t5\n" + line, 1, {},
         false},
        {"lines that are no records", header + "x\tSlurm\t5\t2\t3\trange\t/d\ts\t0\n" +
                                          "1.5\tSlurm\t5\t2\t0\trange\t/d\ts\t0\n" +
                                          "1.5\tSlurm\t5\t2\t1\tby\t/d\ts\t0\n" +
                                          "1.5\tSlurm\t5\t2\t1\tid\t/d\ts\t2\tx\n" +
                                          "1.5\tSlurm\t5\t2\t1\tid\t/d\ts\\q\t0\n" +
                                          "1.5\tSlurm\t5\t2\t4611686018427387904\tid\t/d\ts\t0\n" +
                                          line,
         1, {2, 3, 4, 5, 6, 7}, false},
        {"CRLF line ends", header.substr(0, header.size() - 1) + "\r\n" + line.substr(0, line.size() - 1) +
                               "\r\n",
         1, {}, false},
        {"not a side file", "Seq\tHost\n", 0, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pallix::SubmissionRecord> records;
        std::vector<std::size_t> skipped;
        const std::string refused = pallix::read_submissions(c.text, records, skipped);
        EXPECT_EQ(!refused.empty(), c.refused) << refused;
        EXPECT_EQ(records.size(), c.records);
        EXPECT_EQ(skipped, c.skipped);
    }
    // What is read back is what was written, every word whole.
    std::vector<pallix::SubmissionRecord> records;
    std::vector<std::size_t> skipped;
    ASSERT_EQ(pallix::read_submissions(header + line, records, skipped), "");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(pallix::format_submission_record(records[0]), line);
    EXPECT_EQ(records[0].submission.arguments.back(), "tab\there\nline\\end\r");
    EXPECT_EQ(records[0].submission.options, Words{"--cpus-per-task=2"});
}

TEST(SubmissionsFile, AppendsAfterTheHeaderAndClosesATornLine) {
    pallix_test::MemoryFiles files;
    pallix::SubmissionRecord record;
    record.start = 10.5;
    record.submission = slurm_submission(false, 0, 1);
    const std::string line = pallix::format_submission_record(record);
    std::vector<std::string> warnings;
    std::string why;
    ASSERT_TRUE(pallix::append_submission(files, "jobs.log.0-of-4.engine", record, warnings, why))
        << why;
    files.texts["jobs.log.0-of-4.engine"] += "10.5\tSlu";  // a write cut short
    ASSERT_TRUE(pallix::append_submission(files, "jobs.log.0-of-4.engine", record, warnings, why))
        << why;
    EXPECT_EQ(files.texts["jobs.log.0-of-4.engine"],
              pallix::submissions_header() + line + "10.5\tSlu\n" + line);
    EXPECT_TRUE(warnings.empty());
    files.texts["other.engine"] = "Seq\tHost\n";
    EXPECT_FALSE(pallix::append_submission(files, "other.engine", record, warnings, why));
    EXPECT_EQ(why, "other.engine is not a part's submission file (its first line is not its header)");
}

// A part's log: the frames given, done but for `failed`.
std::string part_log(std::initializer_list<int> frames, int failed = 0) {
    std::string text = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
    for (const int frame : frames) {
        pallix::JobRecord r;
        r.frame = frame;
        r.start_epoch = 100 + frame;
        r.runtime = 1;
        r.exitval = frame == failed ? 2 : 0;
        char names[32];
        std::snprintf(names, sizeof names, "cvt img%03d out%03d", frame, frame);
        r.command = names;
        text += pallix::format_record(r);
    }
    return text;
}

TEST(RerunText, NamesThePartsWithFramesNotDoneFromTheLatestRecord) {
    pallix_test::MemoryFiles files;
    const pallix::Batch batch = pallix_test::batch_of("1-8");
    files.texts["jobs.log.0-of-4"] = part_log({1, 2});
    files.texts["jobs.log.1-of-4"] = part_log({3, 4}, 4);
    pallix::SubmissionRecord record;
    record.start = 200;
    record.submission = slurm_submission(false, 0, 1);
    record.submission.options.clear();
    record.submission.arguments = {"--frames", "1-8", "cvt", "img", "out"};
    files.texts["jobs.log.1-of-4.engine"] =
        pallix::submissions_header() + pallix::format_submission_record(record);
    // An older record, and one of another directory, do not decide.
    record.start = 150;
    record.submission.directory = "/elsewhere";
    files.texts["jobs.log.0-of-4.engine"] =
        pallix::submissions_header() + pallix::format_submission_record(record);
    pallix::Report report = pallix::make_report(batch, files, files);
    ASSERT_EQ(report.done, 3);
    EXPECT_EQ(pallix::parts_not_done(report, 4), (pallix::PartRuns{{1, 3}}));
    // 8 frames in 16 parts: the odd ones hold a frame each (4 failed, 5
    // to 8 not run).
    EXPECT_EQ(pallix::parts_not_done(report, 16),
              (pallix::PartRuns{{7, 7}, {9, 9}, {11, 11}, {13, 13}, {15, 15}}));
    std::vector<std::string> warnings;
    EXPECT_EQ(pallix::rerun_text(report, batch.joblog, files, warnings),
              "rerun, from /work/frames:\n  sbatch --array=1-3 pallix.sbatch --frames 1-8 cvt img "
              "out\n");
    EXPECT_TRUE(warnings.empty());
    // A side file that is not one is warned about and left out.
    files.texts["jobs.log.1-of-4.engine"] = "Seq\tHost\n";
    EXPECT_EQ(pallix::rerun_text(report, batch.joblog, files, warnings),
              "rerun, from /elsewhere:\n  sbatch --array=1-3 pallix.sbatch --frames 1-8 cvt img "
              "out\n");
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "jobs.log.1-of-4.engine is not a part's submission file (its first "
                            "line is not its header); skipped"});
    // Every frame done: no rerun.
    files.texts["jobs.log.2-of-4"] = part_log({5, 6});
    files.texts["jobs.log.3-of-4"] = part_log({7, 8});
    files.texts["jobs.log.1-of-4"] = part_log({3, 4});
    report = pallix::make_report(batch, files, files);
    ASSERT_EQ(report.done, 8);
    EXPECT_EQ(pallix::rerun_text(report, batch.joblog, files, warnings), "");
}

TEST(ArrayOptions, RunsOfTasksInEachEnginesForm) {
    EXPECT_EQ(pallix::slurm_array({{3, 3}}, 0, 1), "3");
    EXPECT_EQ(pallix::slurm_array({{0, 2}, {5, 5}, {7, 8}}, 0, 1), "0-2,5,7-8");
    EXPECT_EQ(pallix::slurm_array({{0, 2}, {4, 4}}, 1, 1), "1-3,5");
    EXPECT_EQ(pallix::slurm_array({{0, 2}, {4, 4}}, 2, 3), "2,5,8,14");
    // Every part of a large array, in one run.
    EXPECT_EQ(pallix::slurm_array({{0, 2147483646}}, 0, 1), "0-2147483646");
    EXPECT_EQ(pallix::grid_engine_ranges({{3, 3}}, 1, 1), Words{"4-4"});
    EXPECT_EQ(pallix::grid_engine_ranges({{0, 2}, {4, 4}}, 1, 1), (Words{"1-3", "5-5"}));
    EXPECT_EQ(pallix::grid_engine_ranges({{0, 2}, {4, 4}}, 2, 3), (Words{"2-8:3", "14-14"}));
}

}  // namespace
