// --list: the files a run with the same options would count, with what a
// planner of pieces needs to know of each.
#pragma once

#include "cli/Options.h"
#include "cli/Terminal.h"

namespace tv {

// A line per file: name (escaped as EscapedPath does), size and format
// (plain, gzip, zstd, xz, bzip2), tabs between, "-" for both when the file
// cannot be opened; with options.Json one document {"files":[{name, size,
// format}]}, null for both then. Returns the exit status: 1 for a mask that
// is not valid, or output that could not be written.
int ListFiles(const CliOptions& options, ShownStream& out, ShownStream& messages);

}  // namespace tv
