#include "engine/platform/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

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

// The test seams armed, a mask: the only state an operation reads while
// none is, so that an unarmed operation pays one relaxed load and a branch
// not taken, whatever the number of seams.
enum : uint32_t {
  kFaultSeam = 1,
  kRecordingSeam = 2,
};
constinit std::atomic<uint32_t> ArmedSeams{0};

inline bool SeamsArmed() { return ArmedSeams.load(std::memory_order_relaxed) != 0; }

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

// The recording: the log, and the name of each descriptor opened with one,
// guarded by Lock. A descriptor that is not in Names (opened before the
// recording began) is named from /proc; one mapped to "" has no name.
struct TRecordingState {
  std::mutex Lock;
  bool On = false;
  std::map<int, std::string> Names;
  std::vector<TFileEvent> Events;
};

TRecordingState& Recording() {
  // Never destroyed, as the fault state.
  static auto* state = new TRecordingState;
  return *state;
}

std::string AbsoluteName(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(name, error);
  return error ? name : path.lexically_normal().string();
}

// The name of `fd` in the recording, or "" for a file without one.
// REQUIRES: the recording's lock held.
const std::string& NameOf(TRecordingState& state, int fd) {
  auto at = state.Names.find(fd);
  if (at != state.Names.end()) return at->second;
  std::string name;
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  if (n > 0) name.assign(link, static_cast<size_t>(n));
  static const std::string kDeleted = " (deleted)";
  if (name.empty() || name[0] != '/' ||
      (name.size() >= kDeleted.size() &&
       name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)) {
    name.clear();
  }
  return state.Names.emplace(fd, std::move(name)).first->second;
}

// Appends `event` about the file `fd` (when it has a name) to a running
// recording.
void RecordFileEvent(int fd, TFileEvent event) {
  TRecordingState& state = Recording();
  std::lock_guard guard(state.Lock);
  if (!state.On) return;
  event.Path = NameOf(state, fd);
  if (event.Path.empty()) return;
  state.Events.push_back(std::move(event));
}

// Appends `event`, whose names are given, to a running recording.
void RecordNamedEvent(TFileEvent event) {
  TRecordingState& state = Recording();
  std::lock_guard guard(state.Lock);
  if (!state.On) return;
  event.Path = AbsoluteName(event.Path);
  if (!event.To.empty()) event.To = AbsoluteName(event.To);
  // Descriptors follow their file: to the new name on a rename, to none
  // when the name is deleted or its file is replaced.
  for (auto& [fd, name] : state.Names) {
    if (event.Kind == TFileEventKind::Rename && name == event.To) name.clear();
    if (event.Kind == TFileEventKind::Rename && name == event.Path) name = event.To;
    if (event.Kind == TFileEventKind::Delete && name == event.Path) name.clear();
  }
  state.Events.push_back(std::move(event));
}

// ---- The operations without the seams, and with them ----

