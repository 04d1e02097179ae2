// Opening a listed file for reading, with the error messages the run reports.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace tv {

// Throws FileError: ENOENT "File not found"; EACCES, EPERM, EISDIR, ENXIO "File
// access denied"; EMFILE, ENFILE "Too many open files"; ENAMETOOLONG "Invalid filename";
// anything else "I/O error %d" with the errno value.
[[noreturn]] void ThrowInOutError(int err);

// Read-only; anything but a regular file (folder, fifo, socket, device) fails
// with "File access denied" and never blocks.
// `info`, when given, receives the file's status as opened.
UniqueFd OpenLogFile(const std::string& path, struct stat* info = nullptr);

// Up to n bytes of fd from offset `at` into buffer, leaving the file position
// as it is; 0 at the end of the file. Throws FileError as ThrowInOutError.
size_t ReadAt(int fd, char* buffer, size_t n, uint64_t at);

// The bytes of the regular file at path (opened as OpenLogFile does), read to
// its end rather than to the size it had when opened, since it may grow and
// some system files tell no size; at most maxBytes + 1 of them, so that a
// caller tells a file past its bound by the size. Throws FileError.
std::string ReadSmallFile(const std::string& path, size_t maxBytes);

// A descriptor of its own on standard input, whatever it is (pipe, file,
// terminal); closing it leaves descriptor 0 open. Throws FileError "Standard
// input is not open for reading" when descriptor 0 is closed or write-only.
UniqueFd OpenStandardInput();

}  // namespace tv
