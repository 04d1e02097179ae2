// The command line's look into the ledger: what it has counted, and
// forgetting a file so that the next new-only run counts it whole.
#pragma once

#include <string>

#include "cli/Terminal.h"
#include "state/TallyService.h"

namespace tv {

// One line per content: its last path, the bytes counted, the hits and the
// latest date (YYYY-MM-DD, "-" when none), separated by tabs. Nothing when
// there is no ledger. The path's control bytes and backslashes are escaped
// (EscapedPath), so that every entry is one line of four fields. Returns the
// exit status.
int ListLedger(const TallyService& tally, ShownStream& out, ShownStream& messages);

// The path with a backslash as \\, a tab as \t, a line feed as \n, a carriage
// return as \r and every other byte below 0x20, and 0x7f, as \xHH.
std::string EscapedPath(const std::string& path);

// Under the settings file's lock: removes what the ledger holds of the file at
// path (by where it was last seen, and by the head the file has now). Says
// how many entries went. Returns the exit status.
int ForgetFile(const TallyService& tally, const std::string& path, ShownStream& out, ShownStream& messages);

}  // namespace tv
