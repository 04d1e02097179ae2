/*
 * Creates a uniquely named folder when constructed and removes it with its contents when
 * destroyed. The other methods append names to its path, which ends in "/", so names are given
 * without a leading one.
 */
#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/Files.h"

namespace tv::test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR means /tmp. mkdtemp replaces the six X in place, so the string then
  // holds the real name.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tallyvane-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  // Errors go into this code, as a destructor must not throw. Each folder is opened up before the
  // iterator steps into it.
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string p = path_ + name;
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p);
  return p;
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(path_ + name); }

std::string TempDir::MakeDir(const std::string& name) const {
  std::filesystem::create_directories(path_ + name);
  return path_ + name + "/";
}

}  // namespace tv::test
