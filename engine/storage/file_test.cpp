/*
 * Tests TFile against real files in a temporary directory. They cover bounds checks that end the
 * process, the exceptions and system codes for a missing file, a second writer and injected disk
 * faults, and how failures are logged. Fault scopes make chosen system operations fail while they
 * live. The log is redirected to a file so that tests can count its messages.
 */
#include "engine/storage/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "engine/base/exceptions.h"
#include "engine/base/fatal.h"
#include "engine/base/log.h"

#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

namespace kor {
namespace {

class FileTest : public ::testing::Test {
 protected:
  // Each test logs to a file in its own directory, so counts see only that test's messages.
  void SetUp() override { SetLogFile(Dir.File("KORLIB.OUT")); }
  std::string Log() const { return test::ReadWholeFile(Dir.File("KORLIB.OUT")); }
  int32_t LogLines(const std::string& text) const {
    const std::string log = Log();
    int32_t count = 0;
    // Counts occurrences of the text anywhere in the log, not whole lines; restarting at at + 1
    // also counts overlapping ones.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  test::TTempDir Dir;
};

TEST_F(FileTest, MissingFileRaisesFileOpenErrorWithTheSystemCode) {
  try {
    MakeRef<TFile>(Dir.File("missing"), TCreationDisposition::OpenExisting);
    FAIL() << "opened a missing file";
  } catch (const EFileOpenError& e) {
    // The message carries the same system code that LastError() returns.
    EXPECT_STREQ(e.what(), "EFileOpenError  LastError: 2");
    EXPECT_EQ(e.LastError(), static_cast<uint32_t>(ENOENT));
  }
}

TEST_F(FileTest, ReadsAndWritesStayWithinTheSize) {
  auto file = MakeRef<TFile>(Dir.File("f"), TCreationDisposition::OpenAlways);
  EXPECT_EQ(file->Size(), 0);
  // SetSize leaves the position at the new end, 10, so a Seek is needed before writing.
  file->SetSize(10);
  EXPECT_EQ(file->Position(), 10);
  file->Seek(2);
  EXPECT_EQ(file->Write("abc", 3), 3);
  EXPECT_EQ(file->Position(), 5);
  char buffer[4] = {};
  file->Seek(2);
  file->Read(buffer, 3);
  EXPECT_STREQ(buffer, "abc");
  // Neither a read nor a write past the size grows the file.
  file->Seek(8);
  // EXPECT_EXIT runs each call in a child process: from position 8, 3 bytes would reach 11, past
  // size 10, and Seek(11) is past it too, so each is fatal.
  EXPECT_EXIT(file->Write("abc", 3), ::testing::ExitedWithCode(kFatalExitCode), "Err");
  EXPECT_EXIT(file->Read(buffer, 3), ::testing::ExitedWithCode(kFatalExitCode), "Err");
  EXPECT_EXIT(file->Seek(11), ::testing::ExitedWithCode(kFatalExitCode), "Err");
  // The children's deaths left this process's file at size 10.
  EXPECT_EQ(file->Size(), 10);
}

TEST_F(FileTest, SecondOpenForWritingFails) {
  auto first = MakeRef<TFile>(Dir.File("t"), TCreationDisposition::OpenAlways);
  // The first handle's ShareRead refuses a second writer; once Reset closes it, the open succeeds.
  EXPECT_THROW(MakeRef<TFile>(Dir.File("t"), TCreationDisposition::OpenAlways), EFileOpenError);
  first.Reset();
  EXPECT_NO_THROW(MakeRef<TFile>(Dir.File("t"), TCreationDisposition::OpenAlways));
}

TEST_F(FileTest, InputStreamReadsFromThePositionToTheEnd) {
  test::WriteWholeFile(Dir.File("text"), "0123456789");
  auto file = MakeRef<TFile>(Dir.File("text"), TCreationDisposition::OpenExisting);
  file->Seek(3);
  auto stream = MakeRef<TFileInputStream>(std::move(file));
  char buffer[16] = {};
  // Of ten bytes, from position 3, 4 are read; a request for 16 then gets the remaining 3, and the
  // end raises EInputStreamEof.
  EXPECT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(stream->Read(buffer + 4, 16), 3);
  EXPECT_STREQ(buffer, "3456789");
  EXPECT_THROW(stream->Read(buffer, 1), EInputStreamEof);
}

TEST_F(FileTest, AWriteTheDiskRefusesRaisesFileWriteErrorAndChangesNothing) {
  const std::string name = Dir.File("t");
  auto file = MakeRef<TFile>(name, TCreationDisposition::OpenAlways);
  file->SetSize(8);
  file->Seek(2);
  {
    // Writes fail with EIO while `broken` lives; the exception carries EIO and the file name, and
    // the position stays at 2.
    test::TFileFaultScope broken(test::Failing(kFaultWrite, EIO));
    try {
      file->Write("abc", 3);
      FAIL() << "the write went through";
    } catch (const EFileWriteError& e) {
      EXPECT_STREQ(e.what(), "EFileWriteError  LastError: 5");
      EXPECT_EQ(e.LastError(), static_cast<uint32_t>(EIO));
      EXPECT_EQ(e.InputPosition(), name);
    }
    EXPECT_EQ(file->Position(), 2);
  }
  // With the scope gone, the same write succeeds and moves the position from 2 to 5.
  EXPECT_EQ(file->Write("abc", 3), 3);
  EXPECT_EQ(file->Position(), 5);
}

TEST_F(FileTest, AGrowthOrSyncTheDiskRefusesChangesNothing) {
  auto file = MakeRef<TFile>(Dir.File("t"), TCreationDisposition::OpenAlways);
  file->SetSize(100);
  file->Seek(10);
  {
    // Without an explicit code the injected failures report ENOSPC, as the catch below expects;
    // 100 to 4096 is a reserved growth and SetSize(50) a truncation.
    test::TFileFaultScope full(test::Failing(kFaultGrow | kFaultSync | kFaultTruncate));
    try {
      file->SetSize(4096);
      FAIL() << "the file grew";
    } catch (const EFileWriteError& e) {
      EXPECT_EQ(e.LastError(), static_cast<uint32_t>(ENOSPC));
    }
    EXPECT_THROW(file->SetSize(50), EFileWriteError);
    EXPECT_THROW(file->Sync(), EFileWriteError);
    EXPECT_EQ(file->Size(), 100);
    EXPECT_EQ(file->Position(), 10);
    // Reading the file back checks the size on disk, not only the cached one.
    EXPECT_EQ(test::ReadWholeFile(Dir.File("t")).size(), 100u);
  }
  file->SetSize(4096);
  EXPECT_EQ(file->Size(), 4096);
  EXPECT_EQ(test::ReadWholeFile(Dir.File("t")).size(), 4096u);
}

// A client inserting into a full disk in a loop must not fill the log too:
// a kind of operation that starts failing is logged once, with the file and
// the system's text, and once more when it works again.
TEST_F(FileTest, TheLogHearsOfAFailingOperationOnceAndOfItsRecovery) {
  const std::string name = Dir.File("t");
  auto file = MakeRef<TFile>(name, TCreationDisposition::OpenAlways);
  file->SetSize(16);
  {
    test::TFileFaultScope full(test::Failing(kFaultWrite | kFaultGrow));
    // The same growth and write fail 1000 times with one error each, so each kind logs once.
    for (int32_t i = 0; i < 1000; ++i) {
      EXPECT_THROW(file->SetSize(4096), EFileWriteError);
      // A refused SetSize leaves the position at 16, the end, so the write needs the Seek to stay
      // within the size.
      file->Seek(0);
      EXPECT_THROW(file->Write("x", 1), EFileWriteError);
    }
  }
  // One line for the growth and one for the write; recovery lines do not contain "failed".
  EXPECT_EQ(LogLines("failed"), 2) << Log();
  EXPECT_EQ(LogLines("KOR file " + name + ": growth from 16 to 4096 bytes failed: " +
                     std::string(std::strerror(ENOSPC)) + " (error 28)"),
            1)
      << Log();
  EXPECT_EQ(LogLines("KOR file " + name + ": write of 1 bytes at 0 failed"), 1) << Log();
  // The first success after the failures logs the recovery with the count 1000.
  file->SetSize(4096);
  EXPECT_EQ(LogLines("KOR file " + name + ": a growth succeeded again after 1000 failure(s)"), 1)
      << Log();
  // SetSize left the position at 4096, the end, hence the Seek; the second write finds the record
  // cleared and logs nothing, so the recovery appears once.
  file->Seek(0);
  file->Write("x", 1);
  file->Write("y", 1);
  EXPECT_EQ(LogLines("a write succeeded again after 1000 failure(s)"), 1) << Log();
}

}  // namespace
}  // namespace kor