TOsFileHandle OpenFile(const std::string& name, TCreationDisposition disposition, TShareMode share,
                       TFileAttributes attributes, TFileAccess access) {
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

// Records the open's name for the descriptor, and the file's creation or
// truncation.
TOsFileHandle OpenFileRecorded(const std::string& name, TCreationDisposition disposition,
                               TShareMode share, TFileAttributes attributes, TFileAccess access) {
  const bool existed = ::access(name.c_str(), F_OK) == 0;
  const TOsFileHandle fd = OpenFile(name, disposition, share, attributes, access);
  if (fd == kNoOsFile) return fd;
  const int error = errno;
  TRecordingState& state = Recording();
  std::lock_guard guard(state.Lock);
  if (attributes == TFileAttributes::DeleteOnClose) {
    state.Names[fd].clear();
  } else {
    const std::string path = AbsoluteName(name);
    state.Names[fd] = path;
    if (state.On && !existed) {
      state.Events.push_back({TFileEventKind::Create, path, {}, 0, {}});
    } else if (state.On && disposition == TCreationDisposition::CreateAlways) {
      state.Events.push_back({TFileEventKind::SetSize, path, {}, 0, {}});
    }
  }
  errno = error;
  return fd;
}

int64_t WriteAt(TOsFileHandle handle, const void* buffer, size_t count, int64_t offset) {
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

bool GrowFile(TOsFileHandle handle, int64_t size, int64_t newSize) {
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

}  // namespace

bool OsFileLockedError(uint32_t error) { return error == EWOULDBLOCK; }

TOsFileHandle OsOpenFile(const std::string& name, TCreationDisposition disposition,
                         TShareMode share, TFileAttributes attributes, TFileAccess access) {
  if (SeamsArmed()) [[unlikely]] {
    return OpenFileRecorded(name, disposition, share, attributes, access);
  }
  return OpenFile(name, disposition, share, attributes, access);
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

bool OsCloseFile(TOsFileHandle handle) {
  if (SeamsArmed()) [[unlikely]] {
    TRecordingState& state = Recording();
    std::lock_guard guard(state.Lock);
    state.Names.erase(handle);
  }
  return close(handle) == 0;
}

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
  if (!SeamsArmed()) [[likely]] {
    return WriteAt(handle, buffer, count, offset);
  }
  if (InjectFault(kFaultWrite, handle)) return -1;
  const int64_t done = WriteAt(handle, buffer, count, offset);
  // A write that failed part-way may have changed some bytes: the log
  // keeps those it could have, as a disk could.
  if (done != 0) {
    const size_t kept = done < 0 ? count : static_cast<size_t>(done);
    RecordFileEvent(handle, {TFileEventKind::Write,
                             {},
                             {},
                             offset,
                             std::string(static_cast<const char*>(buffer), kept)});
  }
  return done;
}

bool OsSetFileSize(TOsFileHandle handle, int64_t size) {
  if (!SeamsArmed()) [[likely]] {
    return ftruncate(handle, static_cast<off_t>(size)) == 0;
  }
  const int64_t current = OsFileSize(handle);
  if (InjectFault(size > current ? kFaultGrow : kFaultTruncate, handle)) return false;
  if (ftruncate(handle, static_cast<off_t>(size)) != 0) return false;
  RecordFileEvent(handle, {TFileEventKind::SetSize, {}, {}, size, {}});
  return true;
}

bool OsGrowFile(TOsFileHandle handle, int64_t size, int64_t newSize) {
  if (!SeamsArmed()) [[likely]] {
    return GrowFile(handle, size, newSize);
  }
  if (InjectFault(kFaultGrow, handle)) return false;
  if (!GrowFile(handle, size, newSize)) return false;
  RecordFileEvent(handle, {TFileEventKind::SetSize, {}, {}, newSize, {}});
  return true;
}

bool OsSyncFile(TOsFileHandle handle) {
  if (!SeamsArmed()) [[likely]] {
    return fdatasync(handle) == 0;
  }
  if (InjectFault(kFaultSync, handle)) return false;
  if (fdatasync(handle) != 0) return false;
  RecordFileEvent(handle, {TFileEventKind::SyncFile, {}, {}, 0, {}});
  return true;
}

bool OsSyncDirectoryOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : fileName.substr(0, slash == 0 ? 1 : slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (synced && SeamsArmed()) [[unlikely]] {
    RecordNamedEvent({TFileEventKind::SyncDirectory, dir, {}, 0, {}});
  }
  return synced;
}

bool OsFileExists(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0;
}

bool OsDeleteFile(const std::string& name) {
  if (unlink(name.c_str()) != 0) return false;
  if (SeamsArmed()) [[unlikely]] {
    RecordNamedEvent({TFileEventKind::Delete, name, {}, 0, {}});
  }
  return true;
}

bool OsReplaceFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  if (SeamsArmed()) [[unlikely]] {
    RecordNamedEvent({TFileEventKind::Rename, from, to, 0, {}});
  }
  return true;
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
  ArmedSeams.fetch_or(kFaultSeam, std::memory_order_relaxed);
}

void OsDisarmFileFault() {
  TFaultState& state = Faults();
  std::lock_guard guard(state.Lock);
  // An empty fault fails nothing, so the recording seam may still pass
  // through InjectFault.
  state.Fault = TFileFault();
  ArmedSeams.fetch_and(~uint32_t{kFaultSeam}, std::memory_order_relaxed);
}

int64_t OsInjectedFileFaults() {
  TFaultState& state = Faults();
  std::lock_guard guard(state.Lock);
  return state.Injected;
}

void OsStartFileRecording() {
  TRecordingState& state = Recording();
  std::lock_guard guard(state.Lock);
  state.On = true;
  state.Names.clear();
  state.Events.clear();
  ArmedSeams.fetch_or(kRecordingSeam, std::memory_order_relaxed);
}

std::vector<TFileEvent> OsStopFileRecording() {
  TRecordingState& state = Recording();
  std::lock_guard guard(state.Lock);
  ArmedSeams.fetch_and(~uint32_t{kRecordingSeam}, std::memory_order_relaxed);
  state.On = false;
  state.Names.clear();
  return std::exchange(state.Events, {});
}

void OsRecordFileMarker(const std::string& text) {
  TRecordingState& state = Recording();
  std::lock_guard guard(state.Lock);
  if (state.On) state.Events.push_back({TFileEventKind::Marker, {}, {}, 0, text});
}

}  // namespace kor
