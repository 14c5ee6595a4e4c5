/*
 * Tests of the POSIX file layer, each in its own temporary directory: creation dispositions, the
 * flock rules between writers and read-only openers in one process and across fork, files without
 * a name, atomic replace, reserved against sparse growth on a tiny full disk, and the two test
 * seams. Fault and recording tests arm the layer's process-wide seams through scope objects and
 * expect them to end with their block: the write after the recording block must not show in its
 * log.
 */
#include "engine/platform/os_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_faults.h"
#include "tests/support/file_recording.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace kor {
namespace {

TEST(OsFileTest, DispositionsCreateOpenAndTruncate) {
  test::TTempDir dir;
  std::string name = dir.File("data");
  EXPECT_EQ(OsOpenFile(name, TCreationDisposition::OpenExisting, TShareMode::ShareRead,
                       TFileAttributes::Normal),
            kNoOsFile);
  // OpenExisting leaves O_CREAT off, so open itself fails and OsOpenFile returns at once with
  // open's ENOENT still in errno.
  EXPECT_EQ(errno, ENOENT);

  TOsFileHandle file = OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                                  TFileAttributes::Normal);
  ASSERT_NE(file, kNoOsFile);
  EXPECT_EQ(OsWriteAt(file, "abcdef", 6, 0), 6);
  char buffer[8] = {};
  // Eight bytes asked at offset 2 of a 6-byte file: the first pread returns 4, the next returns 0
  // and ends the loop, so 4 comes back; the zeroed tail of buffer ends the string for STREQ.
  EXPECT_EQ(OsReadAt(file, buffer, 8, 2), 4);  // short only at the end of the file
  EXPECT_STREQ(buffer, "cdef");
  EXPECT_TRUE(OsCloseFile(file));

  file = OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                    TFileAttributes::Normal);
  EXPECT_EQ(OsFileSize(file), 6);
  EXPECT_TRUE(OsCloseFile(file));

  // CreateAlways truncates only after the lock is taken; here nobody else holds it, so the 6 bytes
  // go and the size is 0.
  file = OsOpenFile(name, TCreationDisposition::CreateAlways, TShareMode::ShareRead,
                    TFileAttributes::Normal);
  EXPECT_EQ(OsFileSize(file), 0);
  EXPECT_TRUE(OsSetFileSize(file, 100));
  EXPECT_EQ(OsFileSize(file), 100);
  EXPECT_TRUE(OsSyncFile(file));
  EXPECT_TRUE(OsCloseFile(file));
}

TEST(OsFileTest, SecondWriterIsRefusedInThisProcessAndInAnother) {
  test::TTempDir dir;
  std::string name = dir.File("table");
  TOsFileHandle first = OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                                   TFileAttributes::Normal);
  ASSERT_NE(first, kNoOsFile);
  // flock locks belong to the open file description, so a second open in this same process
  // conflicts with the first and LOCK_NB makes it fail with EWOULDBLOCK instead of waiting.
  EXPECT_EQ(OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                       TFileAttributes::Normal),
            kNoOsFile);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // CreateAlways must not truncate a file held by another writer.
  OsWriteAt(first, "x", 1, 0);
  // OpenFile fails at flock before it reaches ftruncate, so the byte written through first
  // survives and the size stays 1.
  EXPECT_EQ(OsOpenFile(name, TCreationDisposition::CreateAlways, TShareMode::ShareRead,
                       TFileAttributes::Normal),
            kNoOsFile);
  EXPECT_EQ(OsFileSize(first), 1);

  // The child opens its own description, which conflicts with the parent's lock; it reports
  // through its exit status and leaves with _exit, so no gtest teardown or destructors run in the
  // child.
  pid_t child = fork();
  if (child == 0) {
    TOsFileHandle other = OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                                     TFileAttributes::Normal);
    _exit(other == kNoOsFile && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_TRUE(OsCloseFile(first));
  // Closing first released the exclusive lock, so a fresh writer gets it.
  TOsFileHandle again = OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                                   TFileAttributes::Normal);
  EXPECT_NE(again, kNoOsFile);
  OsCloseFile(again);
}

