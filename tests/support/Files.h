// Reading what a test wrote or what the program left behind.
#pragma once

#include <string>
#include <vector>

namespace tv::test {

// The file's bytes, NUL bytes included; empty when it cannot be opened, so
// that a check of the contents also fails for a missing file.
std::string ReadFile(const std::string& path);
// Writes the whole file anew; throws when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);

// The names of a folder's entries, without "." and "..", sorted bytewise so
// that a comparison does not depend on the file system's order. Throws when
// the folder cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);
// The same without the ledger every save keeps beside its settings file
// (names ending in ".ledger", "-ledger", and their -wal and -shm files).
std::vector<std::string> ListFolderBesideLedger(const std::string& folder);

// A settings file's text without the lines a save's ledger commit adds
// ("Generation", "Ledgerid", "Beforedate", "Beforecount"), for checks of the
// rest of the text.
std::string WithoutLedgerEntries(const std::string& iniText);

}  // namespace tv::test
