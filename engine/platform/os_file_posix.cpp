#include "engine/platform/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kor {

namespace {

// Closes a descriptor whose open failed half-way, keeping the error that
// made it fail.
TOsFileHandle FailOpen(int fd) {
  int error = errno;
  close(fd);
  errno = error;
  return kNoOsFile;
}

// True when `name` still refers to the open file: the name may have been
// renamed over (a counter file is replaced that way) between open and lock,
// and a lock on a file that no longer has the name protects nothing.
bool StillNamed(int fd, const std::string& name) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0 || stat(name.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

constexpr int kOpenAttempts = 8;

// Whether a fault is armed: the only state an operation reads while none
// is. Constant-initialised, so that reading it needs no guard of a static.
constinit std::atomic<bool> FaultArmed{false};

// The armed fault, guarded by Lock.
struct TFaultState {
  std::mutex Lock;
  TFileFault Fault;
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t Counted = 0;
  int64_t Injected = 0;
};

TFaultState& Faults() {
  // Never destroyed: a file may be closed during static destruction.
  static auto* state = new TFaultState;
  return *state;
}

bool IsTarget(const TFaultState& state, int fd) {
  if (state.Fault.Target == TFileFaultTarget::AnyFile) return true;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  if (state.Fault.Target == TFileFaultTarget::UnnamedFile) return info.st_nlink == 0;
  return info.st_dev == state.Device && info.st_ino == state.Inode;
}

// Whether the armed fault fails this operation; sets errno when it does.
bool InjectFault(TFileFaultKind kind, int fd) {
  TFaultState& state = Faults();
  std::lock_guard guard(state.Lock);
  if ((state.Fault.Kinds & kind) == 0 || !IsTarget(state, fd)) return false;
  const int64_t number = ++state.Counted;
  const bool fails =
      state.Fault.Sticky ? number > state.Fault.After : number == state.Fault.After + 1;
  if (!fails) return false;
  ++state.Injected;
  errno = state.Fault.Error;
  return true;
}

// The one test on the path of every operation that a fault can fail.
inline bool FaultDue(TFileFaultKind kind, int fd) {
  if (!FaultArmed.load(std::memory_order_relaxed)) [[likely]] {
    return false;
  }
  return InjectFault(kind, fd);
}

}  // namespace

TOsFileHandle OsOpenFile(const std::string& name, TCreationDisposition disposition,
                         TShareMode share, TFileAttributes attributes, TFileAccess access) {
  const bool readOnly = access == TFileAccess::ReadOnly;
  if (readOnly && (disposition != TCreationDisposition::OpenExisting ||
                   attributes != TFileAttributes::Normal)) {
    errno = EINVAL;
    return kNoOsFile;
  }
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (disposition != TCreationDisposition::OpenExisting) flags |= O_CREAT;
  // A writer locks the file exclusively, a reader shared: each refuses
  // the other, readers do not refuse each other.
  const int lock = (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (int attempt = 1;; ++attempt) {
    int fd = open(name.c_str(), flags, 0644);
    if (fd < 0) return kNoOsFile;
    if (share == TShareMode::ShareRead) {
      if (flock(fd, lock) != 0) return FailOpen(fd);
      if (!StillNamed(fd, name)) {
        close(fd);
        if (attempt == kOpenAttempts) {
          errno = EWOULDBLOCK;
          return kNoOsFile;
        }
        continue;  // open whatever carries the name now
      }
    }
    // Truncation waits for the lock: a file in use by another writer is
    // never emptied under it.
    if (disposition == TCreationDisposition::CreateAlways && ftruncate(fd, 0) != 0) {
      return FailOpen(fd);
    }
    if (attributes == TFileAttributes::DeleteOnClose && unlink(name.c_str()) != 0) {
      return FailOpen(fd);
    }
    return fd;
  }
}

TOsFileHandle OsCreateTemporaryFile(std::string& directory) {
  const char* tmpdir = getenv("TMPDIR");
  directory = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not every file system makes files without a name.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return kNoOsFile;
  std::string name = directory + "/kor-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return kNoOsFile;
  if (unlink(name.c_str()) != 0) return FailOpen(fd);
  return fd;
}

bool OsCloseFile(TOsFileHandle handle) { return close(handle) == 0; }

int64_t OsFileSize(TOsFileHandle handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return -1;
  return info.st_size;
}

int64_t OsReadAt(TOsFileHandle handle, void* buffer, size_t count, int64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(handle, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t OsWriteAt(TOsFileHandle handle, const void* buffer, size_t count, int64_t offset) {
  if (FaultDue(kFaultWrite, handle)) return -1;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool OsSetFileSize(TOsFileHandle handle, int64_t size) {
  if (FaultArmed.load(std::memory_order_relaxed)) {
    const int64_t current = OsFileSize(handle);
    if (FaultDue(size > current ? kFaultGrow : kFaultTruncate, handle)) return false;
  }
  return ftruncate(handle, static_cast<off_t>(size)) == 0;
}

bool OsGrowFile(TOsFileHandle handle, int64_t size, int64_t newSize) {
  if (FaultDue(kFaultGrow, handle)) return false;
  int error;
  do {
    // Where the file system cannot allocate, the C library writes the
    // zeros itself, which reserves the space all the same.
    error = posix_fallocate(handle, static_cast<off_t>(size), static_cast<off_t>(newSize - size));
  } while (error == EINTR);
  if (error == 0) return true;
  // An allocation cut short may have taken some blocks, or moved the end:
  // both go back, so that a refused growth changes nothing.
  if (ftruncate(handle, static_cast<off_t>(size)) != 0) {
    // Left as it is: the error to report is the allocation's.
  }
  errno = error;
  return false;
}

bool OsSyncFile(TOsFileHandle handle) {
  if (FaultDue(kFaultSync, handle)) return false;
  return fdatasync(handle) == 0;
}

bool OsSyncDirectoryOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : fileName.substr(0, slash == 0 ? 1 : slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool OsFileExists(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0;
}

bool OsDeleteFile(const std::string& name) { return unlink(name.c_str()) == 0; }

bool OsReplaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

void OsArmFileFault(const TFileFault& fault) {
  TFaultState& state = Faults();
  std::lock_guard guard(state.Lock);
  state.Fault = fault;
  state.Device = 0;
  state.Inode = 0;
  struct stat info {};
  if (fault.Target == TFileFaultTarget::NamedFile && stat(fault.Path.c_str(), &info) == 0) {
    state.Device = info.st_dev;
    state.Inode = info.st_ino;
  }
  state.Counted = 0;
  state.Injected = 0;
  FaultArmed.store(true, std::memory_order_relaxed);
}

void OsDisarmFileFault() {
  TFaultState& state = Faults();
  std::lock_guard guard(state.Lock);
  FaultArmed.store(false, std::memory_order_relaxed);
  state.Fault = TFileFault();
}

int64_t OsInjectedFileFaults() {
  TFaultState& state = Faults();
  std::lock_guard guard(state.Lock);
  return state.Injected;
}

}  // namespace kor
