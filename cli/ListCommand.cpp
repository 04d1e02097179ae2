/*
 * Lists the files named by the options, or else those the mask finds, and opens each to learn its
 * size and format. Text lines go out as the files are read, while the JSON document is gathered
 * and written at the end.
 */
#include "cli/ListCommand.h"

#include <cinttypes>
#include <optional>

#include "cli/JsonReport.h"
#include "cli/LedgerCommands.h"
#include "counting/LogFiles.h"
#include "counting/PieceSource.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace tv {

namespace {

const char* FormatName(Compression format) {
  switch (format) {
    case Compression::None: return "plain";
    case Compression::Gzip: return "gzip";
    case Compression::Zstd: return "zstd";
    case Compression::Xz: return "xz";
    case Compression::Bzip2: return "bzip2";
  }
  // Reached only by a value outside the enumerators; a default label would hide a format added
  // later from compiler warnings.
  return "plain";
}

}  // namespace

int ListFiles(const CliOptions& options, ShownStream& out, ShownStream& messages) {
  try {
    // The names and the folder they are opened in, as the run has them.
    FileList names = options.Files;
    // Folder and name are joined without a separator, so the folder must bring its own trailing
    // slash.
    std::string dir = options.Folder;
    if (names.empty()) {
      ListLogFiles(options.Folder, options.Mask, names);
      dir = SearchFolder(options.Folder + options.Mask);
    }
    std::string json = "{\"files\":[";
    for (size_t i = 0; i < names.size(); ++i) {
      // Stays empty when opening fails, so one bad file costs only its own size and format and the
      // list goes on.
      std::optional<OpenedLog> file;
      try {
        file = OpenForScan(dir + names[i], names[i]);
      } catch (const std::exception&) {
        // The run reports why; the list shows that it is not known.
      }
      const std::string size = file ? FormatText("%" PRIu64, file->Size) : std::string();
      if (options.Json) {
        json += i ? ",{" : "{";
        json += FileNameJsonMembers(names[i]);
        json += file ? ",\"size\":" + size + ",\"format\":\"" + FormatName(file->Format) + "\"}"
                     : std::string(",\"size\":null,\"format\":null}");
      } else {
        out.WriteLine(EscapedPath(names[i]) + "\t" + (file ? size : "-") + "\t" +
                      (file ? FormatName(file->Format) : "-"));
      }
    }
    // Written in one piece, so an exception in the loop leaves no half document.
    if (options.Json) out.WriteAsIs(json + "]}\n");
    out.CheckResultsWritten();
  } catch (const std::exception& e) {
    return ReportFailure(messages, e);
  }
  return 0;
}

}  // namespace tv
