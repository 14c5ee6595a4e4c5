#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kor {

// The file services the engine needs, with the Windows vocabulary the engine
// was designed against: a creation disposition, a share mode and a
// delete-on-close attribute. Every engine file access goes through here.

enum class TCreationDisposition {
  CreateAlways,  // create, or truncate an existing file to 0 bytes
  OpenExisting,  // fail when the file does not exist
  OpenAlways,    // open, creating an empty file when it does not exist
};

enum class TShareMode {
  // Others may read the file while it is open, but nobody else, in this
  // process or another, may open it for writing: the open takes an exclusive
  // advisory lock on the file, and a second open that finds the lock fails.
  ShareRead,
  // No lock: any number of openers.
  ShareReadWrite,
};

enum class TFileAttributes {
  Normal,
  // The file disappears when it is closed. On POSIX the name is removed as
  // soon as the file is open, so nothing is left behind even after a crash.
  DeleteOnClose,
};

// What the opener may do with the file. Read-only access never creates a
// file and takes a shared lock: any number of read-only openers at once, but
// none while a writer (read-write with ShareRead) holds the file, and no
// such writer while one of them does. So a reader that must not see a file
// change under it (a check of a database) and the engine that would change
// it keep each other out.
enum class TFileAccess {
  ReadWrite,
  ReadOnly,
};

using TOsFileHandle = int;
inline constexpr TOsFileHandle kNoOsFile = -1;

// Opens `name` for reading and writing, or for reading only. Returns
// kNoOsFile, with the thread's last error set, when the file cannot be
// opened or created or is locked by another writer (or, for a writer, by a
// read-only opener). Read-only access needs OpenExisting and Normal
// attributes (anything else fails with EINVAL); its share mode is
// ShareRead (the shared lock) or ShareReadWrite (none).
TOsFileHandle OsOpenFile(const std::string& name, TCreationDisposition disposition,
                         TShareMode share, TFileAttributes attributes,
                         TFileAccess access = TFileAccess::ReadWrite);
// Whether `error`, the last error of a failed OsOpenFile, says that the file
// is locked by another opener (another engine, or a check, on the same
// files), rather than missing or not ours.
bool OsFileLockedError(uint32_t error);
// Creates a file for reading and writing that has no name in any directory
// and disappears when it is closed, in the system's directory for
// temporary files ($TMPDIR, else /tmp), which `directory` receives for
// messages. Where the file system cannot make a file without a name
// (O_TMPFILE), a unique name is made and removed at once. kNoOsFile, with
// the last error set, on failure.
TOsFileHandle OsCreateTemporaryFile(std::string& directory);
bool OsCloseFile(TOsFileHandle handle);

// The file's size in bytes, or -1 on failure.
int64_t OsFileSize(TOsFileHandle handle);

// Transfer `count` bytes at `offset`, continuing after partial transfers.
// Return the number of bytes moved (less than `count` only at the end of the
// file for a read), or -1 on failure.
int64_t OsReadAt(TOsFileHandle handle, void* buffer, size_t count, int64_t offset);
int64_t OsWriteAt(TOsFileHandle handle, const void* buffer, size_t count, int64_t offset);

// Truncates the file to `size` bytes, or extends it with zeros that take no
// disk space yet (a sparse file: a later write into them may still find the
// disk full).
bool OsSetFileSize(TOsFileHandle handle, int64_t size);
// Extends the file from its `size` bytes to `newSize` bytes of zeros and
// reserves their disk space, so that writes inside `newSize` never fail for
// want of room. False, with the file at `size` bytes again, when the disk
// cannot give the space (or the file system fails).
// REQUIRES: size is the file's size, newSize > size.
bool OsGrowFile(TOsFileHandle handle, int64_t size, int64_t newSize);
// Forces written data to the disk.
// The file's data and what reading it back needs (its size), not its times.
bool OsSyncFile(TOsFileHandle handle);
// Forces the directory that holds `fileName` to the disk, so that a rename
// or creation of a name in it survives a power cut.
bool OsSyncDirectoryOf(const std::string& fileName);

bool OsFileExists(const std::string& name);
bool OsDeleteFile(const std::string& name);
// Renames `from` to `to`, replacing `to` in one atomic step.
bool OsReplaceFile(const std::string& from, const std::string& to);

// ---- Fault injection, for tests ----
//
// A test arms a fault to make the operations above fail as a full or broken
// disk makes them fail: the chosen operation changes nothing, returns
// failure and leaves the fault's error as the thread's last error. Nothing
// but tests arms it; unarmed, each operation pays one relaxed atomic load
// and a branch not taken. These functions are not exported from the
// library (only its entry points are).

enum TFileFaultKind : uint32_t {
  kFaultWrite = 1,     // OsWriteAt
  kFaultGrow = 2,      // OsGrowFile, and OsSetFileSize to a larger size
  kFaultTruncate = 4,  // OsSetFileSize to the same or a smaller size
  kFaultSync = 8,      // OsSyncFile
};

enum class TFileFaultTarget {
  AnyFile,
  NamedFile,    // the file that Path names when the fault is armed
  UnnamedFile,  // files that have lost their name (DeleteOnClose)
};

struct TFileFault {
  // The operations that count: a mask of TFileFaultKind.
  uint32_t Kinds = 0;
  // How many counted operations succeed before the first failure.
  int64_t After = 0;
  // ENOSPC: a full disk; EIO: a broken one.
  int32_t Error = ENOSPC;
  // Every counted operation after the first failure fails too (a disk that
  // stays full), or (false) only that one.
  bool Sticky = true;
  TFileFaultTarget Target = TFileFaultTarget::AnyFile;
  std::string Path;
};

// Replaces any armed fault and starts counting from 0.
void OsArmFileFault(const TFileFault& fault);
void OsDisarmFileFault();
// Failures injected since the fault was armed.
int64_t OsInjectedFileFaults();

// ---- Recording, for tests ----
//
// While a recording runs, every change the operations above make to files
// and names is appended to a log in memory, in program order, once it has
// succeeded, with the file named: a power-loss test replays the log to
// build the disk images a power cut could leave behind. Paths are absolute
// and normal (a relative name is taken from the current directory). Files
// that have no name (DeleteOnClose, or a file renamed over or deleted
// while open) are not recorded: nothing of them survives a restart. Like
// the fault above, nothing but tests records, and both share the one
// relaxed load and branch an unarmed operation pays; not exported either.

enum class TFileEventKind {
  Create,         // Path: a new, empty file got its name
  Write,          // Path, Offset: Bytes were written there
  SetSize,        // Path: the file was cut or extended to Offset bytes
  SyncFile,       // Path: the file's data were forced to the disk
  Rename,         // Path replaced To in one step (To loses its old file)
  Delete,         // Path lost its name
  SyncDirectory,  // Path, a directory: its names were forced to the disk
  Marker,         // Bytes: the test's own note (OsRecordFileMarker)
};

struct TFileEvent {
  TFileEventKind Kind = TFileEventKind::Marker;
  std::string Path;
  std::string To;
  int64_t Offset = 0;
  std::string Bytes;
};

// Starts a new, empty log; files opened before are named as the system
// names their descriptors.
void OsStartFileRecording();
// Ends the recording and hands over its log.
std::vector<TFileEvent> OsStopFileRecording();
// Appends a Marker with `text` when a recording runs.
void OsRecordFileMarker(const std::string& text);

}  // namespace kor
