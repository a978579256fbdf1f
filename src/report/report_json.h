// The document --report --json writes: the report as one JSON document,
// for programs, written a piece at a time as it is made, never whole in
// memory (a record per frame that has one, however many). Its shape is
// version 1 of the one the README gives under "The report as JSON";
// fields are only ever added to it: one removed or changed in meaning
// would be version 2.
#ifndef PALLIX_REPORT_JSON_H
#define PALLIX_REPORT_JSON_H

#include <cstddef>
#include <functional>
#include <string>

#include "batch.h"
#include "report.h"

namespace pallix {

// The version the document names.
constexpr int report_json_version = 1;

// The size of the pieces the document is handed over in.
constexpr std::size_t report_json_piece = 1 << 16;

// Writes the document, and a newline after it, through `write`, in pieces
// of about report_json_piece bytes: the batch (its command line's command,
// keywords, job log and the line that resumes it), the counts, the frames
// of each state as whole frame lists (the failed by how they failed), the
// runtimes, the slowest frames, the command time, the logs read, the
// warnings, and a record per frame of the set that has one, in set order.
// Every string is UTF-8: one that is not (a name, a command, a file's
// name) has each byte that does not begin a valid UTF-8 sequence where it
// stands written as the escape of U+DC80 to U+DCFF, that byte's value
// plus U+DC00, as Python's surrogateescape reads it back. False as soon as
// `write` is: nothing more is written then.
bool report_json(const Report& report, const Batch& batch,
                 const std::function<bool(const std::string& piece)>& write);

// `bytes` as a JSON string, with its quotes, as report_json writes every
// string.
std::string json_string(const std::string& bytes);

}  // namespace pallix

#endif
