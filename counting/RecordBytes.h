// The one byte besides the line ends that shapes records, shared by the plain
// record reader and the fast scanner. No includes: the AVX2 unit uses it too.
#pragma once

namespace tv {

// Byte 26, the old end-of-file mark of text files: it ends its record (the rest
// of the line is skipped) and, first in a record, ends the file.
inline constexpr char kEndOfFileByte = 26;

}  // namespace tv
