/*
 * Tests the counter file behind LoadCounterFile: a text file of NAME $HEX records that a
 * TAutoincVector loads, rewrites in canonical form unless it is already canonical, and keeps open
 * while any of its counters is alive. Each TAutoinc writes its value in place. NextValue reserves
 * ahead, so only every second value costs a write, and releasing a counter writes its exact next
 * value. The fixture gives each test a temporary directory, sends the log there and checks in
 * TearDown that no TZObject outlives the test. Fault scopes make writes, growth or truncation
 * fail, to show that a refused write leaves both the file and the counter unchanged.
 */
#include "engine/storage/autoinc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/os_file.h"

#include "engine/base/exceptions.h"
#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/numeric.h"

#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

namespace kor {
namespace {

// Builds one canonical record: the name, a space, a dollar sign and the digits, ended by CR LF.
// With 16 digits a six-letter name gives 6 + 2 + 16 + 2 = 26 bytes, the size the first test
// checks.
std::string Record(const std::string& name, const std::string& digits) {
  return name + " $" + digits + "\r\n";
}

class AutoincTest : public ::testing::Test {
 protected:
  // The live object count is taken before any counter exists, so TearDown can compare against it.
  void SetUp() override {
    SetLogFile(Dir.File("KORLIB.OUT"));
    LiveAtStart = TZObject::LiveObjectCount();
  }
  // Any TZObject still alive at the end of a test, such as one held by a leaked reference, keeps
  // the count above its start and fails the test.
  void TearDown() override { EXPECT_EQ(TZObject::LiveObjectCount(), LiveAtStart); }

  std::string Contents() const { return test::ReadWholeFile(Name); }
  void Store(const std::string& text) const { test::WriteWholeFile(Name, text); }

