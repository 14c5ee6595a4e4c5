#pragma once

// A small tmpfs mounted on a fresh temporary directory, for tests that need
// a disk that really fills up. Only root may mount one (CI runs as root),
// and a container may forbid it even then: a test skips when Mounted() is
// false, saying Failure().

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kor::test {

class TSmallDisk {
 public:
  explicit TSmallDisk(int64_t bytes) {
    if (geteuid() != 0) {
      Why = "the test does not run as root";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", Dir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      Why = std::string("mount of a tmpfs failed: ") + std::strerror(errno);
      return;
    }
    IsMounted = true;
  }
  // Unmounts before the directory goes; a file still open keeps the file
  // system alive until it is closed, detached from the name.
  ~TSmallDisk() {
    if (IsMounted) umount2(Dir.Path().c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return IsMounted; }
  const std::string& Failure() const { return Why; }
  const std::string& Path() const { return Dir.Path(); }
  std::string File(const std::string& name) const { return Dir.File(name); }

  // Bytes the disk can still give.
  int64_t FreeBytes() const {
    struct statvfs info {};
    if (statvfs(Dir.Path().c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  }

  // Writes the file `name` until the disk refuses another byte; returns the
  // bytes written.
  int64_t Fill(const std::string& name) const {
    const int fd = open(File(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    std::vector<char> zeros(64 * 1024, 0);
    int64_t written = 0;
    for (size_t chunk = zeros.size(); chunk > 0; chunk /= 2) {
      for (;;) {
        const ssize_t n = write(fd, zeros.data(), chunk);
        if (n <= 0) break;
        written += n;
      }
    }
    close(fd);
    return written;
  }

 private:
  TTempDir Dir;
  bool IsMounted = false;
  std::string Why;
};

}  // namespace kor::test
