// A full or broken disk under raw tables and transactions (rules 13 to 16
// in transaction.cpp), through the fault seam of the platform file layer:
// each operation meets a growth or a write the disk refuses, is refused or
// reported, the process and the transactions go on, the database is
// consistent when it is opened again, and the same operation succeeds once
// the disk works.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/os_file.h"

#include "engine/base/exceptions.h"
#include "engine/base/numeric.h"

#include "engine/storage/transaction.h"
#include "engine/tables/raw_table.h"
#include "engine/tables/table.h"

#include "tests/support/file_faults.h"
#include "tests/support/page_hog.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_fixture.h"

namespace kor {
namespace {

using test::GetInt;
using test::SetInt;
using TRows = std::map<int64_t, int64_t>;  // ID -> AGE

// Declared record: ID INTEGER 4 (unique), AGE INTEGER 4. Stored:
// !BEGTIME, !ENDTIME, ID, AGE and a bitmap byte.
constexpr int32_t kId = 3;  // stored field numbers
constexpr int32_t kAge = 4;
constexpr int32_t kBlockSize = 8 + 8 + 4 + 4 + 1 + 4;

class DiskFailureTest : public test::TLeakCheckedTest {
 protected:
  void SetUp() override {
    TLeakCheckedTest::SetUp();
    Storage.emplace(10);
    Storage->Open();
    Declared = test::MakeRecordType({{"ID", 'I', 4}, {"AGE", 'I', 4}});
    IntOrder = MakeRef<TIntegerCompFunc>(kIntegerCompFuncClass);
    ById = test::MakeOrder(*Declared, {1}, *IntOrder);
    OpenTable();
  }
  void TearDown() override {
    OsDisarmFileFault();
    Table.Reset();
    Storage.reset();
    ById.Reset();
    Declared.Reset();
    IntOrder.Reset();
    ExpectNoLeak();
  }

