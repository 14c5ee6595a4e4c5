/*
 * Wraps one operating-system file handle with a cached size and position, so every read, write and
 * seek is checked against the cache before the positioned Os calls, and only SetSize changes the
 * size. A refused write, growth, truncation or sync goes through RaiseFailure, which counts it per
 * kind in Troubles, logs when the system's error differs from the one last recorded, and throws
 * EFileWriteError. The next success of that kind calls NoteRecovery, which logs the count and
 * clears the record. TFileInputStream reads a shared TFile from its position up to its size.
 */
#include "engine/storage/file.h"

#include "engine/platform/last_error.h"

#include "engine/base/exceptions.h"
#include "engine/base/fatal.h"
#include "engine/base/log.h"

namespace kor {

namespace {

[[noreturn]] void RaiseOpenError(const std::string& fileName) {
  EFileOpenError error;
  error.SetInputPosition(fileName);  // an operator needs to know which file
  throw error;
}

// Indexed by TOperation in NoteRecovery, so the order must stay that of kWriting, kGrowing,
// kTruncating, kSyncing.
const char* const kOperationNames[] = {"write", "growth", "truncation", "sync"};

std::string SystemError(uint32_t error) {
  return ErrorText(error) + " (error " + std::to_string(static_cast<int32_t>(error)) + ")";
}

}  // namespace

TFile::TFile(const std::string& fileName, TCreationDisposition disposition,
             TFileAttributes attributes, TFileAccess access)
    : FileName(fileName), Access(access) {
  // A read-only opener may only open an existing file with normal attributes; anything else is
  // fatal rather than an exception.
  FailIf(access == TFileAccess::ReadOnly && (disposition != TCreationDisposition::OpenExisting ||
                                             attributes != TFileAttributes::Normal));
  // ShareRead lets other handles read but refuses a second writer.
  Handle = OsOpenFile(fileName, disposition, TShareMode::ShareRead, attributes, access);
  if (Handle == kNoOsFile) RaiseOpenError(fileName);
  // Cached once here; afterwards only SetSize changes FileSize.
  FileSize = OsFileSize(Handle);
  FailIf(FileSize < 0);
}

// Adopts an open handle; Access keeps its ReadWrite default.
TFile::TFile(std::string displayName, TOsFileHandle handle, TAdopt)
    : FileName(std::move(displayName)), Handle(handle) {
  FileSize = OsFileSize(Handle);
  FailIf(FileSize < 0);
}

Ref<TFile> TFile::CreateTemporary() {
  std::string directory;
  // OsCreateTemporaryFile fills `directory`, which then names both the error and the file.
  const TOsFileHandle handle = OsCreateTemporaryFile(directory);
  if (handle == kNoOsFile) RaiseOpenError(directory);
  return Ref<TFile>::Adopt(new TFile(directory, handle, TAdopt{}));
}

TFile::~TFile() {
  if (Handle == kNoOsFile || OsCloseFile(Handle)) return;
  // The descriptor is released whatever close reports. What it reports is
  // a late write error of the file system, which nobody is left to refuse:
  // the log keeps it for the operator.
  LogLine("KOR file " + FileName + ": close failed: " + SystemError(LastErrorCode()));
}

// Failures counts every refusal, but the log line is written only when `error` differs from the
// last recorded one: 1000 failures with one code log once, while a changed code logs again.
void TFile::RaiseFailure(TOperation operation, uint32_t error, const std::string& what) {
  TTrouble& trouble = Troubles[operation];
  ++trouble.Failures;
  if (trouble.Error != error) {
    trouble.Error = error;
    LogLine("KOR file " + FileName + ": " + what + " failed: " + SystemError(error));
  }
  SetLastErrorCode(error);  // the log may have changed it
  EFileWriteError failure;
  failure.SetInputPosition(FileName);
  throw failure;
}

// Resetting the record makes the next success quiet and lets the next failure log again.
void TFile::NoteRecovery(TOperation operation) {
  TTrouble& trouble = Troubles[operation];
  LogLine("KOR file " + FileName + ": a " + kOperationNames[operation] + " succeeded again after " +
          std::to_string(trouble.Failures) + " failure(s)");
  trouble = TTrouble();
}

int32_t TFile::Read(void* buffer, int32_t count) {
  // At Size 10 and Position 8, a Read of 3 reaches 11 > 10 and is fatal rather than short; a short
  // system read is fatal too.
  FailIf(buffer == nullptr || count < 0 || FilePosition + count > FileSize);
  FailUnless(OsReadAt(Handle, buffer, static_cast<size_t>(count), FilePosition) == count);
  FilePosition += count;
  return count;
}

int32_t TFile::Write(const void* buffer, int32_t count) {
  // Writes never extend the file; the caller grows it first with SetSize.
  FailIf(ReadOnly() || count < 0 || FilePosition + count > FileSize);
  if (OsWriteAt(Handle, buffer, static_cast<size_t>(count), FilePosition) != count) {
    const uint32_t error = LastErrorCode();  // before the message is built
    RaiseFailure(kWriting, error,
                 "write of " + std::to_string(count) + " bytes at " + std::to_string(FilePosition));
  }
  if (Troubles[kWriting].Error != 0) NoteRecovery(kWriting);
  // Advanced only after success, so a refused write leaves Position where it was.
  FilePosition += count;
  return count;
}

void TFile::Seek(int64_t position) {
  FailIf(position < 0 || position > FileSize);
  FilePosition = position;
}

void TFile::SetSize(int64_t newSize) {
  FailIf(ReadOnly() || newSize < 0 || newSize > kMaxFileSize);
  // An equal size counts as a truncation. Growing from 16 to 4096 adds 4080 bytes, within
  // kMaxReservedGrowth, so OsGrowFile reserves them; a larger growth or any shrink goes through
  // OsSetFileSize.
  const TOperation operation = newSize > FileSize ? kGrowing : kTruncating;
  const bool reserve = operation == kGrowing && newSize - FileSize <= kMaxReservedGrowth;
  const bool done =
      reserve ? OsGrowFile(Handle, FileSize, newSize) : OsSetFileSize(Handle, newSize);
  if (!done) {
    const uint32_t error = LastErrorCode();
    RaiseFailure(operation, error,
                 (operation == kGrowing ? "growth from " : "truncation from ") +
                     std::to_string(FileSize) + " to " + std::to_string(newSize) + " bytes");
  }
  if (Troubles[operation].Error != 0) NoteRecovery(operation);
  // Both change only after the system accepted, so a refusal leaves them as they were.
  FileSize = newSize;
  FilePosition = newSize;
}

void TFile::Sync() {
  FailIf(ReadOnly());
  if (!OsSyncFile(Handle)) RaiseFailure(kSyncing, LastErrorCode(), "sync");
  if (Troubles[kSyncing].Error != 0) NoteRecovery(kSyncing);
}

TFileInputStream::TFileInputStream(Ref<TFile> file) : File(std::move(file)) {}

int32_t TFileInputStream::Read(void* buffer, int32_t count) {
  FailIf(count <= 0);
  // Size 10, Position 7 and count 16 give left 3, so n is 3; at the end left is 0 and
  // EInputStreamEof is thrown instead of a zero-byte read.
  int64_t left = File->Size() - File->Position();
  if (left <= 0) throw EInputStreamEof();
  int32_t n = left < count ? static_cast<int32_t>(left) : count;
  return File->Read(buffer, n);
}

}  // namespace kor
