#pragma once

#include <cstdint>
#include <string>

#include "engine/platform/os_file.h"

#include "engine/base/object.h"
#include "engine/base/ref.h"

#include "engine/streams/stream.h"

namespace kor {

// One operating-system file opened for reading and writing, with its size
// and the current position cached. Reads and writes move exactly the bytes
// asked for and never go past the current size: a file grows only through
// SetSize. While it is open nobody else can open the file for writing
// (ShareRead), in this process or another; readers may.
//
// A file opened read-only (TFileAccess::ReadOnly) holds a shared lock
// instead: other read-only openers may come, no writer; it is never written
// to, and a Write, SetSize or Sync on it is a broken invariant of ours.
//
// Sizes and offsets are 64-bit, so no computation wraps; the engine's files
// stay below 2^31 bytes (kMaxFileSize), the limit of its 32-bit block
// numbers and offsets, and callers check it before they grow a file.
//
// A full or failing disk is outside input, never the end of the process:
//   1. A write, growth, truncation or sync that the system refuses raises
//      EFileWriteError (LastError: the system's code; InputPosition: the
//      file name). Position() and Size() stay as they were.
//   2. A growth of up to kMaxReservedGrowth bytes reserves the disk space
//      of the new bytes, or fails with the file's size as it was. So a
//      write inside such a growth never meets a full disk (only a broken
//      one): a caller that grows first can rewrite in place later, at
//      commit, without finding the disk full halfway. A larger growth (16
//      table blocks of records over 4 MB, say) extends the file sparsely:
//      reserving it would take the room of many records at once where they
//      come one at a time, and its bytes take their room as they are first
//      written, which the caller must be ready to see refused.
//   3. The log hears of a failing kind of operation once when it starts
//      failing and once when it succeeds again, with the count of failures
//      between, not once per failure.
class TFile final : public TRCObject {
 public:
  static constexpr int64_t kMaxFileSize = INT32_MAX;
  static constexpr int64_t kMaxReservedGrowth = int64_t{64} << 20;

  // Raises EFileOpenError when the file cannot be opened or created, or when
  // another writer holds it (or, for a writer, a read-only opener).
  // REQUIRES for ReadOnly access: OpenExisting and Normal attributes.
  TFile(const std::string& fileName, TCreationDisposition disposition,
        TFileAttributes attributes = TFileAttributes::Normal,
        TFileAccess access = TFileAccess::ReadWrite);
  // A new empty file without a name, in the system's directory for
  // temporary files (OsCreateTemporaryFile); it is gone when closed. Its
  // Name() is that directory. Raises EFileOpenError when it cannot be made.
  static Ref<TFile> CreateTemporary();
  ~TFile() override;

  const std::string& Name() const { return FileName; }
  bool ReadOnly() const { return Access == TFileAccess::ReadOnly; }
  int64_t Size() const { return FileSize; }
  int64_t Position() const { return FilePosition; }

  // REQUIRES: Position() + count <= Size(); a broken bound is fatal.
  // Transfers exactly `count` bytes at Position() and advances it. Write
  // raises EFileWriteError when the system refuses it.
  int32_t Read(void* buffer, int32_t count);
  // REQUIRES (as SetSize and Sync): not ReadOnly().
  int32_t Write(const void* buffer, int32_t count);
  // REQUIRES: 0 <= position <= Size().
  void Seek(int64_t position);
  // Truncates the file, or extends it with zeros (whose disk space is
  // reserved, rule 2), and leaves Position() at newSize. Raises
  // EFileWriteError, with nothing changed, when the system refuses.
  void SetSize(int64_t newSize);
  // Forces the written data to the disk; raises EFileWriteError when the
  // system refuses.
  void Sync();

 private:
  struct TAdopt {};
  // Takes over an open handle.
  TFile(std::string displayName, TOsFileHandle handle, TAdopt);
  // The kinds of operation whose failures are logged (rule 3).
  enum TOperation { kWriting, kGrowing, kTruncating, kSyncing, kOperationKinds };
  // How one kind of operation has been failing: the system's error of the
  // last failure (0 while it succeeds) and the failures since it started.
  struct TTrouble {
    uint32_t Error = 0;
    int64_t Failures = 0;
  };

  // Logs the failure when it starts a trouble, then raises EFileWriteError
  // with the system's `error`.
  [[noreturn]] void RaiseFailure(TOperation operation, uint32_t error, const std::string& what);
  // Logs the end of a trouble. REQUIRES: the kind was failing.
  void NoteRecovery(TOperation operation);

  std::string FileName;
  TOsFileHandle Handle = kNoOsFile;
  TFileAccess Access = TFileAccess::ReadWrite;
  int64_t FileSize = 0;
  int64_t FilePosition = 0;
  TTrouble Troubles[kOperationKinds];
};

// Reads a file from its current position to its end.
class TFileInputStream final : public TInputStream {
 public:
  explicit TFileInputStream(Ref<TFile> file);
  int32_t Read(void* buffer, int32_t count) override;

 private:
  Ref<TFile> File;
};

}  // namespace kor
