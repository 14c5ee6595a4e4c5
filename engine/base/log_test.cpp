/*
 * Tests the engine log's line format, appending to an existing file, path resolution and failure
 * reporting. The first two cases log inside EXPECT_EXIT child processes, so each sees a fresh
 * process whose first line gets the empty separator line; the parent then reads the whole file.
 * The later cases log in the test process itself and check only return values or substrings, not
 * the whole file. The failure cases capture standard error to confirm the copy of the refused
 * line.
 */
#include "engine/base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace kor {
namespace {

// Each case runs in a child process, whose first log line is the process's
// first, as it is for a freshly loaded library.
TEST(LogTest, LinesHaveTheirFormatAndTheFirstIsPrecededByAnEmptyLine) {
  test::TTempDir dir;
  std::string path = dir.File("sub.log");
  EXPECT_EXIT(
      {
        SetLogFile(path);
        LogLine("KORLIB UP success");
        LogLine("trailing blanks \t  ");
        LogLine("");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string log = test::ReadWholeFile(path);
  // The last line logs empty text, so the two blanks after the time are trailing characters of
  // code 32 or less and are stripped, leaving the line ending at the seconds.
  std::regex expected(
      "\r\n"
      "log_test \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  KORLIB UP success\r\n"
      "log_test \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  trailing blanks\r\n"
      "log_test \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\r\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(LogTest, AppendsToAnExistingLog) {
  test::TTempDir dir;
  std::string path = dir.File("KORLIB.OUT");
  test::WriteWholeFile(path, "earlier run\r\n");
  EXPECT_EXIT(
      {
        SetLogFile(path);
        LogLine("next run");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string log = test::ReadWholeFile(path);
  // rfind at position 0 is a prefix test: the earlier content stays, followed by the new run's
  // empty separator line.
  EXPECT_EQ(log.rfind("earlier run\r\n\r\nlog_test ", 0), 0u) << log;
}

TEST(LogTest, RelativeNameIsFixedAgainstTheCurrentDirectory) {
  test::TTempDir dir;
  {
    test::TCurrentDirScope inside(dir.Path());
    SetLogFile("KORLIB.OUT");
  }
  // SetLogFile made the path absolute, so leaving the directory does not move the log.
  EXPECT_EQ(LogFilePath(), dir.File("KORLIB.OUT"));
  EXPECT_TRUE(LogLine("written after leaving the directory"));
  EXPECT_NE(test::ReadWholeFile(dir.File("KORLIB.OUT")).find("written after"), std::string::npos);
}

TEST(LogTest, UnwritableLogReportsFalse) {
  // fopen cannot create a file in a directory that does not exist, so LogLine takes the
  // standard-error path.
  SetLogFile("/nonexistent-directory/KORLIB.OUT");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LogLine("goes to standard error"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("goes to standard error"),
            std::string::npos);
}

// A log on a full disk, often the disk the line is about: the line still
// reaches standard error.
TEST(LogTest, ALogOnAFullDiskReportsFalseAndTheLineGoesToStandardError) {
  test::TSmallDisk disk(64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Failure();
  SetLogFile(disk.File("KORLIB.OUT"));
  EXPECT_TRUE(LogLine("before the disk filled"));
  disk.Fill("FILLER");
  testing::internal::CaptureStderr();
  // An 8192-byte line on the filled disk makes the write or the close fail.
  EXPECT_FALSE(LogLine(std::string(8192, 'x') + " the disk is full"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("the disk is full"), std::string::npos);
}

}  // namespace
}  // namespace kor
