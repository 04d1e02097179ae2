// A folder of the test's own, removed afterwards.
#pragma once

#include <string>

namespace tv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // With the trailing "/", as the program's folder texts are.
  const std::string& Path() const { return path_; }
  // A file in it (name may hold subfolders that exist), created or replaced
  // with exactly these bytes; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // ReadFile() of a file in it.
  std::string Read(const std::string& name) const;
  // A folder in it, with any missing parents; returns its path with "/".
  std::string MakeDir(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace tv::test