  std::string FileName() const { return Storage->File("PEOPLE.DAT"); }
  std::string Log() const { return test::ReadWholeFile(Storage->File("KORLIB.OUT")); }
  int32_t LogCount(const std::string& text) const {
    const std::string log = Log();
    int32_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  void OpenTable() {
    Table = MakeRef<TRawTable>(FileName(), Storage->MgrRef(), Declared);
    Table->AddUniqueIndex(*ById);
  }
  // Closes and opens everything again, as a new process would: the start-up
  // recovery settles what the files hold.
  void Restart() {
    Table.Reset();
    Storage->Restart();
    OpenTable();
  }
  TTransactionMgr& Mgr() const { return Storage->Mgr(); }

  std::vector<unsigned char> Record(int64_t id, int64_t age) const {
    const TRecordType& stored = Table->StoredRecordType();
    std::vector<unsigned char> record(static_cast<size_t>(stored.RecordSize()));
    SetInt(stored, record.data(), kId, id);
    SetInt(stored, record.data(), kAge, age);
    return record;
  }
  int32_t Insert(TTransaction& t, int64_t id, int64_t age = 0) {
    auto record = Record(id, age);
    return Table->InsertVersion(t, record.data());
  }
  int32_t Update(TTransaction& t, int32_t address, int64_t id, int64_t age) {
    auto record = Record(id, age);
    return Table->UpdateVersion(t, address, record.data());
  }
  // Commits `rows` in one transaction; returns their addresses by ID.
  std::map<int64_t, int32_t> Commit(const TRows& rows) {
    auto t = Storage->Begin();
    std::map<int64_t, int32_t> addresses;
    for (const auto& [id, age] : rows) addresses[id] = Insert(*t, id, age);
    TTransaction::Finish(std::move(t), true);
    return addresses;
  }

  // What `t` sees, through a view on the unique index.
  TRows Visible(TTransaction& t) {
    const std::vector<int32_t> fields = {1, 2};
    auto view = MakeRef<TTable>(Table, fields, Ref<TTransaction>::Share(t), *ById);
    TRows rows;
    view->GoBeforeFirst();
    while (view->Next() && view->IsOnRecord()) {
      view->ReadCurrent();
      const TRecordType& type = view->ViewRecordType();
      rows[*GetInt(type, view->ViewBuffer(), 1)] = *GetInt(type, view->ViewBuffer(), 2);
    }
    view.ReleaseLast();
    return rows;
  }
  TRows Committed() {
    auto t = Storage->Begin();
    TRows rows = Visible(*t);
    TTransaction::Finish(std::move(t), true);
    return rows;
  }
  // The in-use blocks of the table file as its bytes say: ID -> AGE, and
  // whether every one is committed and open.
  TRows StoredRows(bool* allOpen = nullptr) const {
    const std::string bytes = test::ReadWholeFile(FileName());
    TRows rows;
    if (allOpen != nullptr) *allOpen = true;
    for (size_t n = 1; (n + 1) * kBlockSize <= bytes.size(); ++n) {
      const auto* block = reinterpret_cast<const unsigned char*>(bytes.data()) + n * kBlockSize;
      if (DecodeInt32(block) != 1) continue;
      rows[DecodeInt32(block + 20)] = DecodeInt32(block + 24);
      const bool open = DecodeInt64(block + 4) > 0 && DecodeInt64(block + 12) == 0;
      if (allOpen != nullptr && !open) *allOpen = false;
    }
    return rows;
  }
  void ExpectSettledAfterRestart(const TRows& committed) {
    Restart();
    bool allOpen = false;
    EXPECT_EQ(StoredRows(&allOpen), committed);
    EXPECT_TRUE(allOpen);
    EXPECT_EQ(Committed(), committed);
  }

  std::optional<test::TVersionStorage> Storage;
  Ref<TRecordType> Declared;
  Ref<TIntegerCompFunc> IntOrder;
  Ref<TRecordCompFunc> ById;
  Ref<TRawTable> Table;
};

// Rule 13: a full table file, a write of it the disk refuses, or a full
// index file each refuse the insertion with nothing changed; the
// transaction goes on, the same insertion succeeds once the disk works,
// and the log tells each failing file once, not once per refusal.
TEST_F(DiskFailureTest, AnInsertTheDiskRefusesChangesNothingAndSucceedsLater) {
  Commit({{1, 10}});
  TFileFault indexGrowth = test::Failing(kFaultGrow);
  indexGrowth.Target = TFileFaultTarget::UnnamedFile;
  const struct {
    const char* Name;
    TFileFault Fault;
    bool TableFull;  // no free block left: the insertion grows the file
    bool IndexFileFull;
  } cases[] = {
      {"table file full", test::FailingOn(FileName(), kFaultGrow), true, false},
      {"record refused", test::FailingOn(FileName(), kFaultWrite, EIO), false, false},
      {"growth's headers refused", test::FailingOn(FileName(), kFaultWrite, EIO), true, false},
      {"index file full", indexGrowth, false, true},
  };
  int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto t = Storage->Begin();
    ASSERT_GT(Insert(*t, ++id), 0);
    // Take every free block, so that the next insertion grows the file.
    while (c.TableFull && StoredRows().size() + 1 < static_cast<size_t>(Table->BlockCount())) {
      ASSERT_GT(Insert(*t, ++id), 0);
    }
    const TRows before = Visible(*t);
    const int32_t pairs = t->WriteSetSize();
    const int32_t blocks = Table->BlockCount();
    std::optional<test::TPageHog> hog;
    if (c.IndexFileFull) {
      hog.emplace(Mgr().IndexFile());
      hog->LeaveFree(0);
    }
    {
      test::TFileFaultScope fault(c.Fault);
      for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(Insert(*t, 1000), -1);
      EXPECT_GT(fault.Injected(), 0);
    }
    EXPECT_EQ(Visible(*t), before);
    EXPECT_EQ(t->WriteSetSize(), pairs);
    EXPECT_EQ(Table->BlockCount(), blocks);
    EXPECT_GT(Insert(*t, 1000, 7), 0);
    TRows expected = before;
    expected[1000] = 7;
    EXPECT_EQ(Visible(*t), expected);
    TTransaction::Finish(std::move(t), false);
  }
  EXPECT_EQ(LogCount("KOR file " + FileName() + ": growth"), 1) << Log();
  EXPECT_EQ(LogCount("KOR file " + FileName() + ": write"), 2) << Log();
  EXPECT_EQ(LogCount("KOR file " + Storage->File("INDEX.TMP") + ": growth"), 1) << Log();
  EXPECT_FALSE(Mgr().WritesHalted());
  EXPECT_EQ(Committed(), (TRows{{1, 10}}));
  ExpectSettledAfterRestart({{1, 10}});
}

// An update finds room for both its halves before it ends the old version:
// refused by a full disk, the old version is still open, not ended.
TEST_F(DiskFailureTest, AnUpdateOrDeleteTheDiskRefusesChangesNothing) {
  TRows rows;
  for (int64_t id = 1; id <= 16; ++id) rows[id] = id;  // every block of the first growth
  std::map<int64_t, int32_t> at = Commit(rows);
  ASSERT_EQ(Table->BlockCount(), 17);
  auto t = Storage->Begin();
  {
    test::TFileFaultScope full(test::FailingOn(FileName(), kFaultGrow));
    EXPECT_EQ(Update(*t, at[5], 5, 50), -1);
    EXPECT_EQ(Update(*t, at[6], 60, 6), -1);  // a key that moves
  }
  {
    test::TFileFaultScope broken(test::FailingOn(FileName(), kFaultWrite, EIO));
    EXPECT_EQ(Update(*t, at[5], 5, 50), -1);
    EXPECT_FALSE(Table->EndVersion(*t, at[7]));
  }
  EXPECT_EQ(t->WriteSetSize(), 0);
  EXPECT_EQ(Visible(*t), rows);
  EXPECT_GT(Update(*t, at[5], 5, 50), 0);
  EXPECT_TRUE(Table->EndVersion(*t, at[7]));
  TTransaction::Finish(std::move(t), true);
  rows[5] = 50;
  rows.erase(7);
  EXPECT_EQ(Committed(), rows);

  // A version this very transaction made frees its block for its
  // successor: updating it needs no room from a full disk.
  auto u = Storage->Begin();
  int64_t id = 100;
  int32_t own = 0;
  while (StoredRows().size() + 1 < static_cast<size_t>(Table->BlockCount())) {
    own = Insert(*u, ++id);
    ASSERT_GT(own, 0);
  }
  {
    test::TFileFaultScope full(test::FailingOn(FileName(), kFaultGrow));
    EXPECT_EQ(Insert(*u, 1000), -1);
    EXPECT_EQ(Update(*u, own, id, 1), own);
  }
  TTransaction::Finish(std::move(u), false);
  EXPECT_FALSE(Mgr().WritesHalted());
  ExpectSettledAfterRestart(rows);
}

// Rules 14 and 15: a top-level commit cut short by a broken disk after
// some of its versions were stamped is refused and halts writes. Readers
// see what was committed before; every change and changed commit is
// refused; the cut-short transaction stays live and rolls back; the next
// start undoes the commit whole, since the counter never took its time.
TEST_F(DiskFailureTest, ACommitCutShortHaltsWritesAndTheNextStartUndoesIt) {
  for (const char* where : {"table file", "counter file"}) {
    SCOPED_TRACE(where);
    const TRows before = {{1, 10}, {2, 20}, {3, 30}};
    std::map<int64_t, int32_t> at = Commit(before);
    const int32_t halts = LogCount("KOR writes halted");
    const int64_t counter = Storage->CounterInFile();
    auto t = Storage->Begin();
    ASSERT_GT(Insert(*t, 4, 40), 0);
    ASSERT_GT(Update(*t, at[2], 2, 21), 0);
    ASSERT_TRUE(Table->EndVersion(*t, at[3]));
    const bool onTable = std::string(where) == "table file";
    {
      test::TFileFaultScope broken(onTable
                                       ? test::FailingOn(FileName(), kFaultWrite, EIO, 2)
                                       : test::FailingOn(Storage->CounterFile(), kFaultWrite, EIO));
      EXPECT_THROW(TTransaction::Finish(std::move(t), true), EFileWriteError);
    }
    ASSERT_TRUE(t);  // still live
    EXPECT_TRUE(Mgr().WritesHalted());
    EXPECT_EQ(Storage->CounterInFile(), counter);
    EXPECT_EQ(LogCount("KOR writes halted: a commit met a write the disk refused"), halts + 1)
        << Log();

    // Readers see the data of before; changes are refused.
    auto reader = Storage->Begin();
    EXPECT_EQ(Visible(*reader), before);
    EXPECT_EQ(Insert(*reader, 9), -1);
    EXPECT_FALSE(Table->EndVersion(*reader, at[1]));
    EXPECT_EQ(Update(*reader, at[1], 1, 11), -1);
    EXPECT_THROW(TTransaction::Finish(std::move(t), true), EWritesHaltedError);
    TTransaction::Finish(std::move(t), false);
    EXPECT_EQ(Visible(*reader), before);
    TTransaction::Finish(std::move(reader), true);  // changed nothing
    EXPECT_EQ(Mgr().PurgeQueueLength(), 0);
    EXPECT_EQ(LogCount("KOR writes halted"), halts + 1) << Log();

    ExpectSettledAfterRestart(before);
    EXPECT_FALSE(Mgr().WritesHalted());
    auto again = Storage->Begin();
    for (int64_t id = 1; id <= 3; ++id) Table->EndVersion(*again, at[id]);
    TTransaction::Finish(std::move(again), true);
    ASSERT_EQ(Committed(), TRows{});
  }
}

// A nested commit cut short leaves each pair in exactly one write set, so
// that both transactions roll back whole, and the next start keeps what
// was committed before.
TEST_F(DiskFailureTest, ANestedCommitCutShortLeavesEveryPairInOneWriteSet) {
  std::map<int64_t, int32_t> at = Commit({{1, 10}});
  auto parent = Storage->Begin();
  const int32_t own = Insert(*parent, 2, 20);
  ASSERT_GT(own, 0);
  auto child = TTransaction::Nested(Ref<TTransaction>::Share(*parent));
  for (int64_t id = 3; id <= 6; ++id) ASSERT_GT(Insert(*child, id), 0);
  ASSERT_TRUE(Table->EndVersion(*child, own));    // the parent's version
  ASSERT_TRUE(Table->EndVersion(*child, at[1]));  // a committed one
  const int32_t pairs = parent->WriteSetSize() + child->WriteSetSize();
  {
    test::TFileFaultScope broken(test::FailingOn(FileName(), kFaultWrite, EIO, 3));
    EXPECT_THROW(TTransaction::Finish(std::move(child), true), EFileWriteError);
  }
  ASSERT_TRUE(child);
  EXPECT_TRUE(Mgr().WritesHalted());
  EXPECT_LT(child->WriteSetSize(), 6);
  EXPECT_GT(parent->WriteSetSize(), 1);
  EXPECT_LE(parent->WriteSetSize() + child->WriteSetSize(), pairs);
  // The child's pairs go in address order: the ending of 1 and of the
  // parent's 2 and the insertion of 3 reached the parent before the fourth
  // write failed; the rest roll back with the child.
  TTransaction::Finish(std::move(child), false);
  EXPECT_EQ(Visible(*parent), (TRows{{3, 0}}));
  TTransaction::Finish(std::move(parent), false);
  EXPECT_EQ(Committed(), (TRows{{1, 10}}));
  ExpectSettledAfterRestart({{1, 10}});
}

// Rule 16: a rollback, and a purge at a transaction's end, complete in
// the indexes when the disk refuses their writes, and halt writes; the
// next start removes what the files still hold.
TEST_F(DiskFailureTest, ARollbackOrPurgeTheDiskRefusesCompletesAndHaltsWrites) {
  std::map<int64_t, int32_t> at = Commit({{1, 10}, {2, 20}});
  auto t = Storage->Begin();
  ASSERT_TRUE(Table->EndVersion(*t, at[1]));
  ASSERT_GT(Insert(*t, 3, 30), 0);
  {
    test::TFileFaultScope broken(test::FailingOn(FileName(), kFaultWrite, EIO));
    TTransaction::Finish(std::move(t), false);
  }
  EXPECT_TRUE(Mgr().WritesHalted());
  EXPECT_EQ(LogCount("KOR writes halted: a rollback met"), 1) << Log();
  EXPECT_EQ(Committed(), (TRows{{1, 10}, {2, 20}}));
  ExpectSettledAfterRestart({{1, 10}, {2, 20}});

  // A purge: the ended version waits for an older snapshot to end.
  auto old = Storage->Begin();
  auto deleter = Storage->Begin();
  ASSERT_TRUE(Table->EndVersion(*deleter, at[1]));
  TTransaction::Finish(std::move(deleter), true);
  ASSERT_EQ(Mgr().PurgeQueueLength(), 1);
  EXPECT_EQ(Visible(*old), (TRows{{1, 10}, {2, 20}}));
  {
    test::TFileFaultScope broken(test::FailingOn(FileName(), kFaultWrite, EIO));
    TTransaction::Finish(std::move(old), true);
  }
  EXPECT_EQ(Mgr().PurgeQueueLength(), 0);
  EXPECT_TRUE(Mgr().WritesHalted());
  EXPECT_EQ(Committed(), (TRows{{2, 20}}));
  ExpectSettledAfterRestart({{2, 20}});
}

}  // namespace
}  // namespace kor