TEST(OsFileTest, ReadOnlyOpenersShareTheFileAndKeepWritersOut) {
  test::TTempDir dir;
  std::string name = dir.File("table");
  // Never created, and never opened for writing.
  EXPECT_EQ(OsOpenFile(name, TCreationDisposition::OpenExisting, TShareMode::ShareRead,
                       TFileAttributes::Normal, TFileAccess::ReadOnly),
            kNoOsFile);
  EXPECT_EQ(errno, ENOENT);
  // The first check of OpenFile refuses read-only access with any disposition but OpenExisting,
  // setting EINVAL before open runs, so no file is created (checked just below).
  EXPECT_EQ(OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                       TFileAttributes::Normal, TFileAccess::ReadOnly),
            kNoOsFile);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(OsFileExists(name));
  test::WriteWholeFile(name, "abc");

  TOsFileHandle reader = OsOpenFile(name, TCreationDisposition::OpenExisting, TShareMode::ShareRead,
                                    TFileAttributes::Normal, TFileAccess::ReadOnly);
  ASSERT_NE(reader, kNoOsFile);
  char buffer[4] = {};
  EXPECT_EQ(OsReadAt(reader, buffer, 3, 0), 3);
  EXPECT_STREQ(buffer, "abc");
  // The descriptor was opened O_RDONLY, so pwrite fails and WriteAt returns -1.
  EXPECT_EQ(OsWriteAt(reader, "x", 1, 0), -1);
  // A second LOCK_SH coexists with the first reader's shared lock.
  TOsFileHandle second = OsOpenFile(name, TCreationDisposition::OpenExisting, TShareMode::ShareRead,
                                    TFileAttributes::Normal, TFileAccess::ReadOnly);
  EXPECT_NE(second, kNoOsFile);
  OsCloseFile(second);
  // A writer is refused while a reader holds the file, here and in another
  // process.
  EXPECT_EQ(OsOpenFile(name, TCreationDisposition::OpenExisting, TShareMode::ShareRead,
                       TFileAttributes::Normal),
            kNoOsFile);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // The child's writer asks LOCK_EX, which the parent's shared lock refuses across processes as
  // within one.
  pid_t child = fork();
  if (child == 0) {
    TOsFileHandle other = OsOpenFile(name, TCreationDisposition::OpenAlways, TShareMode::ShareRead,
                                     TFileAttributes::Normal);
    _exit(other == kNoOsFile && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(OsCloseFile(reader));

  // And a reader while a writer does.
  TOsFileHandle writer = OsOpenFile(name, TCreationDisposition::OpenExisting, TShareMode::ShareRead,
                                    TFileAttributes::Normal);
  ASSERT_NE(writer, kNoOsFile);
  // Now the writer holds LOCK_EX, so the reader's LOCK_SH is refused with EWOULDBLOCK.
  EXPECT_EQ(OsOpenFile(name, TCreationDisposition::OpenExisting, TShareMode::ShareRead,
                       TFileAttributes::Normal, TFileAccess::ReadOnly),
            kNoOsFile);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_TRUE(OsCloseFile(writer));
  // The writer used OpenExisting, which never truncates, so the contents written before are
  // intact.
  EXPECT_EQ(test::ReadWholeFile(name), "abc");
}

TEST(OsFileTest, TemporaryFileHasNoNameAnywhere) {
  test::TTempDir dir;
  // TMPDIR is pointed at the test directory only around the call and then restored or unset, so
  // later tests see the environment as it was.
  const char* before = getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", dir.Path().c_str(), 1);
  std::string directory;
  TOsFileHandle file = OsCreateTemporaryFile(directory);
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_NE(file, kNoOsFile);
  EXPECT_EQ(directory, dir.Path());
  EXPECT_TRUE(OsSetFileSize(file, 8192));
  EXPECT_EQ(OsWriteAt(file, "page", 4, 4096), 4);
  char buffer[5] = {};
  EXPECT_EQ(OsReadAt(file, buffer, 4, 4096), 4);
  EXPECT_STREQ(buffer, "page");
  // Whether O_TMPFILE worked or the mkostemp name was removed at once, no entry is left in the
  // directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_TRUE(OsCloseFile(file));
}

TEST(OsFileTest, DeleteOnCloseLeavesNoNameBehind) {
  test::TTempDir dir;
  std::string name = dir.File("index.tmp");
  TOsFileHandle file = OsOpenFile(name, TCreationDisposition::CreateAlways, TShareMode::ShareRead,
                                  TFileAttributes::DeleteOnClose);
  ASSERT_NE(file, kNoOsFile);
  // DeleteOnClose unlinks the name right after the open, while the descriptor keeps working on the
  // file.
  EXPECT_FALSE(OsFileExists(name));
  EXPECT_TRUE(OsSetFileSize(file, 4096));
  EXPECT_EQ(OsWriteAt(file, "page", 4, 4000), 4);
  EXPECT_TRUE(OsCloseFile(file));
}

TEST(OsFileTest, ReplaceSwapsTheFileInOneStep) {
  test::TTempDir dir;
  test::WriteWholeFile(dir.File("a"), "new");
  test::WriteWholeFile(dir.File("b"), "old");
  EXPECT_TRUE(OsReplaceFile(dir.File("a"), dir.File("b")));
  EXPECT_FALSE(OsFileExists(dir.File("a")));
  EXPECT_EQ(test::ReadWholeFile(dir.File("b")), "new");
  EXPECT_TRUE(OsDeleteFile(dir.File("b")));
  // The name is already gone, so unlink fails and OsDeleteFile returns false.
  EXPECT_FALSE(OsDeleteFile(dir.File("b")));
}

TOsFileHandle OpenNew(const std::string& name) {
  return OsOpenFile(name, TCreationDisposition::CreateAlways, TShareMode::ShareRead,
                    TFileAttributes::Normal);
}

// st_blocks counts 512-byte units whatever the file system's block size, so this gives the bytes
// actually allocated.
int64_t AllocatedBytes(TOsFileHandle file) {
  struct stat info {};
  fstat(file, &info);
  return static_cast<int64_t>(info.st_blocks) * 512;
}

TEST(OsFileTest, GrowthReservesTheSpaceOfTheNewBytes) {
  test::TTempDir dir;
  TOsFileHandle file = OpenNew(dir.File("table"));
  EXPECT_EQ(OsWriteAt(file, "head", 4, 0), 4);
  ASSERT_TRUE(OsGrowFile(file, 4, 1 << 20));
  EXPECT_EQ(OsFileSize(file), 1 << 20);
  EXPECT_GE(AllocatedBytes(file), 1 << 20);
  char bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(OsReadAt(file, bytes, 8, 0), 8);
  // bytes starts as ones, so the zeros compared here must come from the file, not from the buffer.
  EXPECT_EQ(std::string(bytes, 8), std::string("head\0\0\0\0", 8));
  // A plain size change extends without reserving (sparse).
  TOsFileHandle sparse = OpenNew(dir.File("sparse"));
  ASSERT_TRUE(OsSetFileSize(sparse, 1 << 20));
  // A plain extension allocates nothing for the new bytes, so well under 1 MiB is allocated.
  EXPECT_LT(AllocatedBytes(sparse), 1 << 20);
  OsCloseFile(sparse);
  OsCloseFile(file);
}

// On a disk that is full, a growth fails and leaves the size as it was,
// while space reserved earlier still takes its writes: the property that
// lets the engine rewrite blocks in place at commit on a full disk.
TEST(OsFileTest, OnAFullDiskReservedSpaceStaysWritableAndGrowthFailsCleanly) {
  test::TSmallDisk disk(1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Failure();
  TOsFileHandle reserved = OpenNew(disk.File("reserved"));
  TOsFileHandle sparse = OpenNew(disk.File("sparse"));
  // reserved gets its 256 KiB allocated before the filler takes the rest of the disk; sparse only
  // gets its size.
  ASSERT_TRUE(OsGrowFile(reserved, 0, 256 * 1024));
  ASSERT_TRUE(OsSetFileSize(sparse, 256 * 1024));
  EXPECT_GT(disk.Fill("filler"), 0);

  const std::string block(64 * 1024, 'x');
  // Writing into the sparse file needs new blocks, which the full disk refuses with ENOSPC.
  EXPECT_EQ(OsWriteAt(sparse, block.data(), block.size(), 0), -1);
  EXPECT_EQ(errno, ENOSPC);
  for (int64_t offset = 0; offset < 256 * 1024; offset += 64 * 1024) {
    // Four writes of 64 KiB cover the 256 KiB reserved earlier, so each lands in blocks already
    // allocated.
    EXPECT_EQ(OsWriteAt(reserved, block.data(), block.size(), offset), 64 * 1024);
  }
  // GrowFile's ftruncate puts the size back to 256 KiB after the refused allocation.
  EXPECT_FALSE(OsGrowFile(reserved, 256 * 1024, 512 * 1024));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(OsFileSize(reserved), 256 * 1024);

  ASSERT_TRUE(OsDeleteFile(disk.File("filler")));
  EXPECT_TRUE(OsGrowFile(reserved, 256 * 1024, 512 * 1024));
  EXPECT_EQ(OsFileSize(reserved), 512 * 1024);
  OsCloseFile(sparse);
  OsCloseFile(reserved);
}

TEST(OsFileTest, AFaultFailsTheNthOperationOfItsKindsAndChangesNothing) {
  test::TTempDir dir;
  TOsFileHandle file = OpenNew(dir.File("data"));
  // Growing before the fault is armed gives 16 zero bytes, so the refused write at offset 2 reads
  // back as a zero.
  ASSERT_TRUE(OsGrowFile(file, 0, 16));
  // Non-sticky with the third write failing, InjectFault's test number == After + 1 gives After 2;
  // the failure returns before pwrite, so byte 2 is never written.
  TFileFault fault = test::Failing(kFaultWrite, EIO, 2);
  fault.Sticky = false;
  test::TFileFaultScope scope(fault);
  EXPECT_EQ(OsWriteAt(file, "a", 1, 0), 1);
  EXPECT_EQ(OsWriteAt(file, "b", 1, 1), 1);
  errno = 0;
  EXPECT_EQ(OsWriteAt(file, "c", 1, 2), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(OsWriteAt(file, "d", 1, 3), 1);  // only the third failed
  // Other kinds do not count.
  EXPECT_TRUE(OsGrowFile(file, 16, 32));
  EXPECT_TRUE(OsSyncFile(file));
  char bytes[4] = {};
  EXPECT_EQ(OsReadAt(file, bytes, 4, 0), 4);
  EXPECT_EQ(std::string(bytes, 4), std::string("ab\0d", 4));
  EXPECT_EQ(scope.Injected(), 1);
  OsCloseFile(file);
}

TEST(OsFileTest, AStickyFaultFailsEveryOperationUntilItIsCleared) {
  test::TTempDir dir;
  TOsFileHandle file = OpenNew(dir.File("data"));
  test::TFileFaultScope scope(test::Failing(kFaultGrow | kFaultSync, ENOSPC));
  EXPECT_FALSE(OsGrowFile(file, 0, 4096));
  EXPECT_EQ(errno, ENOSPC);
  // The size asked, 4096, exceeds the current 0, so OsSetFileSize counts it as kFaultGrow and
  // fails.
  EXPECT_FALSE(OsSetFileSize(file, 4096));  // a growth too
  EXPECT_FALSE(OsSyncFile(file));
  EXPECT_EQ(OsFileSize(file), 0);
  // 0 is not larger than the current 0, so this counts as kFaultTruncate, which the mask leaves
  // out.
  EXPECT_TRUE(OsSetFileSize(file, 0));  // a truncation is not a growth
  EXPECT_EQ(scope.Injected(), 3);
  scope.Clear();
  EXPECT_TRUE(OsGrowFile(file, 0, 4096));
  EXPECT_TRUE(OsSyncFile(file));

  // Going from 4096 to 100 is a truncation, the only kind this second fault counts.
  test::TFileFaultScope truncations(test::Failing(kFaultTruncate, EIO));
  EXPECT_FALSE(OsSetFileSize(file, 100));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(OsFileSize(file), 4096);
  OsCloseFile(file);
}

TEST(OsFileTest, AFaultCanTargetTheFileAPathNamesOrTheUnnamedFiles) {
  test::TTempDir dir;
  TOsFileHandle first = OpenNew(dir.File("first"));
  TOsFileHandle second = OpenNew(dir.File("second"));
  TOsFileHandle unnamed = OsOpenFile(dir.File("index"), TCreationDisposition::CreateAlways,
                                     TShareMode::ShareRead, TFileAttributes::DeleteOnClose);
  {
    // A NamedFile target keeps the device and inode that the path had when armed; IsTarget
    // compares each descriptor's fstat to them, so only second fails.
    test::TFileFaultScope scope(test::FailingOn(dir.File("second"), kFaultGrow));
    EXPECT_TRUE(OsGrowFile(first, 0, 100));
    EXPECT_FALSE(OsGrowFile(second, 0, 100));
    EXPECT_TRUE(OsGrowFile(unnamed, 0, 100));
  }
  TFileFault fault = test::Failing(kFaultGrow);
  // UnnamedFile matches descriptors whose st_nlink is 0, which is only the DeleteOnClose file.
  fault.Target = TFileFaultTarget::UnnamedFile;
  test::TFileFaultScope scope(fault);
  EXPECT_TRUE(OsGrowFile(first, 100, 200));
  // second grows from 0 because the earlier growth was refused before anything changed.
  EXPECT_TRUE(OsGrowFile(second, 0, 200));
  EXPECT_FALSE(OsGrowFile(unnamed, 100, 200));
  EXPECT_EQ(scope.Injected(), 1);
  OsCloseFile(unnamed);
  OsCloseFile(second);
  OsCloseFile(first);
}

// Short texts for the events of a log, to compare logs whole.
std::string Describe(const TFileEvent& event, const std::string& dir) {
  // Paths inside dir lose the prefix; any other path gets a "?" so a wrong name shows when the
  // logs are compared.
  auto name = [&](const std::string& path) {
    return path.rfind(dir + "/", 0) == 0 ? path.substr(dir.size() + 1) : "?" + path;
  };
  switch (event.Kind) {
    case TFileEventKind::Create:
      return "create " + name(event.Path);
    case TFileEventKind::Write:
      return "write " + name(event.Path) + " " + std::to_string(event.Offset) + " " + event.Bytes;
    case TFileEventKind::SetSize:
      return "size " + name(event.Path) + " " + std::to_string(event.Offset);
    case TFileEventKind::SyncFile:
      return "sync " + name(event.Path);
    case TFileEventKind::Rename:
      return "rename " + name(event.Path) + " " + name(event.To);
    case TFileEventKind::Delete:
      return "delete " + name(event.Path);
    case TFileEventKind::SyncDirectory:
      return "sync directory";
    case TFileEventKind::Marker:
      return "marker " + event.Bytes;
  }
  return "?";
}

TEST(OsFileTest, ARecordingLogsEveryChangeInOrderWithTheFileNamed) {
  test::TTempDir dir;
  // This descriptor has no entry in Names, so its name is read from /proc/self/fd on its first
  // recorded change.
  TOsFileHandle before = OpenNew(dir.File("before"));  // opened before the recording
  std::vector<std::string> log;
  {
    test::TFileRecordingScope recording;
    TOsFileHandle data = OpenNew(dir.File("data"));
    // DeleteOnClose maps the descriptor to an empty name, so its write is dropped from the log.
    TOsFileHandle unnamed = OsOpenFile(dir.File("index"), TCreationDisposition::CreateAlways,
                                       TShareMode::ShareRead, TFileAttributes::DeleteOnClose);
    EXPECT_TRUE(OsGrowFile(data, 0, 8));
    EXPECT_EQ(OsWriteAt(data, "abc", 3, 2), 3);
    EXPECT_EQ(OsWriteAt(unnamed, "xyz", 3, 0), 3);
    EXPECT_EQ(OsWriteAt(before, "q", 1, 0), 1);
    recording.Mark("one");
    EXPECT_TRUE(OsSyncFile(data));
    EXPECT_TRUE(OsSetFileSize(data, 4));
    // RecordNamedEvent moves the descriptor's name from data to moved, so the next write is logged
    // under moved.
    EXPECT_TRUE(OsReplaceFile(dir.File("data"), dir.File("moved")));
    EXPECT_EQ(OsWriteAt(data, "d", 1, 3), 1);  // the descriptor follows its file
    // The delete clears the name, so the write after it is not recorded.
    EXPECT_TRUE(OsDeleteFile(dir.File("moved")));
    EXPECT_EQ(OsWriteAt(data, "e", 1, 0), 1);  // no name left: not recorded
    {
      test::TFileFaultScope fault(test::Failing(kFaultWrite));
      // The injected failure returns before WriteAt and before recording, so the log gets nothing.
      EXPECT_EQ(OsWriteAt(before, "r", 1, 0), -1);  // refused: nothing changed
    }
    OsCloseFile(data);
    OsCloseFile(unnamed);
    // Truncating an existing file, relative to the current directory.
    test::TCurrentDirScope inside(dir.Path());
    // ShareReadWrite takes no lock, so this opens although before still holds its exclusive lock;
    // the file existed, so the log gets a SetSize of 0 rather than a Create, under the absolute
    // name.
    TOsFileHandle again = OsOpenFile("before", TCreationDisposition::CreateAlways,
                                     TShareMode::ShareReadWrite, TFileAttributes::Normal);
    OsCloseFile(again);
    for (const TFileEvent& event : recording.Stop()) log.push_back(Describe(event, dir.Path()));
  }
  EXPECT_EQ(OsWriteAt(before, "s", 1, 0), 1);  // the recording is over
  OsCloseFile(before);
  // The growth of data from 0 to 8 shows as a size event; closes and the failed write leave no
  // trace.
  const std::vector<std::string> expected = {
      "create data",     "size data 8",  "write data 2 abc", "write before 0 q",
      "marker one",      "sync data",    "size data 4",      "rename data moved",
      "write moved 3 d", "delete moved", "size before 0",
  };
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace kor
