// Which entries of the input folder one count run scans.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

using FileList = std::vector<std::string>;

// The folder the directory search runs in: the pattern up to and including its
// last "/", or "" (the working folder) when it has none.
std::string SearchFolder(std::string_view pattern);

// Clears the list, then appends, in the directory's own order, every entry name
// of folder + mask that is not skipped (a name starting with ".", RECYCLED,
// $RECYCLE) and passes the mask check. Throws the mask error once an entry
// reaches the mask check; the list keeps what it got so far.
void ListLogFiles(std::string_view folder, std::string_view mask, FileList& list);
// The same names, handed to `found` one by one as the folder is read.
void ListLogFiles(std::string_view folder, std::string_view mask, const std::function<void(std::string&&)>& found);

// The total size of the listed files in dir as they are now; a file that
// cannot be looked at counts 0 (opening it will report why). Throws
// ScanCancelled once `stop` is set.
uint64_t ListedBytes(const std::string& dir, const FileList& names, const std::atomic<bool>* stop);

}  // namespace tv
