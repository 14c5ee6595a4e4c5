// The kor tool as a process: on a database built in a temporary directory
// (and on a copy of the example database), in every output format, loading
// with refusals, checking clean and damaged copies of the table files, over
// TCP to a korserver, and every way it refuses to run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/numeric.h"

#include "tests/support/directory_snapshot.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_client.h"
#include "tools/kor/kor_client.h"
#include "tools/kor/session_transport.h"

// Declared here so that posix_spawn can hand kor the test's own environment, as both spawning
// sites do.
extern char** environ;

namespace kor {
namespace {

// The result of one kor process. Exit stays -1 when the spawn fails or the process ends without
// exiting normally, such as by a signal, so it cannot be mistaken for kor's own codes 0, 1 and 2.
struct TRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Runs kor with `args`, standard output and error into files of `scratch`.
TRun RunKor(const test::TTempDir& scratch, const std::vector<std::string>& args) {
  // Both captures go to fixed names in `scratch`, opened with O_TRUNC, so each run overwrites the
  // previous run's output. A caller that needs an earlier run's text must keep the returned TRun,
  // not the files.
  const std::string out = scratch.File("stdout");
  const std::string err = scratch.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv[0] is the program path itself. The c_str pointers borrow from `args`, which outlives the
  // spawn. The const_cast only fits posix_spawn's char* parameter type.
  std::vector<char*> argv{const_cast<char*>(KOR_PATH)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  TRun run;
  // A failed spawn returns the default TRun: Exit -1 and empty Out and Err, which fails any test
  // that expects a real exit code.
  if (posix_spawn(&pid, KOR_PATH, &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The files are read only after waitpid, so they hold everything kor wrote, including output
  // flushed at exit.
  waitpid(pid, &status, 0);
  // A death by signal maps to -1. A kor killed by SIGPIPE while writing therefore shows up as a
  // wrong exit code, not as a pass.
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = test::ReadWholeFile(out);
  run.Err = test::ReadWholeFile(err);
  return run;
}

// Builds the text of CONFIG.ZSR. Only INETPORT varies, so the TCP test can rewrite the file with a
// free port that korserver then listens on. The other lines name the files that kStructure and
// WriteDatabase provide.
std::string Config(int32_t port) {
  return "TIMEAUTOINCID TIME\nINDEXFILENAME 'INDEX.TMP'\nINDEXFILECLUSTERSHL 12\n"
         "INDEXFILEMINBUFFER 16\nSTRUCTFILENAME 'STRUCT.ZSR'\nINETPORT " +
         std::to_string(port) + "\nAUTOINCFILENAME 'COUNTERS.ZSR'\nINPUTTIMEOUT 0\n";
}

// Two tables with unique indexes; NAME ordered without regard to case.
// SCORE has no comparator of its type.
constexpr const char* kStructure =
    "COMPFUNC BYNUMBER INTEGERCOMPFUNC\n"
    "COMPFUNC BYNAME STRINGCOMPFUNC "
    "'a=Ab=Bc=Cd=De=Ef=Fg=Gh=Hi=Ij=Jk=Kl=Lm=Mn=No=Op=Pq=Qr=Rs=St=Tu=Uv=Vw=Wx=Xy=Yz=Z'\n"
    "TABLE PERSON FILENAME 'PERSON.TBL'\n"
    "  RECORDTYPE FIELD ID INTEGER 8 FIELD NAME STRING 12 FIELD SCORE DOUBLE END\n"
    "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END INDEX FIELD NAME BYNAME END END\n"
    "ENDTABLE\n"
    "TABLE NOTE FILENAME 'NOTE.TBL'\n"
    "  RECORDTYPE FIELD ID INTEGER 4 FIELD TEXT STRING 30 END\n"
    "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END\n"
    "ENDTABLE\n"
    "END\n";

// Five people chosen for the output formats. Row 2 has an empty SCORE, which is loaded as null.
// Row 3 has a quoted comma. Row 4 has a quoted empty name and 1e300. Row 5 has a tab and a byte
// outside UTF-8, which the dumps must escape or pass through.
constexpr const char* kPeople =
    "ID,NAME,SCORE\n"
    "1,ann,1.5\n"
    "2,Bob,\n"
    "3,\"Cy, Jr\",-2\n"
    "4,\"\",1e300\n"
    "5,\"tab\tand \xff\",0.25\n";

// The stored record of PERSON: two times, ID, NAME, SCORE, a bitmap byte;
// blocks of 4 more bytes.
constexpr int kPersonBlock = 8 + 8 + 8 + 12 + 8 + 1 + 4;

// A database with PERSON loaded from kPeople, closed cleanly.
class KorToolTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh database under its own scratch directory, filled by the tool
  // itself: PERSON holds IDs 1 to 5, committed, and NOTE is empty. An ASSERT here stops the test
  // before its body runs on a half-built database.
  void SetUp() override {
    Db = Scratch.File("db");
    std::filesystem::create_directory(Db);
    WriteDatabase(Db, 7000);
    test::WriteWholeFile(Scratch.File("people.csv"), kPeople);
    const TRun load = Kor({"load", Db, "PERSON", Scratch.File("people.csv")});
    ASSERT_EQ(load.Exit, 0) << load.Out << load.Err;
    // The exact summary fixes the load report's wording as well as its counts. Five rows read,
    // none refused, all committed in one transaction.
    ASSERT_EQ(load.Out, "load PERSON: 5 records read, 0 refused, 5 inserted and committed\n");
  }

  // Static so that the failure test can build its other directories ("broken", "wide",
  // "unordered") from the same config and counter file, then overwrite STRUCT.ZSR.
  static void WriteDatabase(const std::string& dir, int32_t port) {
    test::WriteWholeFile(dir + "/CONFIG.ZSR", Config(port));
    test::WriteWholeFile(dir + "/STRUCT.ZSR", kStructure);
    test::WriteWholeFile(dir + "/COUNTERS.ZSR", "TIME $1\r\n");
  }

  // Every run of a test shares Scratch's stdout and stderr files, so results are compared from the
  // returned TRun.
  TRun Kor(const std::vector<std::string>& args) { return RunKor(Scratch, args); }

  test::TTempDir Scratch;
  std::string Db;
};

// Each case runs one catalogue command and expects exit 0, an empty standard error and exactly
// this standard output. The record sizes add up from the declared types plus one null-bitmap byte:
// PERSON is 8 + 12 + 8 + 1 = 29 bytes, and NOTE is 4 + 30 + 1 = 35.
TEST_F(KorToolTest, ShowsTheCatalogueAsTextAndJson) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Out;
  };
  const TCase cases[] = {
      {{"tables", Db},
       "NUMBER  NAME    FIELDS  RECORD BYTES\n"
       "------  ------  ------  ------------\n"
       "     1  PERSON       3            29\n"
       "     2  NOTE         2            35\n"},
      {{"tables", Db, "--json"},
       "[{\"number\":1,\"name\":\"PERSON\",\"fields\":3,\"record_bytes\":29},"
       "{\"number\":2,\"name\":\"NOTE\",\"fields\":2,\"record_bytes\":35}]\n"},
      {{"describe", Db, "person"},
       "table PERSON (number 1): 3 fields, records of 29 bytes\n"
       "NUMBER  FIELD  TYPE       OFFSET  ORDERED BY\n"
       "------  -----  ---------  ------  ---------------\n"
       "     1  ID     INTEGER 8       0  BYNUMBER\n"
       "     2  NAME   STRING 12       8  BYNAME\n"
       "     3  SCORE  DOUBLE         20  (no comparator)\n"
       "unique index: ID BYNUMBER\n"
       "unique index: NAME BYNAME\n"},
      {{"describe", Db, "NOTE", "--json"},
       "{\"table\":\"NOTE\",\"number\":2,\"record_bytes\":35,\"fields\":["
       "{\"number\":1,\"name\":\"ID\",\"type\":\"INTEGER\",\"size\":4,\"offset\":0,\"ordered_by\":"
       "\"BYNUMBER\"},{\"number\":2,\"name\":\"TEXT\",\"type\":\"STRING\",\"size\":30,\"offset\":4,"
       "\"ordered_by\":\"BYNAME\"}],\"unique_indexes\":[[{\"field\":\"ID\",\"comparator\":"
       "\"BYNUMBER\"}]]}\n"},
      {{"comparators", Db},
       "NUMBER  NAME      CLASS            COLLATION\n"
       "------  --------  ---------------  ----------------------------------------------------"
       "--------------------------\n"
       "     1  BYNUMBER  INTEGERCOMPFUNC\n"
       "     2  BYNAME    STRINGCOMPFUNC   "
       "A=aB=bC=cD=dE=eF=fG=gH=hI=iJ=jK=kL=lM=mN=nO=oP=pQ=qR=rS=s"
       "T=tU=uV=vW=wX=xY=yZ=z\n"},
      {{"comparators", Db, "--json"},
       "[{\"number\":1,\"name\":\"BYNUMBER\",\"class\":\"INTEGERCOMPFUNC\"},{\"number\":2,\"name\":"
       "\"BYNAME\",\"class\":\"STRINGCOMPFUNC\",\"collation\":\"A=aB=bC=cD=dE=eF=fG=gH=hI=iJ=jK=kL="
       "l"
       "M=mN=nO=oP=pQ=qR=rS=sT=tU=uV=vW=wX=xY=yZ=z\"}]\n"},
      // A counter per table with an ID field; the load raised PERSON's past
      // the highest ID loaded.
      {{"counters", Db},
       "NUMBER  NAME    NEXT VALUE\n"
       "------  ------  ----------\n"
       "     1  NOTE             1\n"
       "     2  PERSON           6\n"},
      {{"counters", Db, "--json"},
       "[{\"number\":1,\"name\":\"NOTE\",\"next_value\":1},"
       "{\"number\":2,\"name\":\"PERSON\",\"next_value\":6}]\n"},
  };
  // The cases run in order against the same database. None of them writes to it, so their order
  // does not matter.
  for (const TCase& c : cases) {
    // The trace names the command, and the last argument when there is more than DIR, for example
    // "describe person" or "tables --json". A failing case can then be told apart from its plain
    // sibling.
    SCOPED_TRACE(c.Args[0] + (c.Args.size() > 2 ? " " + c.Args.back() : ""));
    const TRun run = Kor(c.Args);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Err, "");
  }
}

// The dump cases run against the five loaded people. The default order is the first unique index
// (ID). NAME under BYNAME sorts the empty text first and ignores case. --where picks records by
// equal key, and --limit cuts the output after that many records, 0 giving only the CSV header.
TEST_F(KorToolTest, DumpsRecordsInEveryFormat) {
  struct TCase {
    std::vector<std::string> Options;
    std::string Out;
  };
  const TCase cases[] = {
      // By the first unique index (ID); nulls as such, the empty text
      // empty, bytes outside UTF-8 and control characters escaped.
      {{},
       "ID  NAME              SCORE\n"
       "--  ---------------  ------\n"
       " 1  ann                 1.5\n"
       " 2  Bob                NULL\n"
       " 3  Cy, Jr               -2\n"
       " 4                   1e+300\n"
       " 5  tab\\x09and \\xff    0.25\n"},
      {{"--csv"},
       "ID,NAME,SCORE\n1,ann,1.5\n2,Bob,\n3,\"Cy, Jr\",-2\n4,\"\",1e+300\n5,tab\tand \xff,0.25\n"},
      {{"--json"},
       "{\"ID\":1,\"NAME\":\"ann\",\"SCORE\":1.5}\n"
       "{\"ID\":2,\"NAME\":\"Bob\",\"SCORE\":null}\n"
       "{\"ID\":3,\"NAME\":\"Cy, Jr\",\"SCORE\":-2}\n"
       "{\"ID\":4,\"NAME\":\"\",\"SCORE\":1e+300}\n"
       "{\"ID\":5,\"NAME\":\"tab\\tand \\udcff\",\"SCORE\":0.25}\n"},
      // NAME under BYNAME: case ignored, the empty text first.
      {{"--order", "NAME", "--csv"},
       "ID,NAME,SCORE\n4,\"\",1e+300\n1,ann,1.5\n2,Bob,\n3,\"Cy, Jr\",-2\n5,tab\tand \xff,0.25\n"},
      {{"--where", "NAME=BOB", "--csv"}, "ID,NAME,SCORE\n2,Bob,\n"},
      {{"--where=ID=3", "--json"}, "{\"ID\":3,\"NAME\":\"Cy, Jr\",\"SCORE\":-2}\n"},
      {{"--where", "ID=9", "--csv"}, "ID,NAME,SCORE\n"},
      {{"--limit", "2", "--order=NAME", "--csv"}, "ID,NAME,SCORE\n4,\"\",1e+300\n1,ann,1.5\n"},
      {{"--limit", "0", "--csv"}, "ID,NAME,SCORE\n"},
  };
  // DIR and TABLE are fixed, and only the options vary from case to case.
  for (const TCase& c : cases) {
    std::vector<std::string> args{"dump", Db, "PERSON"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    // The trace lists the options, so the case with no options shows an empty trace.
    std::string trace;
    for (const std::string& option : c.Options) trace += option + " ";
    SCOPED_TRACE(trace);
    const TRun run = Kor(args);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Err, "");
  }
}

// Progress goes to standard error only. Each update starts with a carriage return, so only the end
// of the stream is checked. The dump reports a count, while the load, which knows its file's size,
// shows a 30-mark bar at 100%.
TEST_F(KorToolTest, ShowsProgressOnStandardErrorWhenAsked) {
  TRun dump = Kor({"dump", Db, "PERSON", "--csv", "--progress"});
  EXPECT_EQ(dump.Exit, 0);
  EXPECT_TRUE(dump.Err.ends_with("\rdump PERSON: 5 records\n")) << dump.Err;

  test::WriteWholeFile(Scratch.File("notes.csv"), "ID,TEXT\n1,one\n2,two\n");
  TRun load = Kor({"load", Db, "NOTE", Scratch.File("notes.csv"), "--progress"});
  EXPECT_EQ(load.Exit, 0);
  EXPECT_TRUE(load.Err.ends_with("\rload NOTE: [" + std::string(30, '#') + "] 100% 2 records\n"))
      << load.Err;
}

// Models `kor dump ... | head` after head has exited. The read end is closed before kor starts, so
// its first write to standard output meets a pipe with no reader. Standard error is inherited,
// since only fd 1 is redirected.
TEST_F(KorToolTest, StopsQuietlyWhenItsOutputIsClosed) {
  // A pipe nobody reads (kor dump ... | head, once head has gone).
  int ends[2];
  // O_CLOEXEC keeps both pipe ends out of the child except through the dup2 onto fd 1, which
  // clears the flag on the new descriptor. Without it, an inherited read end would let kor's
  // writes succeed.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // Closed before the spawn, so no reader exists at any moment kor writes.
  close(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  std::vector<char*> argv{const_cast<char*>(KOR_PATH), const_cast<char*>("dump"),
                          const_cast<char*>(Db.c_str()), const_cast<char*>("PERSON"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, KOR_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, so kor's fd 1 is the pipe's only writer.
  close(ends[1]);
  int status = 0;
  // A kor killed by SIGPIPE would not count as exited, so this ASSERT fails rather than passing on
  // a signal.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The session was still closed in order.
  EXPECT_TRUE(test::ReadWholeFile(Db + "/KORLIB.OUT").ends_with("KORLIB DOWN success\r\n"));
}

// A refused record leaves the file's other records uncommitted unless --commit-partial is given.
// Lines are counted in the file, not in records: the quoted name spanning the sixth and seventh
// lines makes "Hal" the eighth. That gives 11 records read, 8 refused and 3 loadable (IDs 10, 12
// and 16).
TEST_F(KorToolTest, LoadReportsEachRefusedRecordAndCommitsOnlyWhenAsked) {
  // Refusals of every kind, among records that would load: the engine's
  // (a key already in the table, or earlier in the file) and the tool's.
  test::WriteWholeFile(Scratch.File("more.csv"),
                       "name,ID\n"                   // any order, case ignored; SCORE left null
                       "Dee,10\n"                    // 2
                       "ANN,11\n"                    // 3: the NAME of ID 1 under BYNAME
                       "Eve,x\n"                     // 4
                       "Fay,2\n"                     // 5: ID 2 is taken
                       "\"Gus\nGray\",12\n"          // 6: a text over two lines
                       "Hal\n"                       // 8: one field short
                       "Ida,99999999999999999999\n"  // 9
                       "Jo\"e,14\n"                  // 10
                       "a name of 13 c,15\n"         // 11: longer than 12 bytes
                       "Kim,16\n"                    // 12
                       "Kim,17\n");                  // 13: repeats line 12's name
  // The same eight refusal lines are expected from both runs, followed by a different summary. The
  // file is named as given on the command line, since kor runs in the scratch directory.
  const std::string expected =
      "more.csv, line 3: refused: refused by the engine: a unique index already holds its key\n"
      "more.csv, line 4: refused: ID: not a whole number\n"
      "more.csv, line 5: refused: refused by the engine: a unique index already holds its key\n"
      "more.csv, line 8: refused: 1 fields where the header names 2\n"
      "more.csv, line 9: refused: ID: out of range for INTEGER 8\n"
      "more.csv, line 10: refused: not valid CSV: a quote inside an unquoted field\n"
      "more.csv, line 11: refused: NAME: 14 bytes, more than the field's 12\n"
      "more.csv, line 13: refused: refused by the engine: a unique index already holds its key\n";
  // Taken before either load, to show that the run without --commit-partial leaves PERSON's
  // records as they were.
  const std::string before = Kor({"dump", Db, "PERSON", "--csv"}).Out;

  // Run in the scratch directory so the file is named as given.
  const std::string file = "more.csv";
  // From here on, kor runs with the scratch directory as its working directory, so "more.csv"
  // resolves there and is reported as written.
  test::TCurrentDirScope inScratch(Scratch.Path());
  TRun refused = Kor({"load", Db, "PERSON", file});
  // Exit 1 is kExitFindings: the load ran and refused records. It is not a failure to run.
  EXPECT_EQ(refused.Exit, 1);
  EXPECT_EQ(refused.Out, expected +
                             "load PERSON: 11 records read, 8 refused; nothing committed "
                             "(--commit-partial commits the other 3)\n");
  // The refused run committed nothing: the dump is identical to the one taken before it.
  EXPECT_EQ(Kor({"dump", Db, "PERSON", "--csv"}).Out, before);

  // The same file again, now committing the 3 records that passed. The refusals and the exit code
  // stay the same.
  TRun partial = Kor({"load", Db, "PERSON", file, "--commit-partial"});
  EXPECT_EQ(partial.Exit, 1);
  EXPECT_EQ(partial.Out,
            expected + "load PERSON: 11 records read, 8 refused, 3 inserted and committed\n");
  EXPECT_EQ(Kor({"dump", Db, "PERSON", "--csv", "--where", "ID=10"}).Out,
            "ID,NAME,SCORE\n10,Dee,\n");
  // The two-line quoted name comes back with its newline, quoted again on output.
  EXPECT_EQ(Kor({"dump", Db, "PERSON", "--csv", "--where", "ID=12"}).Out,
            "ID,NAME,SCORE\n12,\"Gus\nGray\",\n");
  // The load raised PERSON's counter past the highest ID it committed, 16, so the next value is
  // 17. NOTE's counter stays at 1.
  EXPECT_EQ(Kor({"counters", Db, "--json"}).Out,
            "[{\"number\":1,\"name\":\"NOTE\",\"next_value\":1},"
            "{\"number\":2,\"name\":\"PERSON\",\"next_value\":17}]\n");
  // After the partial commit, both unique indexes agree with the table file, so check finds
  // nothing.
  EXPECT_EQ(Kor({"check", Db}).Exit, 0);
}

// Damage done to a cleanly closed PERSON.TBL (its blocks: 1 to 5 the
// records, 6 to 16 free, the list running 6, 7, ... 16).
using TDamage = std::function<void(std::string& file)>;

// Overwrites the 32-bit word at byte `offset` in the engine's own encoding. The damage cases aim
// it at block starts (multiples of 49). Word 0 of the file holds the free-list head, or -1 for a
// file not closed cleanly. A block's first word holds its status, and in a free block the word at
// +4 holds the next free block.
void SetWord(std::string& file, int64_t offset, int32_t value) {
  EncodeInt32(reinterpret_cast<unsigned char*>(file.data() + offset), value);
}

// Each case damages one copy of the clean PERSON.TBL, runs check, and expects the exit code and
// every listed line somewhere in the output. The directory must also be unchanged afterwards, even
// when check reports what the next start would do. Exit 1 means problems were found. Recoverable
// states such as an unclosed file exit 0.
TEST_F(KorToolTest, CheckFindsWhatDamagedTableFilesHold) {
  struct TCase {
    const char* Name;
    TDamage Damage;
    int Exit;
    std::vector<std::string> Lines;
  };
  const std::string person = "PERSON.TBL";
  const TCase cases[] = {
      {"intact",
       [](std::string&) {},
       0,
       {"table PERSON (PERSON.TBL)",
        "  file: 17 blocks of 49 bytes, 5 versions, 5 records, 11 free blocks",
        "  unique index (ID BYNUMBER): 5 records, the same as the file's",
        "  unique index (NAME BYNAME): 5 records, the same as the file's", "table NOTE (NOTE.TBL)",
        "check: 2 tables, every table file agrees with its indexes"}},
      {"a record copied into a free block",
       [](std::string& file) {
         // Copies block 1, a record in use, over free block 10. The free list now reaches a block
         // whose status is 1, and the table holds ID 1 twice, so the engine refuses to open and
         // check reports only what it read from the file.
         file.replace(10 * kPersonBlock, kPersonBlock, file, 1 * kPersonBlock, kPersonBlock);
       },
       1,
       // The engine refuses a unique index over duplicates, so it is not
       // opened; what the file shows is still reported.
       {"  problem: PERSON.TBL: the free list reaches block 10, whose status is 1",
        "check: 2 problems; the engine was not opened: table PERSON: PERSON.TBL holds more than "
        "one record with the key ID=1 of its unique index (ID) (STRUCT.ZSR, line 3); remove the "
        "duplicates or declare the index without them"}},
      {"a status neither free nor in use",
       [](std::string& file) { SetWord(file, 7 * kPersonBlock, 7); },
       1,
       {"  problem: PERSON.TBL: 1 blocks with a status neither 1 (in use) nor 0 (free), counted "
        "as free: 7",
        "  problem: PERSON.TBL: the free list reaches block 7, whose status is 7",
        "check: 2 problems in 2 tables"}},
      {"a free list that loops",
       [](std::string& file) { SetWord(file, 9 * kPersonBlock + 4, 6); },
       1,
       {"  problem: PERSON.TBL: the free list loops back to block 6",
        "check: 1 problem in 2 tables"}},
      {"a free list that leaves the file",
       [](std::string& file) { SetWord(file, 16 * kPersonBlock + 4, 40); },
       1,
       {"  problem: PERSON.TBL: the free list links from block 16 to 40, outside the file"}},
      {"a free list head outside the file",
       [](std::string& file) { SetWord(file, 0, 17); },
       1,
       {"  problem: PERSON.TBL: free-list head 17 lies outside the file's blocks 1..16"}},
      {"free blocks off the list",
       [](std::string& file) { SetWord(file, 12 * kPersonBlock + 4, 0); },
       1,
       {"  problem: PERSON.TBL: 4 free blocks are not on the free list"}},
      // What the next start would do is reported, not done.
      {"a file not closed",
       [](std::string& file) { SetWord(file, 0, -1); },
       0,
       {"  next start: rebuilds the free list (word 0 holds -1: the file was not closed cleanly)"}},
      {"an uncommitted version",
       [](std::string& file) {
         // Rewrites the 8 bytes at +4, the block's first time stamp, as the words 0 and -1,
         // leaving the second time and the record as they were. Check counts block 3 as a version
         // never committed: 4 records of 5 versions, still 11 free.
         SetWord(file, 3 * kPersonBlock + 4, 0);
         SetWord(file, 3 * kPersonBlock + 8, -1);
       },
       0,
       {"  file: 17 blocks of 49 bytes, 5 versions, 4 records, 11 free blocks",
        "  next start: drops 1 version never committed (block 3)",
        "  unique index (ID BYNUMBER): 4 records, the same as the file's"}},
      // Not opened: the engine would read the records with a wrong layout.
      {"a partial block at the end",
       [](std::string& file) { file += "xyz"; },
       1,
       {"  problem: PERSON.TBL: 3 bytes after the last whole block of 49: not written with the "
        "structure file's record type",
        "check: 1 problem; the engine was not opened: PERSON.TBL: 3 bytes after its last whole "
        "block of 49: not written with the record type of PERSON in STRUCT.ZSR; not opened, as "
        "the engine's recovery would drop its records"}},
      // An empty table, whose file the next start creates.
      {"no table file",
       [](std::string&) {},
       0,
       {"table PERSON (PERSON.TBL)\n  file: none, an empty table\n  next start: creates the file",
        "  unique index (ID BYNUMBER): 0 records, the same as the file's"}},
  };
  // Every case starts from the same clean Db, because each works on its own copy.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir copy;
    // The recursive copy includes KORLIB.OUT and the index files, so the snapshot compares the
    // whole database that check sees.
    std::filesystem::copy(Db, copy.Path(), std::filesystem::copy_options::recursive);
    std::string file = test::ReadWholeFile(copy.File(person));
    // Precondition for every damage offset: the clean file is exactly 17 blocks of 49 bytes (block
    // 0 for the head, 5 records, 11 free), so 833 bytes.
    ASSERT_EQ(file.size(), 17u * kPersonBlock);
    c.Damage(file);
    // This case's damage does nothing. The file is removed instead of rewritten, and check must
    // report an empty table whose file the next start creates.
    if (std::string(c.Name) == "no table file") {
      std::filesystem::remove(copy.File(person));
    } else {
      test::WriteWholeFile(copy.File(person), file);
    }
    // The snapshot is taken after aging and compared after check, so any file check wrote, touched
    // or created shows up as a difference.
    test::AgeDirectory(copy.Path());
    const test::TDirectorySnapshot before(copy.Path());
    const TRun run = Kor({"check", copy.Path()});
    EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
    for (const std::string& line : c.Lines) {
      // Only presence is checked, not order or the full output. The newline appended makes each
      // expected text match whole lines. Entries that embed newlines, as in the "no table file"
      // case, must appear as consecutive lines.
      EXPECT_NE(run.Out.find(line + "\n"), std::string::npos) << line << "\n" << run.Out;
    }
    EXPECT_EQ(run.Err, "");
    // The check changed nothing, the log included.
    EXPECT_EQ(before.Differences(test::TDirectorySnapshot(copy.Path())), "");
  }
}

// Leaves `dir` (PERSON holding IDs 1 to 5, committed) as an engine killed
// with SIGKILL leaves it: a child process opens the engine on it in
// process, as kor does; transaction 1 stays open, so that its snapshot
// keeps the versions later commits end; transaction 2 deletes ID 1 and
// commits; transaction 3 inserts IDs 10 and 11 and deletes ID 2, and the
// child is killed while it holds them. False when the child did not get
// that far.
bool KillAnEngineHoldingChanges(const std::string& dir) {
  // The engine runs in a child so that it can be killed without the test process dying. The parent
  // only waits and looks at how the child ended.
  const pid_t child = fork();
  if (child == 0) {
    try {
      // The engine opens its files relative to the working directory. The _exit codes 2, 3 and 4
      // cover the ways the child can stop short, and all of them make the function return false.
      if (chdir(dir.c_str()) != 0) _exit(2);
      // The child's engine writes the same log file kor does, so the killed log is part of what
      // the check's snapshot must leave untouched.
      SetLogFile("KORLIB.OUT");
      tool::TSessionTransport session(dir, TFileAccess::ReadWrite);
      tool::TKorClient client(session);
      // PERSON's view record: ID INTEGER 8, NAME STRING 12, SCORE DOUBLE,
      // a bitmap byte; ordered by ID (field 1, comparator 1).
      constexpr int32_t kPerson = 1;
      constexpr int32_t kFields = 3;
      constexpr int32_t kRecordSize = 29;
      // A view ordered by field 1 (ID) under comparator 1, BYNUMBER, the first COMPFUNC declared.
      const std::vector<tool::TKeyPart> byId{{1, 1}};
      // Builds a 29-byte view record: the ID in 8 bytes at 0, and the name at 8 without a
      // terminator, so it must fit in 12 bytes. SCORE's 8 bytes stay zero and are marked null, and
      // the bitmap byte is last. Only the ID matters for a seek, so an empty name serves there.
      auto record = [](int64_t id, const char* name) {
        std::vector<uint8_t> bytes(kRecordSize, 0);
        EncodeInt64(bytes.data(), id);
        memcpy(bytes.data() + 8, name, strlen(name));
        bytes[kRecordSize - 1] = 0x03;  // ID and NAME present
        return bytes;
      };
      // A data reply without kFailed in its status means the engine made the change.
      auto changed = [](int32_t status) { return (status & tool::kFailed) == 0; };
      // Transaction 1 is never committed, rolled back or used. Its open snapshot still sees the
      // versions that transaction 2 ends, so recovery finds them still needed.
      client.BeginTransaction();
      const int32_t deleter = client.BeginTransaction();
      int32_t view = client.OpenTable(kPerson, kFields, deleter, byId, kRecordSize);
      // The first key part of ID 1 places the view on that record. Status 0 means it stands on a
      // record and not before the first or after the last.
      bool done = client.SeekForward(view, record(1, "").data(), 1) == 0 &&
                  changed(client.DeleteCurrentRecord(view));
      client.CloseTable(view);
      // Committed while transaction 1 is still open: ID 1's version now has a committed end, which
      // the next start drops.
      client.CommitTransaction(deleter);
      const int32_t writer = client.BeginTransaction();
      view = client.OpenTable(kPerson, kFields, writer, byId, kRecordSize);
      // The && chain stops at the first step that fails. Two inserts and one delete are then held
      // uncommitted by transaction 3 when the child dies.
      done = done && changed(client.InsertRecord(view, record(10, "ten").data())) &&
             changed(client.InsertRecord(view, record(11, "eleven").data())) &&
             client.SeekForward(view, record(2, "").data(), 1) == 0 &&
             changed(client.DeleteCurrentRecord(view));
      if (!done) _exit(4);
      // SIGKILL cannot be caught, so the engine gets no chance to close its files. pause() keeps
      // the child from reaching the parent's code should the signal not be delivered at once.
      kill(getpid(), SIGKILL);
      pause();
    } catch (...) {
      // Swallowed: the parent learns of it from the exit code.
      _exit(3);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  // True only for a death by SIGKILL. Any _exit, or a normal return, means the database is not in
  // the state the test needs.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The block numbers a report line names: "(block 3)", "(blocks 6, 7)".
std::vector<int32_t> BlocksNamed(const std::string& line) {
  std::vector<int32_t> blocks;
  // "(block" matches both the singular and the plural form. A line naming no blocks yields an
  // empty list.
  size_t at = line.find("(block");
  if (at == std::string::npos) return blocks;
  // Moves to the space just before the first number.
  at = line.find(' ', at);
  while (at != std::string::npos && at < line.size()) {
    // stoi stops at the ',' or ')' after the digits. For "(blocks 6, 7)" it reads 6, then finds ",
    // " and steps onto its space to read 7. No further ", " is found, which ends the loop.
    blocks.push_back(std::stoi(line.substr(at + 1)));
    at = line.find(", ", at + 1);
    if (at != std::string::npos) ++at;
  }
  return blocks;
}

// After the kill, PERSON holds 7 versions: IDs 1 to 5 plus the two uncommitted inserts, leaving 16
// - 7 = 9 free blocks. Check must name the blocks recovery will drop or reopen, change nothing,
// and exit 0, because recovery can handle this state. The second half lets a real start run and
// checks each block against that report.
TEST_F(KorToolTest, CheckOfAKilledEngineChangesNothingAndSaysWhatTheNextStartDoes) {
  // Without the killed state, nothing that follows is meaningful, so the test stops here.
  ASSERT_TRUE(KillAnEngineHoldingChanges(Db));
  test::AgeDirectory(Db);
  // Taken after aging, so the comparison after check catches any write, including a new line in
  // the log.
  const test::TDirectorySnapshot killed(Db);
  const TRun check = Kor({"check", Db});
  EXPECT_EQ(check.Exit, 0) << check.Out << check.Err;
  EXPECT_EQ(check.Err, "");
  EXPECT_EQ(check.Out,
            "table PERSON (PERSON.TBL)\n"
            "  file: 17 blocks of 49 bytes, 7 versions, 4 records, 9 free blocks\n"
            "  next start: rebuilds the free list (word 0 holds -1: the file was not closed "
            "cleanly)\n"
            "  next start: drops 2 versions never committed (blocks 6, 7)\n"
            "  next start: drops 1 version whose end was committed (block 1)\n"
            "  next start: reopens 1 version whose end was never committed (block 2)\n"
            "  unique index (ID BYNUMBER): 4 records, the same as the file's\n"
            "  unique index (NAME BYNAME): 4 records, the same as the file's\n"
            "table NOTE (NOTE.TBL)\n"
            "  file: 1 blocks of 55 bytes, 0 versions, 0 records, 0 free blocks\n"
            "  next start: rebuilds the free list (word 0 holds -1: the file was not closed "
            "cleanly)\n"
            "  unique index (ID BYNUMBER): 0 records, the same as the file's\n"
            "check: 2 tables, every table file agrees with its indexes\n");
  // Byte for byte and time for time, the log included; nothing made.
  EXPECT_EQ(killed.Differences(test::TDirectorySnapshot(Db)), "");

  // A real start does what the report said, and no more.
  std::vector<int32_t> dropped;
  std::vector<int32_t> reopened;
  // Walks the report line by line, collecting the blocks named by the "drops" and "reopens" lines.
  for (size_t at = 0, end; (end = check.Out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = check.Out.substr(at, end - at);
    if (line.starts_with("  next start: drops ")) {
      for (int32_t block : BlocksNamed(line)) dropped.push_back(block);
    } else if (line.starts_with("  next start: reopens ")) {
      for (int32_t block : BlocksNamed(line)) reopened.push_back(block);
    }
  }
  // Three drops (the two uncommitted inserts and the committed delete of ID 1) and one reopen (the
  // uncommitted delete of ID 2). Each block below is judged by these lists, not by the numbers
  // written in the expected report.
  ASSERT_EQ(dropped.size(), 3u);
  ASSERT_EQ(reopened.size(), 1u);
  // The killed file, read before any engine opens it. The dump that follows opens the engine, and
  // that start does the recovery.
  const std::string before = test::ReadWholeFile(Db + "/PERSON.TBL");
  // After recovery, ID 1 is gone, IDs 10 and 11 were never there, and ID 2 is back.
  EXPECT_EQ(Kor({"dump", Db, "PERSON", "--csv"}).Out,
            "ID,NAME,SCORE\n2,Bob,\n3,\"Cy, Jr\",-2\n4,\"\",1e+300\n5,tab\tand \xff,0.25\n");
  const std::string after = test::ReadWholeFile(Db + "/PERSON.TBL");
  ASSERT_EQ(after.size(), before.size());
  auto word = [](const std::string& file, int64_t offset) {
    return DecodeInt32(reinterpret_cast<const unsigned char*>(file.data() + offset));
  };
  auto time = [](const std::string& file, int64_t offset) {
    return DecodeInt64(reinterpret_cast<const unsigned char*>(file.data() + offset));
  };
  // Each block from 1 to 16 is checked by what the report said of it. A dropped block goes from
  // status 1 to 0. A reopened block keeps status 1, gets its second time cleared, and keeps its
  // record bytes from +20 on. Other blocks in use stay byte for byte the same, and every other
  // block ends up free.
  for (int32_t block = 1; block < 17; ++block) {
    SCOPED_TRACE(block);
    const int64_t at = int64_t{block} * kPersonBlock;
    const bool drop = std::find(dropped.begin(), dropped.end(), block) != dropped.end();
    const bool reopen = std::find(reopened.begin(), reopened.end(), block) != reopened.end();
    if (drop) {
      EXPECT_EQ(word(before, at), 1);
      EXPECT_EQ(word(after, at), 0);
    } else if (reopen) {
      // The second time stamp lies at +4+8 = +12. The kill left it set by the uncommitted delete,
      // and reopening clears it to 0.
      EXPECT_NE(time(before, at + 4 + 8), 0);
      EXPECT_EQ(word(after, at), 1);
      EXPECT_EQ(time(after, at + 4 + 8), 0);
      EXPECT_EQ(after.substr(at + 4 + 16, kPersonBlock - 4 - 16),
                before.substr(at + 4 + 16, kPersonBlock - 4 - 16));
    } else if (word(before, at) == 1) {
      EXPECT_EQ(after.substr(at, kPersonBlock), before.substr(at, kPersonBlock));
    } else {
      EXPECT_EQ(word(after, at), 0);
    }
  }
  // A clean close replaced the -1 in word 0.
  EXPECT_NE(word(after, 0), -1);  // closed cleanly
  const TRun again = Kor({"check", Db});
  EXPECT_EQ(again.Exit, 0);
  // After recovery: 4 versions, all of them records, and 16 - 4 = 12 free blocks. No "next start"
  // line remains, because the start left nothing to recover.
  EXPECT_NE(
      again.Out.find("  file: 17 blocks of 49 bytes, 4 versions, 4 records, 12 free blocks\n"),
      std::string::npos)
      << again.Out;
  EXPECT_EQ(again.Out.find("next start"), std::string::npos) << again.Out;
}

// Beside the table files' recovery, a start creates a missing table file
// and rewrites a counter file written by hand; check says so and does
// neither.
TEST_F(KorToolTest, CheckSaysWhatTheNextStartCreatesAndRewrites) {
  // Two states a start repairs: NOTE's table file is missing, and the counter file has a
  // hand-written line in front. Check must report both and write neither.
  std::filesystem::remove(Db + "/NOTE.TBL");
  const std::string counters = test::ReadWholeFile(Db + "/COUNTERS.ZSR");
  test::WriteWholeFile(Db + "/COUNTERS.ZSR", "{ edited by hand }\r\n" + counters);
  test::AgeDirectory(Db);
  const test::TDirectorySnapshot before(Db);
  const TRun check = Kor({"check", Db});
  EXPECT_EQ(check.Exit, 0) << check.Out << check.Err;
  EXPECT_NE(check.Out.find("table NOTE (NOTE.TBL)\n"
                           "  file: none, an empty table\n"
                           "  next start: creates the file\n"
                           "  unique index (ID BYNUMBER): 0 records, the same as the file's\n"
                           "counters (COUNTERS.ZSR)\n"
                           "  next start: rewrites the file in the engine's own form\n"
                           "check: 2 tables, every table file agrees with its indexes\n"),
            std::string::npos)
      << check.Out;
  EXPECT_EQ(before.Differences(test::TDirectorySnapshot(Db)), "");

  // A catalogue command opens the engine, which creates NOTE.TBL and rewrites the counter file.
  // The rewritten counters equal the original text, so the engine's own form drops only the added
  // line.
  EXPECT_EQ(Kor({"tables", Db}).Exit, 0);
  EXPECT_TRUE(std::filesystem::exists(Db + "/NOTE.TBL"));
  EXPECT_EQ(test::ReadWholeFile(Db + "/COUNTERS.ZSR"), counters);
  EXPECT_EQ(Kor({"check", Db}).Out.find("next start"), std::string::npos);
}

// Each case must fail with exit 2 and exactly one line on standard error, written before anything
// reaches standard output. The directories are built to fail in distinct ways: empty, unreadable
// structure, wider record type, oversized key, nothing orderable.
TEST_F(KorToolTest, FailsWithOneLineSayingWhatWasWrong) {
  const std::string bare = Scratch.File("bare");
  std::filesystem::create_directory(bare);
  const std::string broken = Scratch.File("broken");
  std::filesystem::create_directory(broken);
  WriteDatabase(broken, 7000);
  test::WriteWholeFile(broken + "/STRUCT.ZSR",
                       "COMPFUNC BYNUMBER INTEGERCOMPFUNC\nTABLE T\n  FILE 'T.TBL'\n");
  // NAME widened from 12 to 16 bytes over the file written with 12.
  const std::string changed = Scratch.File("changed");
  std::filesystem::copy(Db, changed, std::filesystem::copy_options::recursive);
  std::string structure = kStructure;
  // "NAME STRING 12" is 14 characters long. Widening NAME to 16 makes the stored block 53 bytes,
  // and the 833-byte file holds 15 whole blocks (795 bytes) plus 38 bytes left over, which kor
  // refuses to open.
  structure.replace(structure.find("NAME STRING 12"), 14, "NAME STRING 16");
  test::WriteWholeFile(changed + "/STRUCT.ZSR", structure);
  const std::string tableFile = test::ReadWholeFile(changed + "/PERSON.TBL");
  // A text too wide for a key of the 4096-byte index pages.
  const std::string wide = Scratch.File("wide");
  std::filesystem::create_directory(wide);
  WriteDatabase(wide, 7000);
  test::WriteWholeFile(
      wide + "/STRUCT.ZSR",
      "COMPFUNC BYNUMBER INTEGERCOMPFUNC\nCOMPFUNC BYTEXT STRINGCOMPFUNC 'ab'\n"
      "TABLE T FILENAME 'T.TBL' RECORDTYPE FIELD ID INTEGER 8 FIELD BODY STRING 5000 "
      "END UNIQUEINDEXES END ENDTABLE END\n");
  // Nothing of it can be ordered: no comparator accepts a DOUBLE.
  const std::string unordered = Scratch.File("unordered");
  // With a single DOUBLE field and only an INTEGERCOMPFUNC comparator, no order can be built for a
  // view, so even a plain dump is refused.
  std::filesystem::create_directory(unordered);
  WriteDatabase(unordered, 7000);
  test::WriteWholeFile(unordered + "/STRUCT.ZSR",
                       "COMPFUNC BYNUMBER INTEGERCOMPFUNC\nTABLE M FILENAME 'M.TBL' RECORDTYPE "
                       "FIELD X DOUBLE END UNIQUEINDEXES END ENDTABLE END\n");
  // Header errors in CSV files: an unknown field, the same field named twice under different case,
  // and an empty file with no header at all.
  test::WriteWholeFile(Scratch.File("bad.csv"), "ID,AGE\n1,2\n");
  test::WriteWholeFile(Scratch.File("twice.csv"), "ID,id\n1,2\n");
  test::WriteWholeFile(Scratch.File("empty.csv"), "");
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  const TCase cases[] = {
      {{"tables", Scratch.File("none")},
       "kor: " + Scratch.File("none") + ": cannot enter: No such file or directory\n"},
      {{"tables", bare}, "kor: " + bare + ": no CONFIG.ZSR here: not a database directory\n"},
      {{"tables", broken},
       "kor: database " + broken + ": cannot open: EReaderSyntaxError at STRUCT.ZSR, line 3\n"},
      {{"check", broken},
       "kor: STRUCT.ZSR, line 3: EReaderSyntaxError (the engine cannot read this file either)\n"},
      {{"describe", Db, "NOPE"},
       "kor: database " + Db + ": no table NOPE (tables: PERSON, NOTE)\n"},
      {{"dump", Db, "PERSON", "--order", "SCORE"},
       "kor: cannot order PERSON by SCORE: no comparator of the database accepts DOUBLE fields "
       "(the structure file declares none of class DOUBLECOMPFUNC)\n"},
      {{"dump", Db, "PERSON", "--order", "AGE"}, "kor: table PERSON has no field AGE\n"},
      {{"dump", Db, "PERSON", "--where", "ID=x1"}, "kor: --where ID=x1: not a whole number\n"},
      {{"dump", Db, "PERSON", "--where", "ID=1", "--where", "id=2"},
       "kor: --where gives id twice\n"},
      {{"load", Db, "PERSON", Scratch.File("none.csv")},
       "kor: " + Scratch.File("none.csv") + ": cannot open: No such file or directory\n"},
      {{"load", Db, "PERSON", Scratch.File("bad.csv")},
       "kor: " + Scratch.File("bad.csv") + ", line 1: table PERSON has no field \"AGE\"\n"},
      {{"load", Db, "PERSON", Scratch.File("twice.csv")},
       "kor: " + Scratch.File("twice.csv") + ", line 1: field id named twice\n"},
      {{"load", Db, "PERSON", Scratch.File("empty.csv")},
       "kor: " + Scratch.File("empty.csv") + ": empty; the first line must name the fields\n"},
      {{"dump", changed, "PERSON"},
       "kor: PERSON.TBL: 38 bytes after its last whole block of 53: not written with the record "
       "type of PERSON in STRUCT.ZSR; not opened, as the engine's recovery would drop its "
       "records\n"},
      {{"dump", wide, "T", "--order", "BODY"},
       "kor: cannot open T ordered by BODY BYTEXT (keys too large for the index pages?): "
       "database " +
           wide + ": the engine ended the session without a reply (see KORLIB.OUT)\n"},
      {{"dump", unordered, "M"},
       "kor: cannot open a view of M: no comparator of the database accepts any of its fields, and "
       "a view needs an order\n"},
      {{"--connect", "127.0.0.1:1", "tables"},
       "kor: korserver 127.0.0.1:1: cannot connect: Connection refused\n"},
      {{"--connect", "localhost", "tables"}, "kor: korserver localhost: expected HOST:PORT\n"},
      {{"--connect", "127.0.0.1:99999", "tables"},
       "kor: korserver 127.0.0.1:99999: the port must be a number from 1 to 65535\n"},
  };
  // Every case has at least two arguments, so the trace can name the first two.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    const TRun run = Kor(c.Args);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, "");
  }
  // Nothing was created in the directory that is not a database, and the
  // table file of another record type kept its records.
  EXPECT_TRUE(std::filesystem::is_empty(bare));
  // The refused dump left the table file of the other layout untouched, records included.
  EXPECT_EQ(test::ReadWholeFile(changed + "/PERSON.TBL"), tableFile);
}

// Each command line is wrong in its shape: an unknown command, a missing or extra argument, an
// option that does not fit the command, a clashing option, or a bad option value. kor must say
// what was wrong, print the usage after it, and exit 2 with nothing on standard output.
TEST_F(KorToolTest, RefusesAWrongCommandLineWithItsUsage) {
  const std::vector<std::string> cases[] = {
      {},
      {"list", Db},
      {"tables"},
      {"tables", Db, "extra"},
      {"dump", Db},
      {"tables", Db, "--csv"},
      {"dump", Db, "PERSON", "--csv", "--json"},
      {"dump", Db, "PERSON", "--limit", "-1"},
      {"dump", Db, "PERSON", "--order"},
      {"dump", Db, "PERSON", "--order", "ID,,NAME"},
      {"dump", Db, "PERSON", "--where", "=1"},
      {"load", Db, "PERSON", "x.csv", "--json"},
      {"tables", Db, "--commit-partial"},
      {"check", Db, "--progress"},
      {"check", "--connect", "127.0.0.1:7000"},
      {"--connect", "127.0.0.1:7000", "tables", Db},
      {"tables", Db, "--frobnicate"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string trace;
    for (const std::string& arg : args) trace += arg + " ";
    SCOPED_TRACE(trace);
    const TRun run = Kor(args);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(run.Err.starts_with("kor: ")) << run.Err;
    EXPECT_NE(run.Err.find("\nusage: kor [--connect HOST:PORT] COMMAND [DIR] ...\n"),
              std::string::npos)
        << run.Err;
  }
}

TEST_F(KorToolTest, HelpAndVersionPrintAndExitWithZero) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"dump", Db, "--help"}, {"--frobnicate", "--help"}}) {
    SCOPED_TRACE(args.front());
    const TRun run = Kor(args);
    EXPECT_EQ(run.Exit, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(run.Out.starts_with("usage: kor [--connect HOST:PORT] COMMAND [DIR] ...\n"))
        << run.Out;
    // Every command with its usage line and what it does.
    for (const char* line :
         {"\n  kor tables DIR [--json]\n", "\n  kor comparators DIR [--json]\n",
          "\n  kor counters DIR [--json]\n", "\n  kor describe DIR TABLE [--json]\n",
          "\n  kor dump DIR TABLE [--order FIELD,...]",
          "\n  kor load DIR TABLE FILE.csv [--commit-partial] [--progress]\n",
          "\n  kor check DIR\n", "\n  kor --help | --version\n", "\n  check        every table",
          "\n  load         insert records from CSV\n", "Exit codes"}) {
      EXPECT_NE(run.Out.find(line), std::string::npos) << line << "\n" << run.Out;
    }
  }
  const TRun version = Kor({"--version"});
  EXPECT_EQ(version.Exit, 0);
  // The version line carries the protocol version that the client checks in the greeting.
  EXPECT_EQ(version.Out, std::string("kor ") + KOR_VERSION + " (protocol V 0.3)\n");
  EXPECT_EQ(version.Err, "");
}

// korserver serving `dir` on 127.0.0.1.
class TServerProcess : public test::TServerProcess {
 public:
  explicit TServerProcess(const std::string& dir)
      : test::TServerProcess(KORSERVER_PATH, {"--bind=127.0.0.1", dir}) {}
};

TEST_F(KorToolTest, WorksOverTcpWithAKorserverBesideTheTableFiles) {
  // A free port is written into CONFIG.ZSR, because korserver listens on the port the
  // configuration names.
  const int32_t port = test::FreeConfigurablePort();
  ASSERT_GT(port, 0);
  test::WriteWholeFile(Db + "/CONFIG.ZSR", Config(port));
  // Captured in process before the server starts: once the server holds the files, in-process runs
  // fail, as shown at the end.
  const std::string local = Kor({"dump", Db, "PERSON", "--json"}).Out;
  const std::string localTables = Kor({"tables", Db}).Out;
  TServerProcess server(Db);
  ASSERT_EQ(server.ReadLine(), "korserver: listening on 127.0.0.1:" + std::to_string(port));
  const std::string address = "127.0.0.1:" + std::to_string(port);

  // With --connect, DIR is left out and the server's database is used.
  EXPECT_EQ(Kor({"--connect", address, "tables"}).Out, localTables);
  // --connect may also follow the command, in its "=" form.
  EXPECT_EQ(Kor({"dump", "--connect=" + address, "PERSON", "--json"}).Out, local);
  test::WriteWholeFile(Scratch.File("notes.csv"), "ID,TEXT\n1,one\n1,again\n2,two\n");
  // The repeated ID 1 on the file's third line is refused by the server's engine. The other two
  // records are committed, so the exit is 1.
  const TRun load =
      Kor({"--connect", address, "load", "NOTE", Scratch.File("notes.csv"), "--commit-partial"});
  EXPECT_EQ(load.Exit, 1);
  EXPECT_EQ(load.Out,
            Scratch.File("notes.csv") +
                ", line 3: refused: refused by the engine: a unique index already holds "
                "its key\nload NOTE: 3 records read, 1 refused, 2 inserted and committed\n");
  EXPECT_EQ(Kor({"--connect", address, "dump", "NOTE", "--csv"}).Out, "ID,TEXT\n1,one\n2,two\n");

  // The check reads the files beside the server; the free list is the
  // server's then, and not checked.
  const TRun check = Kor({"check", Db, "--connect", address});
  EXPECT_EQ(check.Exit, 0) << check.Out;
  EXPECT_NE(
      check.Out.find("table NOTE (NOTE.TBL)\n  file: 17 blocks of 55 bytes, 2 versions, 2 records, "
                     "14 free blocks\n  unique index (ID BYNUMBER): 2 records, the same as the "
                     "file's\n"),
      std::string::npos)
      << check.Out;

  // The server holds the database's files: the engine cannot open them
  // here too (the counter file is the first it meets).
  const TRun inProcess = Kor({"tables", Db});
  EXPECT_EQ(inProcess.Exit, 2);
  EXPECT_EQ(inProcess.Err, "kor: database " + Db +
                               ": cannot open: EFileOpenError at COUNTERS.ZSR: "
                               "Resource temporarily unavailable (in use by another engine? try "
                               "--connect HOST:PORT)\n");
  // Nor can a check's read-only engine: it would read files the server is
  // changing.
  const TRun checkInProcess = Kor({"check", Db});
  EXPECT_EQ(checkInProcess.Exit, 2);
  EXPECT_EQ(checkInProcess.Out, "");
  EXPECT_EQ(checkInProcess.Err, inProcess.Err);
  // A clean stop: the server exits with 0 after the client sessions.
  EXPECT_EQ(server.Stop(), 0);
}

// The example database, copied, filled through the tool: Polish names in
// windows-1250 bytes, ordered by the POLISH collation.
TEST(KorExampleDatabaseTest, LoadsDumpsAndChecksTheExampleShop) {
  test::TTempDir scratch;
  const std::string db = scratch.File("shop");
  std::filesystem::copy(KOR_EXAMPLE_DIR, db, std::filesystem::copy_options::recursive);
  // The example's declared tables, before anything is loaded.
  EXPECT_EQ(RunKor(scratch, {"tables", db}).Out,
            "NUMBER  NAME       FIELDS  RECORD BYTES\n"
            "------  ---------  ------  ------------\n"
            "     1  CUSTOMERS       4           139\n"
            "     2  PRODUCTS        4            61\n"
            "     3  ORDERS          5            39\n");
  // Zając (ą is 185), Łoś (Ł 163, ś 156), Adamska, żaba (ż 191).
  test::WriteWholeFile(scratch.File("customers.csv"),
                       "ID,NAME,CITY\n"
                       "1,Zaj\xb9"
                       "c Jan,Krak\xf3w\n"
                       "2,\xa3o\x9c Anna,\n"
                       "3,Adamska Ewa,Gda\xf1sk\n"
                       "4,\xbf"
                       "aba Sp.,\n"
                       "5,zaj\xb9"
                       "c jan,Pozna\xf1\n");  // the same name under POLISH
  // The fifth customer's name differs from the first's only in case, which the POLISH collation
  // ignores. The unique NAME index therefore refuses it, and the load exits 1 with the other four
  // committed.
  const TRun load =
      RunKor(scratch, {"load", db, "CUSTOMERS", scratch.File("customers.csv"), "--commit-partial"});
  EXPECT_EQ(load.Exit, 1);
  EXPECT_NE(load.Out.find("customers.csv, line 6: refused: refused by the engine"),
            std::string::npos)
      << load.Out;
  EXPECT_EQ(RunKor(scratch, {"dump", db, "CUSTOMERS", "--order", "NAME", "--json"}).Out,
            "{\"ID\":3,\"NAME\":\"Adamska Ewa\",\"CITY\":\"Gda\\udcf1sk\",\"EMAIL\":null}\n"
            "{\"ID\":2,\"NAME\":\"\\udca3o\\udc9c Anna\",\"CITY\":null,\"EMAIL\":null}\n"
            "{\"ID\":1,\"NAME\":\"Zaj\\udcb9c Jan\",\"CITY\":\"Krak\\udcf3w\",\"EMAIL\":null}\n"
            "{\"ID\":4,\"NAME\":\"\\udcbfaba Sp.\",\"CITY\":null,\"EMAIL\":null}\n");
  // The --where value is a different byte string from the one stored. The POLISH collation counts
  // it equal to customer 1's name, so only that record is found.
  EXPECT_EQ(RunKor(scratch, {"dump", db, "CUSTOMERS", "--where",
                             "NAME=ZAJ\xa5"
                             "C JAN",
                             "--csv"})
                .Out,
            "ID,NAME,CITY,EMAIL\n1,Zaj\xb9"
            "c Jan,Krak\xf3w,\n");
  // The POLISH unique index holds the 4 records committed, in agreement with the table file. With
  // all three tables agreeing, check exits 0.
  const TRun check = RunKor(scratch, {"check", db});
  EXPECT_EQ(check.Exit, 0) << check.Out;
  EXPECT_NE(check.Out.find("  unique index (NAME POLISH): 4 records, the same as the file's\n"),
            std::string::npos)
      << check.Out;
  EXPECT_TRUE(check.Out.ends_with("check: 3 tables, every table file agrees with its indexes\n"));
}

}  // namespace
}  // namespace kor
