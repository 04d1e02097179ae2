// The command line's look at the saved history: --history.
#pragma once

#include "cli/Options.h"
#include "cli/Terminal.h"
#include "state/TallyService.h"

namespace tv {

// Prints the saved history without counting: the hits per period of the
// saved runs (by day unless options.By; only the days of --since and --until
// when given), one line per adjustment ("adjusted 2026-12-26T09:30:00Z +5"),
// then "Saved hit count N, saved date D". With options.Json one document:
// {"days":[{"date":"YYYY-MM-DD","hits":N},...],"undated":N,
//  "adjustments":[{"at":"...","hits":N},...],"saved":{"date":...,"count":N}};
// with options.Csv the periods as CSV. Before any save the history is empty.
// Returns the exit status: 1 with one line on messages when it cannot be read
// or written.
int PrintHistory(const TallyService& tally, const CliOptions& options, ShownStream& out, ShownStream& messages);

}  // namespace tv