  test::TTempDir Dir;
  // Members are built in declaration order, so Dir already exists when this initialiser asks it
  // for a path.
  std::string Name = Dir.File("COUNTERS.TXT");
  int32_t LiveAtStart = 0;
};

TEST_F(AutoincTest, NewCounterIsAppendedAndEverySecondValueIsWritten) {
  Store("");
  auto counters = LoadCounterFile(Name);
  // CreateCounter appends a record holding 1 at once, before any value is handed out.
  auto orders = counters->CreateCounter("ORDERS");
  EXPECT_EQ(Contents(), "ORDERS $0000000000000001\r\n");
  EXPECT_EQ(Contents().size(), 26u);
  EXPECT_EQ(counters->Count(), 1);
  EXPECT_EQ(counters->Get(1).Get(), orders.Get());
  // Find ignores case: the record is stored upper-case and is still found as orders.
  EXPECT_EQ(counters->Find("orders").Get(), orders.Get());

  // NextValue returns the current value but writes two ahead, so the file always holds a value not
  // yet handed out. Returning 1 writes 3, returning 2 uses that reserve without a write, and
  // returning 3 needs a new write of 5.
  EXPECT_EQ(orders->NextValue(), 1);
  EXPECT_EQ(Contents(), Record("ORDERS", "0000000000000003"));
  EXPECT_EQ(orders->NextValue(), 2);
  EXPECT_EQ(Contents(), Record("ORDERS", "0000000000000003"));
  EXPECT_EQ(orders->NextValue(), 3);
  EXPECT_EQ(Contents(), Record("ORDERS", "0000000000000005"));
  EXPECT_EQ(orders->Value(), 4);

  // Releasing the counter and then the vector writes the exact next value, 4, over the reserve of
  // 5.
  orders.Reset();
  counters.Reset();
  EXPECT_EQ(Contents(), Record("ORDERS", "0000000000000004"));
}

TEST_F(AutoincTest, LoadRewritesTheFileCanonically) {
  struct TCase {
    std::string Input;
    std::vector<std::pair<std::string, int64_t>> Counters;
  };
  // Names load upper-cased and values are hex. Braces hold comments, and an unclosed one runs to
  // the end. Twenty digits with leading zeros are accepted, and sixteen F digits read as -1
  // through two's complement.
  const TCase cases[] = {
      {"", {}},
      {"ab $ff", {{"AB", 255}}},
      {"{ counters }\r\n  first\t$1 {clock} Second\n\n$0000000000000000000A  _x9 "
       "$FFFFFFFFFFFFFFFF\r\n",
       {{"FIRST", 1}, {"SECOND", 10}, {"_X9", -1}}},
      {"A $7FFFFFFFFFFFFFFF{ comment to the end", {{"A", INT64_MAX}}},
      // A counter append cut short by a crash leaves zero bytes at the end.
      {"A $1\r\n" + std::string(22, '\0'), {{"A", 1}}},
      // Duplicates load as they are; lookup finds the first.
      {"a $1 A $2", {{"A", 1}, {"A", 2}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    Store(c.Input);
    auto counters = LoadCounterFile(Name);
    std::string canonical;
    ASSERT_EQ(counters->Count(), static_cast<int32_t>(c.Counters.size()));
    for (int32_t i = 1; i <= counters->Count(); ++i) {
      const auto& [name, value] = c.Counters[static_cast<size_t>(i - 1)];
      EXPECT_EQ(counters->GetName(i), name);
      EXPECT_EQ(counters->Get(i)->Value(), value);
      // The whole expected file is rebuilt from the table, with Int64ToHex giving the canonical
      // digits of each value.
      canonical += Record(name, Int64ToHex(value));
    }
    EXPECT_EQ(Contents(), canonical);
    // No temporary file may be left behind once a load returns, whether or not it rewrote the
    // file.
    EXPECT_FALSE(OsFileExists(Name + ".TMP"));
    // Nothing was reserved, so releasing writes the same values and the file stays canonical.
    counters.Reset();
    EXPECT_EQ(Contents(), canonical);
  }
}

TEST_F(AutoincTest, ValuesAreWrittenInPlace) {
  Store("A $1 LONGER_NAME $10 C $100");
  auto counters = LoadCounterFile(Name);
  // $10 is hex, so NextValue returns 16 and writes 0x12 over that record's digits only; A keeps
  // its value.
  EXPECT_EQ(counters->Find("longer_name")->NextValue(), 16);
  EXPECT_EQ(counters->Find("c")->NextValue(), 256);
  EXPECT_EQ(Contents(), Record("A", "0000000000000001") +
                            Record("LONGER_NAME", "0000000000000012") +
                            Record("C", "0000000000000102"));
  // An unknown name gives an empty reference, not an error.
  EXPECT_FALSE(counters->Find("B"));
  // A new counter goes after the existing records, starting at 1.
  auto added = counters->CreateCounter("B");
  EXPECT_EQ(added->NextValue(), 1);
  EXPECT_EQ(Contents(), Record("A", "0000000000000001") +
                            Record("LONGER_NAME", "0000000000000012") +
                            Record("C", "0000000000000102") + Record("B", "0000000000000003"));
}

TEST_F(AutoincTest, MalformedFilesAreSyntaxErrors) {
  // Every case must fail as EReaderSyntaxError. Seventeen significant digits are refused, while
  // twenty digits with leading zeros load, as the canonical test shows.
  const std::string cases[] = {
      "ORDERS",                         // a name without value
      "ORDERS $1 TIME",                 // the last name without value
      "ORDERS 0000000000000001",        // a value without "$"
      "ORDERS $",                       // "$" without digits
      "ORDERS $11111111111111111",      // 17 significant digits
      "$1 ORDERS",                      // no name
      "ORDERS $1 $2",                   // two values
      "ORDERS-X $1",                    // not an identifier
      "ORDERS $1\r\n\f",                // a control character
      std::string("A $1\0\0B $2", 10),  // zero bytes followed by text
      std::string(33, 'N') + " $1",     // a name of 33 characters
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    Store(input);
    try {
      LoadCounterFile(Name);
      ADD_FAILURE() << "loaded";
    } catch (const EReaderSyntaxError& e) {
      // A plain syntax error, not the end of the input.
      EXPECT_STREQ(e.ClassName(), "EReaderSyntaxError");
      // The position text names the file and a line, so the error points into the counter file.
      EXPECT_NE(e.InputPosition().find(Name + ", line "), std::string::npos);
    }
    // A failed load leaves the file as it was and leaves no temporary copy.
    EXPECT_EQ(Contents(), input);
    EXPECT_FALSE(OsFileExists(Name + ".TMP"));
  }
}

TEST_F(AutoincTest, MissingFileIsAnOpenError) {
  EXPECT_THROW(LoadCounterFile(Name), EFileOpenError);
}

TEST_F(AutoincTest, AdvanceWritesOnlyWhenTheValueMoves) {
  Store("TIME $20");
  auto counters = LoadCounterFile(Name);
  auto time = counters->Get(1);
  // Advance returns the value before it moves and writes the exact new value, with no reserve.
  // Advance(0) returns 32 and writes nothing, Advance(1) returns 32 and writes 0x21, and
  // Advance(0x10) returns 33 and writes 0x31.
  EXPECT_EQ(time->Advance(0), 32);
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000020"));
  EXPECT_EQ(time->Advance(1), 32);
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000021"));
  EXPECT_EQ(time->Advance(0x10), 33);
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000031"));
  EXPECT_EQ(time->Value(), 0x31);
}

TEST_F(AutoincTest, SetValueIsWrittenAtOnceAndDropsTheReserve) {
  Store("N $1");
  auto counters = LoadCounterFile(Name);
  auto n = counters->Get(1);
  EXPECT_EQ(n->NextValue(), 1);  // one value reserved
  // SetValue writes 100 (0x64) at once and drops the reserve that NextValue left, which is why
  // Advance is allowed after it.
  n->SetValue(100);
  EXPECT_EQ(Contents(), Record("N", "0000000000000064"));
  EXPECT_EQ(n->Advance(0), 100);  // allowed again: nothing reserved
  // This returns 100 and writes 0x66 = 102, the usual reserve two ahead.
  EXPECT_EQ(n->NextValue(), 100);
  EXPECT_EQ(Contents(), Record("N", "0000000000000066"));
}

TEST_F(AutoincTest, ValuesWrapAroundLikeTwoWordAddition) {
  Store("N $7FFFFFFFFFFFFFFF");
  auto counters = LoadCounterFile(Name);
  auto n = counters->Get(1);
  // The reserve wraps: INT64_MAX + 2 is written as 0x8000000000000001, and the value after
  // INT64_MAX is INT64_MIN.
  EXPECT_EQ(n->NextValue(), INT64_MAX);
  EXPECT_EQ(Contents(), Record("N", "8000000000000001"));
  EXPECT_EQ(n->NextValue(), INT64_MIN);
  n->SetValue(-1);
  // This returns -1, and -1 + 2 wraps to 1, which is written exactly.
  EXPECT_EQ(n->Advance(2), -1);
  EXPECT_EQ(Contents(), Record("N", "0000000000000001"));
}

TEST_F(AutoincTest, CounterTakenOutOfTheVectorKeepsTheFile) {
  Store("TIME $5 OTHER $1");
  auto counters = LoadCounterFile(Name);
  auto time = counters->Find("TIME");
  // Remove takes the counter out of the vector only. Its record stays in the file, and the counter
  // alone keeps the file open.
  counters->Remove(counters->IndexOf("TIME"));
  counters.Reset();
  EXPECT_THROW(LoadCounterFile(Name), EFileOpenError);  // still held through the counter
  EXPECT_EQ(time->Advance(1), 5);
  time.Reset();
  // Releasing the last counter writes 6 and leaves OTHER as it was.
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000006") + Record("OTHER", "0000000000000001"));
}

TEST_F(AutoincTest, SecondLoadFailsWhileTheFirstIsAlive) {
  Store("A $1");
  auto counters = LoadCounterFile(Name);
  EXPECT_THROW(LoadCounterFile(Name), EFileOpenError);

  // A forked child must also get EFileOpenError. It exits 0 for that, 1 if the load succeeded and
  // 2 for any other exception, using _exit so the child runs no teardown or destructors of the
  // parent's test.
  pid_t child = fork();
  if (child == 0) {
    int code = 1;
    try {
      LoadCounterFile(Name);
    } catch (const EFileOpenError&) {
      code = 0;
    } catch (...) {
      code = 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Returning 1 reserves 3; releasing the vector writes the exact 2, which the reload then reads.
  EXPECT_EQ(counters->Get(1)->NextValue(), 1);
  counters.Reset();
  EXPECT_EQ(LoadCounterFile(Name)->Get(1)->Value(), 2);
}

TEST_F(AutoincTest, StrayTemporaryFileFromACrashIsReplaced) {
  Store("A $1");
  // The leftover .TMP file holds arbitrary bytes and must not be taken for the counter file.
  test::WriteWholeFile(Name + ".TMP", "half a rewrite");
  auto counters = LoadCounterFile(Name);
  EXPECT_FALSE(OsFileExists(Name + ".TMP"));
  EXPECT_EQ(Contents(), Record("A", "0000000000000001"));
}

// A file already in canonical form (every start but the first) is used as
// it is: the same file, not a rewritten copy; a stray temporary file still
// goes. Its counters work in place as after a rewrite.
TEST_F(AutoincTest, CanonicalFileIsKeptWithoutARewrite) {
  for (bool stray : {false, true}) {
    SCOPED_TRACE(stray ? "stray temporary file" : "none");
    Store(Record("A", "0000000000000001") + Record("BB", "000000000000000A"));
    if (stray) test::WriteWholeFile(Name + ".TMP", "half a rewrite");
    struct stat before {};
    ASSERT_EQ(stat(Name.c_str(), &before), 0);
    auto counters = LoadCounterFile(Name);
    struct stat after {};
    ASSERT_EQ(stat(Name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(OsFileExists(Name + ".TMP"));
    // BB holds 0xA; its value is written in place in the same file, 0xB once the vector is
    // released.
    EXPECT_EQ(counters->Get(2)->NextValue(), 10);
    counters.Reset();
    EXPECT_EQ(Contents(), Record("A", "0000000000000001") + Record("BB", "000000000000000B"));
  }
  Store("A $1");  // not canonical: rewritten under the name, a new file
  struct stat before {};
  ASSERT_EQ(stat(Name.c_str(), &before), 0);
  auto counters = LoadCounterFile(Name);
  struct stat after {};
  ASSERT_EQ(stat(Name.c_str(), &after), 0);
  // A new inode shows the file was replaced under the same name, not rewritten in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(Contents(), Record("A", "0000000000000001"));
}

// A value is written before the counter moves: a write the disk refuses
// changes nothing, and the same value comes out once the disk works.
TEST_F(AutoincTest, AWriteTheDiskRefusesLeavesTheCounterAsItWas) {
  Store(Record("TIME", "0000000000000010") + Record("ORDERS", "0000000000000001"));
  auto counters = LoadCounterFile(Name);
  Ref<TAutoinc> time = counters->Find("TIME");
  Ref<TAutoinc> orders = counters->Find("ORDERS");
  const std::string before = Contents();
  {
    // While this scope lives, every write fails with EIO.
    test::TFileFaultScope broken(test::Failing(kFaultWrite, EIO));
    EXPECT_THROW(orders->NextValue(), EFileWriteError);
    // A repeated call fails again and still leaves the value at 1: a refused NextValue moves
    // nothing.
    EXPECT_THROW(orders->NextValue(), EFileWriteError);
    EXPECT_THROW(time->Advance(1), EFileWriteError);
    EXPECT_THROW(orders->SetValue(100), EFileWriteError);
    EXPECT_EQ(orders->Value(), 1);
    EXPECT_EQ(time->Value(), 16);
    EXPECT_EQ(Contents(), before);
  }
  // With writes working again, the refused values come out as 1 and 2 with 3 reserved, and TIME
  // moves from 16 to 17 (0x11).
  EXPECT_EQ(orders->NextValue(), 1);
  EXPECT_EQ(orders->NextValue(), 2);
  EXPECT_EQ(time->Advance(1), 16);
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000011") + Record("ORDERS", "0000000000000003"));
}

// The destructor's write only makes the file exact; refused, it leaves the
// next value or the one after it, so nothing is handed out twice.
TEST_F(AutoincTest, AShutdownWriteTheDiskRefusesRepeatsNoValue) {
  Store(Record("ORDERS", "0000000000000001"));
  {
    auto counters = LoadCounterFile(Name);
    Ref<TAutoinc> orders = counters->Find("ORDERS");
    EXPECT_EQ(orders->NextValue(), 1);
    test::TFileFaultScope broken(test::Failing(kFaultWrite, EIO));
    // The release tries to write 2 and is refused. The file keeps the reserve 3, so the reload
    // starts at 3: 2 is skipped, never repeated.
    orders.Reset();
    counters.Reset();
  }
  EXPECT_EQ(Contents(), Record("ORDERS", "0000000000000003"));
  auto counters = LoadCounterFile(Name);
  EXPECT_EQ(counters->Find("ORDERS")->NextValue(), 3);
}

// A new counter that the disk refuses leaves the file ending with its last
// record; one that cannot even give its room back leaves zeros, which the
// next new counter overwrites.
TEST_F(AutoincTest, ANewCounterTheDiskRefusesLeavesTheFileAsItWas) {
  Store(Record("TIME", "0000000000000001"));
  auto counters = LoadCounterFile(Name);
  {
    // Growth of the file is refused, so the new record never reaches it.
    test::TFileFaultScope full(test::Failing(kFaultGrow));
    EXPECT_THROW(counters->CreateCounter("ORDERS"), EFileWriteError);
  }
  {
    test::TFileFaultScope broken(test::Failing(kFaultWrite, EIO));
    EXPECT_THROW(counters->CreateCounter("ORDERS"), EFileWriteError);
  }
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000001"));
  {
    // With truncation refused too, the grown space cannot be given back: the 26 bytes of ORDERS's
    // record stay as zeros after TIME.
    test::TFileFaultScope broken(test::Failing(kFaultWrite | kFaultTruncate, EIO));
    EXPECT_THROW(counters->CreateCounter("ORDERS"), EFileWriteError);
  }
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000001") + std::string(26, '\0'));
  EXPECT_EQ(counters->Count(), 1);
  // ITEMS is written where the zeros start, and the file ends after its record with no zero byte
  // left. The reload then counts two counters.
  EXPECT_EQ(counters->CreateCounter("ITEMS")->NextValue(), 1);
  EXPECT_EQ(Contents(), Record("TIME", "0000000000000001") + Record("ITEMS", "0000000000000003"));
  counters.Reset();
  counters = LoadCounterFile(Name);
  EXPECT_EQ(counters->Count(), 2);
}

TEST_F(AutoincTest, CallerMistakesAreFatal) {
  Store("A $1");
  // Each case breaks a precondition of the counter code: counters with no file, a vector used
  // before AttachCounters or without a file, Advance backwards or while a reserve is out, a second
  // Attach, and a name that is not an identifier.
  const std::pair<const char*, void (*)(const std::string&)> cases[] = {
      {"NextValue unattached", [](const std::string&) { MakeRef<TAutoinc>(1)->NextValue(); }},
      {"SetValue unattached", [](const std::string&) { MakeRef<TAutoinc>(1)->SetValue(2); }},
      {"Advance unattached", [](const std::string&) { MakeRef<TAutoinc>(1)->Advance(1); }},
      {"CreateCounter before AttachCounters",
       [](const std::string& name) { ReadCounterFile(name)->CreateCounter("A"); }},
      {"Advance with a reserve",
       [](const std::string& name) {
         auto counter = LoadCounterFile(name)->Get(1);
         counter->NextValue();
         counter->Advance(0);
       }},
      {"Advance backwards",
       [](const std::string& name) { LoadCounterFile(name)->Get(1)->Advance(-1); }},
      {"attached twice",
       [](const std::string& name) {
         auto counter = LoadCounterFile(name)->Get(1);
         counter->Attach(MakeRef<TFile>(name + ".other", TCreationDisposition::OpenAlways), 0);
       }},
      {"CreateCounter without a file",
       [](const std::string&) { MakeRef<TAutoincVector>()->CreateCounter("A"); }},
      {"CreateCounter with a bad name",
       [](const std::string& name) { LoadCounterFile(name)->CreateCounter("A B"); }},
  };
  for (const auto& [what, run] : cases) {
    SCOPED_TRACE(what);
    // EXPECT_EXIT runs each case in a child process, so the fatal exit ends only that child. Its
    // exit code must be kFatalExitCode, and its stderr must match Err.
    EXPECT_EXIT(run(Name), ::testing::ExitedWithCode(kFatalExitCode), "Err");
  }
}

}  // namespace
}  // namespace kor
