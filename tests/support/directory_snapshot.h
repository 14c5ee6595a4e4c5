#pragma once

// The files of a directory, byte for byte and time for time, to prove that
// something (a check, a read-only engine) changed nothing there: no byte,
// no modification time, no file created or removed. Header-only.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace kor::test {

inline int64_t ModifiedNanoseconds(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

// Sets the modification time of `dir` and of every file in it to one moment
// long past, so that any later write shows in the times even when it comes
// within the clock tick of the file's last change (file systems stamp
// writes with a coarse clock).
inline void AgeDirectory(const std::string& dir) {
  const timespec past[2] = {{978307200, 123456789}, {978307200, 123456789}};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    utimensat(AT_FDCWD, entry.path().c_str(), past, 0);
  }
  utimensat(AT_FDCWD, dir.c_str(), past, 0);
}

// The directory's own modification time (which a file created or removed
// in it moves) and each regular file's bytes and modification time, by
// name; the names in `ignored` are left out.
class TDirectorySnapshot {
 public:
  explicit TDirectorySnapshot(const std::string& dir, std::set<std::string> ignored = {}) {
    DirModified = ModifiedNanoseconds(dir);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || ignored.contains(name)) continue;
      Files[name] = {ReadWholeFile(entry.path().string()),
                     ModifiedNanoseconds(entry.path().string())};
    }
  }

  // What differs from `later`, one line per difference; empty when nothing.
  std::string Differences(const TDirectorySnapshot& later) const {
    std::string text;
    if (DirModified != later.DirModified) text += "the directory's modification time\n";
    for (const auto& [name, file] : Files) {
      auto found = later.Files.find(name);
      if (found == later.Files.end()) {
        text += name + " removed\n";
        continue;
      }
      if (found->second.Bytes != file.Bytes) text += name + ": bytes\n";
      if (found->second.Modified != file.Modified) text += name + ": modification time\n";
    }
    for (const auto& [name, file] : later.Files) {
      if (!Files.contains(name)) text += name + " created\n";
    }
    return text;
  }

  size_t FileCount() const { return Files.size(); }

 private:
  struct TFileState {
    std::string Bytes;
    int64_t Modified = 0;
  };
  int64_t DirModified = 0;
  std::map<std::string, TFileState> Files;
};

}  // namespace kor::test
