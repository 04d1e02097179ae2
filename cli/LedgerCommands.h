// The command line's look into the ledger: what it has counted, and
// forgetting a file so that the next new-only run counts it whole.
#pragma once

#include <string>

#include "cli/Terminal.h"
#include "state/TallyService.h"

namespace tv {

// One line per content: its last path, the bytes counted, the hits and the
// latest date (YYYY-MM-DD, "-" when none), separated by tabs. Nothing when
// there is no ledger. Returns the exit status.
int ListLedger(const std::string& ledgerFileName, ShownStream& out, ShownStream& messages);

// Under the settings file's lock: removes what the ledger holds of the file at
// path (by where it was last seen, and by the head the file has now). Says
// how many entries went. Returns the exit status.
int ForgetFile(const TallyService& tally, const std::string& path, ShownStream& out, ShownStream& messages);

}  // namespace tv
