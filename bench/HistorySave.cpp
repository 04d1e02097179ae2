// The time of one save onto a saved history of many days: the history is
// filled by one commit of N days (100000 unless given), then each of RUNS
// saves of a week's days is timed, settings file and all.
//   history-save [DAYS] [RUNS] [FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "state/Settings.h"

int main(int argc, char** argv) {
  const long days = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::filesystem::path folder =
      argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path() / "history-save-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string ini = (folder / "Tallyvane.ini").string();
  const std::string ledger = (folder / "Tallyvane.ledger").string();

  tv::DayHits all;
  for (long d = 0; d < days; ++d) all.AddDay(static_cast<tv::DayNumber>(10000 + d), 3);
  tv::AddRunToSavedValues(ini, ledger, 0, all.Total(), {}, std::nullopt, false, all);

  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    tv::DayHits week;
    for (int d = 0; d < 7; ++d) week.AddDay(static_cast<tv::DayNumber>(10000 + days - 7 + d + r), 5);
    const auto start = std::chrono::steady_clock::now();
    tv::AddRunToSavedValues(ini, ledger, 0, week.Total(), {}, std::nullopt, false, week);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("history of %ld days: save median %.2f ms, slowest %.2f ms over %d saves\n", days, ms[ms.size() / 2],
              ms.back(), runs);
  std::filesystem::remove_all(folder);
  return 0;
}
