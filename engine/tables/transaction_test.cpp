/*
 * Tests transactions at two levels. A recording version store, registered with the storage's
 * manager, logs every commit, rollback, purge and sync call the transactions make and answers as
 * each test scripts. The first tests use it to check stamps, visibility, handle and number reuse,
 * commit order, purge queueing, nested merging and durable syncing without real records. The
 * scenario tests then drive a real table: each scenario starts from fresh storage holding IDs 1
 * and 2, committed at time 11. It runs a list of lettered steps through Run and must end with
 * every transaction finished and an empty purge queue.
 */
#include "engine/storage/transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/containers.h"

#include "engine/storage/version_store.h"
#include "engine/tables/raw_table.h"
#include "engine/tables/table.h"

#include "tests/support/version_fixture.h"

namespace kor {
namespace {

using test::GetInt;
using test::SetInt;

// Last committed time the storage opens with: transactions begun before any commit start at 10,
// and the first commit with changes takes 11.
constexpr TTimeStamp kLast = 10;

// A version store that records what the transactions ask of it and answers
// as scripted.
class TRecordingStore final : public TVersionStore {
 public:
  // One call made of the store, compared whole in the tests; 'S' entries come from SyncWrites and
  // carry the counter read instead of an address.
  struct TCall {
    char Op;  // 'C' commit, 'R' rollback, 'P' purge
    int32_t Address;
    int64_t Time;
    bool operator==(const TCall&) const = default;
  };

  // Logs the commit and answers kInsertCommitted unless CommitResults scripts another answer for
  // the address. The tests below use kEndCommitted to get a version queued for purge and
  // kVersionRemoved to get it dropped from the parent's write set.
  TCommitResult CommitRecord(TTransaction& /*transaction*/, int32_t address,
                             int64_t commitTime) override {
    Calls.push_back({'C', address, commitTime});
    auto result = CommitResults.find(address);
    return result == CommitResults.end() ? kInsertCommitted : result->second;
  }
  void RollbackRecord(TTransaction& /*transaction*/, int32_t address) override {
    Calls.push_back({'R', address, 0});
  }
  // Answers true for any address listed in StillNeeded; the commit test shows that this answer
  // stops the purge pass and leaves that version and those after it queued.
  bool PurgeIfExpired(int32_t address) override {
    Calls.push_back({'P', address, 0});
    return StillNeeded.count(address) != 0;
  }
  // A sync is recorded with the time counter's value in its file at that
  // moment, when the test says how to read it.
  void SyncWrites() override { Calls.push_back({'S', 0, CounterInFile ? CounterInFile() : 0}); }

  std::vector<TCall> Calls;
  // Scripted answers by record address; addresses left out get the defaults above.
  std::map<int32_t, TCommitResult> CommitResults;
  std::map<int32_t, bool> StillNeeded;
  // Reads the time counter as the file holds it; left unset, syncs log 0.
  std::function<int64_t()> CounterInFile;
};

class TransactionTest : public test::TLeakCheckedTest {
 protected:
  void SetUp() override {
    TLeakCheckedTest::SetUp();
    Storage.emplace(kLast);
    Storage->Open();
    // Store is the id the manager gives the recorder; tests pass it to AddToWriteSet so that
    // commits and rollbacks of those addresses reach Recorder.
    Store = Storage->Mgr().RegisterStore(Recorder);
  }
  void TearDown() override {
    // The recorder is unregistered while the storage still exists, before the leak check.
    Storage->Mgr().UnregisterStore(Store);
    Storage.reset();
    ExpectNoLeak();
  }

  std::optional<test::TVersionStorage> Storage;
  TRecordingStore Recorder;
  int32_t Store = 0;
};

// Rules 1 to 3 of visibility, for the transactions A (number 1, started
// at 10), its nested N and N's nested NN, and B (number 2).
TEST_F(TransactionTest, VisibilityOfStamps) {
  // A and B take transaction numbers 1 and 2 in begin order; N and NN nest under A, so their write
  // stamps carry A's number with nesting levels 1 and 2.
  auto a = Storage->Begin();
  auto b = Storage->Begin();
  auto n = TTransaction::Nested(a);
  auto nn = TTransaction::Nested(n);
  struct TCase {
    const char* Who;
    TTransaction* T;
    TTimeStamp Stamp;
    bool Visible;
  };
  // Committed times from 1 to the start time 10 are visible, and 0 and 11 are not. A write stamp
  // is visible to transactions of the same number at its nesting level or deeper, never to another
  // number: N sees (1,0) and (1,1) but not (1,2).
  const TCase cases[] = {
      {"A", a.Get(), 0, false},
      {"A", a.Get(), 1, true},
      {"A", a.Get(), kLast, true},
      {"A", a.Get(), kLast + 1, false},
      {"A", a.Get(), MakeWriteStamp(1, 0), true},
      {"A", a.Get(), MakeWriteStamp(1, 1), false},
      {"A", a.Get(), MakeWriteStamp(2, 0), false},
      {"N", n.Get(), MakeWriteStamp(1, 0), true},
      {"N", n.Get(), MakeWriteStamp(1, 1), true},
      {"N", n.Get(), MakeWriteStamp(1, 2), false},
      {"N", n.Get(), kLast, true},
      {"N", n.Get(), kLast + 1, false},
      {"NN", nn.Get(), MakeWriteStamp(1, 2), true},
      {"NN", nn.Get(), MakeWriteStamp(2, 0), false},
      {"B", b.Get(), MakeWriteStamp(2, 0), true},
      {"B", b.Get(), MakeWriteStamp(1, 0), false},
      {"B", b.Get(), 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Who) + " " + std::to_string(c.Stamp));
    EXPECT_EQ(c.T->IsVisible(c.Stamp), c.Visible);
  }
  // IsRecordVisible takes a version's begin and end stamps. End 0 means not ended, and an end at
  // 11 comes after A's snapshot, so the version still shows. An end stamped by A hides it from A
  // but not from B, while a begin stamped by A hides it from B.
  EXPECT_TRUE(a->IsRecordVisible(5, 0));
  EXPECT_TRUE(a->IsRecordVisible(5, kLast + 1));
  EXPECT_FALSE(a->IsRecordVisible(5, MakeWriteStamp(1, 0)));
  EXPECT_TRUE(b->IsRecordVisible(5, MakeWriteStamp(1, 0)));
  EXPECT_FALSE(b->IsRecordVisible(MakeWriteStamp(1, 0), 0));
  EXPECT_EQ(nn->WriteStamp(), MakeWriteStamp(1, 2));
  // A nested transaction keeps its parent's snapshot time.
  EXPECT_EQ(nn->StartTime(), kLast);
  EXPECT_TRUE(n->HasActiveChild());
  // Children are finished before their parents, and HasActiveChild clears as soon as the child
  // ends.
  TTransaction::Finish(std::move(nn), false);
  EXPECT_FALSE(n->HasActiveChild());
  TTransaction::Finish(std::move(n), false);
  TTransaction::Finish(std::move(b), false);
  TTransaction::Finish(std::move(a), false);
}

// Session handles (a TObjectHolder) and transaction numbers are both
// reused most recently freed first.
TEST_F(TransactionTest, HandlesAndNumbersAreReused) {
  auto holder = MakeRef<TObjectHolder>();
  // Handles come from the holder, numbers from the manager; both start at 1.
  auto begin = [&] { return holder->Add(Storage->Begin()); };
  auto finish = [&](int32_t handle) {
    // The reference is taken before Remove, so the transaction stays alive for Finish once the
    // holder lets go of it.
    Ref<TTransaction> t = holder->GetAs<TTransaction>(handle);
    holder->Remove(handle);
    TTransaction::Finish(std::move(t), true);
  };
  auto number = [&](int32_t handle) {
    // A write stamp's high part is the negated transaction number, so negating it back gives 1, 2,
    // 3.
    return -StampHigh(holder->GetAs<TTransaction>(handle)->WriteStamp());
  };
  const int32_t a = begin();
  const int32_t b = begin();
  const int32_t c = begin();
  EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<int32_t>{number(a), number(b), number(c)}),
            (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Storage->Mgr().LiveTransactionCount(), 3);
  // With 1 and then 3 freed, the next begin gets 3 and the one after gets 1. Only then does a new
  // 4 appear, for handles and numbers alike.
  finish(a);
  finish(c);
  const int32_t d = begin();
  EXPECT_EQ(d, 3);
  EXPECT_EQ(number(d), 3);
  const int32_t e = begin();
  EXPECT_EQ(e, 1);
  EXPECT_EQ(number(e), 1);
  const int32_t f = begin();
  EXPECT_EQ(f, 4);
  EXPECT_EQ(number(f), 4);
  for (int32_t handle : {b, d, e, f}) finish(handle);
  EXPECT_EQ(Storage->Mgr().LiveTransactionCount(), 0);
  holder.ReleaseLast();
}

TEST_F(TransactionTest, CommitWithoutChangesTakesNoTime) {
  auto a = Storage->Begin();
  TTransaction::Finish(std::move(a), true);
  auto b = Storage->Begin();
  // Adding and then removing the same address leaves an empty write set, which commits like a
  // transaction that wrote nothing: no store calls, and neither the manager's time nor the file
  // counter moves past 10.
  b->AddToWriteSet(Store, 4);
  b->RemoveFromWriteSet(Store, 4);
  TTransaction::Finish(std::move(b), true);
  EXPECT_EQ(Storage->Mgr().LastCommitted(), kLast);
  EXPECT_EQ(Storage->CounterInFile(), kLast);
  EXPECT_TRUE(Recorder.Calls.empty());
}

TEST_F(TransactionTest, CommitStampsInKeyOrderAndQueuesEndingsForPurge) {
  auto reader = Storage->Begin();  // holds the snapshot at 10
  auto writer = Storage->Begin();
  // The addresses go in as 9, 2, 5; the commit calls come back sorted as 2, 5, 9, all stamped with
  // the new time 11.
  for (int32_t address : {9, 2, 5}) writer->AddToWriteSet(Store, address);
  EXPECT_EQ(writer->WriteSetSize(), 3);
  // Only the end-committed versions 5 and 9 are queued for purge; 2 gets the default insert answer
  // and is not queued.
  Recorder.CommitResults[5] = TVersionStore::kEndCommitted;
  Recorder.CommitResults[9] = TVersionStore::kEndCommitted;
  // The writer's end purges in commit order and stops at the first version
  // the reader still needs.
  Recorder.StillNeeded[5] = true;
  TTransaction::Finish(std::move(writer), true);
  using TCall = TRecordingStore::TCall;
  EXPECT_EQ(Recorder.Calls,
            (std::vector<TCall>{
                {'C', 2, kLast + 1}, {'C', 5, kLast + 1}, {'C', 9, kLast + 1}, {'P', 5, 0}}));
  EXPECT_EQ(Storage->Mgr().LastCommitted(), kLast + 1);
  EXPECT_EQ(Storage->CounterInFile(), kLast + 1);
  // The reader's snapshot at 10 is still the oldest, so 5 stays queued and 9 behind it is not
  // tried: two entries remain.
  EXPECT_EQ(Storage->Mgr().OldestSnapshot(), kLast);
  EXPECT_EQ(Storage->Mgr().PurgeQueueLength(), 2);

  auto later = Storage->Begin();
  EXPECT_EQ(later->StartTime(), kLast + 1);
  Recorder.Calls.clear();
  Recorder.StillNeeded.clear();
  // With the reader gone, the oldest snapshot is later's 11, and both queued versions are offered
  // and purged in commit order.
  TTransaction::Finish(std::move(reader), false);
  EXPECT_EQ(Recorder.Calls, (std::vector<TCall>{{'P', 5, 0}, {'P', 9, 0}}));
  EXPECT_EQ(Storage->Mgr().OldestSnapshot(), kLast + 1);
  EXPECT_EQ(Storage->Mgr().PurgeQueueLength(), 0);
  TTransaction::Finish(std::move(later), false);
}

TEST_F(TransactionTest, NestedCommitMovesPairsIntoTheParent) {
  auto parent = Storage->Begin();
  parent->AddToWriteSet(Store, 7);  // the parent's own insertion
  auto nested = TTransaction::Nested(parent);
  for (int32_t address : {3, 4, 7}) nested->AddToWriteSet(Store, address);
  Recorder.CommitResults[4] = TVersionStore::kEndCommitted;
  // Address 7 is in both write sets; reporting it removed drops it from the parent, leaving 3 and
  // 4 of the three merged addresses.
  Recorder.CommitResults[7] = TVersionStore::kVersionRemoved;
  // A nested commit stamps with the parent's write stamp rather than a new time, so LastCommitted
  // stays 10 and nothing is queued for purge.
  const TTimeStamp parentStamp = parent->WriteStamp();
  TTransaction::Finish(std::move(nested), true);
  using TCall = TRecordingStore::TCall;
  EXPECT_EQ(
      Recorder.Calls,
      (std::vector<TCall>{{'C', 3, parentStamp}, {'C', 4, parentStamp}, {'C', 7, parentStamp}}));
  EXPECT_EQ(parent->WriteSetSize(), 2);
  EXPECT_EQ(Storage->Mgr().LastCommitted(), kLast);
  EXPECT_EQ(Storage->Mgr().PurgeQueueLength(), 0);

  Recorder.Calls.clear();
  // Rolling the parent back reaches only what remains in its write set: 3 and 4, not 7.
  TTransaction::Finish(std::move(parent), false);
  EXPECT_EQ(Recorder.Calls, (std::vector<TCall>{{'R', 3, 0}, {'R', 4, 0}}));
  EXPECT_EQ(Storage->Mgr().LastCommitted(), kLast);
}

// Rule 9a: a durable top-level commit syncs each store it touched once,
// after stamping and before the counter moves; nested commits and commits
// without changes sync nothing.
TEST_F(TransactionTest, DurableCommitSyncsEachStoreBeforeTheCounterMoves) {
  TRecordingStore other;
  const int32_t otherStore = Storage->Mgr().RegisterStore(other);
  Storage->Mgr().SetDurableCommits(true);
  // Both stores log, at each sync, the counter as the file holds it right then.
  Recorder.CounterInFile = other.CounterInFile = [this] { return Storage->CounterInFile(); };
  using TCall = TRecordingStore::TCall;

  // Neither the empty commit nor the nested commit syncs: the recorder sees only the nested commit
  // of 3.
  auto empty = Storage->Begin();
  TTransaction::Finish(std::move(empty), true);
  auto parent = Storage->Begin();
  auto nested = TTransaction::Nested(parent);
  nested->AddToWriteSet(Store, 3);
  TTransaction::Finish(std::move(nested), true);
  EXPECT_EQ(Recorder.Calls, (std::vector<TCall>{{'C', 3, parent->WriteStamp()}}));

  Recorder.Calls.clear();
  parent->AddToWriteSet(Store, 8);
  parent->AddToWriteSet(otherStore, 2);
  // The top-level commit stamps 3 (merged from the nested one), 8 and the other store's 2 with 11.
  // Each store then syncs once while the file still holds 10, and only after that does the counter
  // reach 11.
  TTransaction::Finish(std::move(parent), true);
  EXPECT_EQ(Recorder.Calls,
            (std::vector<TCall>{{'C', 3, kLast + 1}, {'C', 8, kLast + 1}, {'S', 0, kLast}}));
  EXPECT_EQ(other.Calls, (std::vector<TCall>{{'C', 2, kLast + 1}, {'S', 0, kLast}}));
  EXPECT_EQ(Storage->CounterInFile(), kLast + 1);
  Storage->Mgr().UnregisterStore(otherStore);
}

// ---- Scenarios over real tables ----
//
// Transactions are named by letters; each step opens a view of the table
// (ID INTEGER 4 with a unique index, VAL INTEGER 4, ordered by ID) on its
// transaction, does one thing and closes the view again.

enum class TOp {
  // Begin and Nest start lettered transactions, and Commit and Rollback end them. Insert, Delete
  // and Update write through a view. The rest check state: visible rows, unique index entries,
  // write set size, purge queue length, and the time in file and in the manager.
  Begin,
  Nest,
  Commit,
  Rollback,
  Insert,
  Delete,
  Update,
  Sees,
  Blocks,
  WriteSet,
  Purge,
  Counter
};

struct TStep {
  TOp Op = TOp::Begin;
  // Letter the transaction is kept under; 0 for checks that need none.
  char Tx = 0;
  // Letter of the transaction a Nest step nests under.
  char Parent = 0;
  int64_t Id = 0;
  // ID an Update gives the row; equal to Id when the key stays.
  int64_t NewId = 0;
  int64_t Val = 0;
  // Whether the write is expected to succeed.
  bool Ok = true;
  std::string Visible;  // Sees: "id=val,id=val" in ID order
  int64_t Count = 0;    // Blocks, WriteSet, Purge, Counter
};

TStep Step(TOp op, char tx, int64_t id = 0, int64_t newId = 0, int64_t val = 0, bool ok = true) {
  TStep step;
  step.Op = op;
  step.Tx = tx;
  step.Id = id;
  step.NewId = newId;
  step.Val = val;
  step.Ok = ok;
  return step;
}
TStep Begin(char tx) { return Step(TOp::Begin, tx); }
TStep Nest(char tx, char parent) {
  TStep step = Step(TOp::Nest, tx);
  step.Parent = parent;
  return step;
}
TStep Commit(char tx) { return Step(TOp::Commit, tx); }
TStep Rollback(char tx) { return Step(TOp::Rollback, tx); }
TStep Insert(char tx, int64_t id, int64_t val, bool ok = true) {
  return Step(TOp::Insert, tx, id, 0, val, ok);
}
TStep Delete(char tx, int64_t id, bool ok = true) { return Step(TOp::Delete, tx, id, 0, 0, ok); }
TStep Update(char tx, int64_t id, int64_t newId, int64_t val, bool ok = true) {
  return Step(TOp::Update, tx, id, newId, val, ok);
}
TStep Sees(char tx, std::string visible) {
  TStep step = Step(TOp::Sees, tx);
  step.Visible = std::move(visible);
  return step;
}
// Builds a check step that compares a number; the tx letter matters only for WriteSet.
TStep Count(TOp op, int64_t count, char tx = 0) {
  TStep step = Step(op, tx);
  step.Count = count;
  return step;
}
TStep Blocks(int64_t count) { return Count(TOp::Blocks, count); }
TStep WriteSet(char tx, int64_t count) { return Count(TOp::WriteSet, count, tx); }
TStep Purge(int64_t count) { return Count(TOp::Purge, count); }
TStep Counter(int64_t value) { return Count(TOp::Counter, value); }

struct TScenario {
  const char* Name;
  std::vector<TStep> Steps;
};

// Committed before every scenario: ID 1 = 10 and ID 2 = 20 (time 11).
const TTimeStamp kSetupTime = kLast + 1;

// Each scenario's steps run in order on top of the setup rows. A step with ok false expects the
// write refused, and a Delete also counts as refused when its ID is not found for that
// transaction.
const TScenario kScenarios[] = {
    {"a snapshot sees what was committed at its start",
     {Begin('A'), Begin('B'), Insert('B', 3, 30), Sees('A', "1=10,2=20"),
      Sees('B', "1=10,2=20,3=30"), Commit('B'), Sees('A', "1=10,2=20"), Begin('C'),
      Sees('C', "1=10,2=20,3=30"), Commit('A'), Commit('C'), Counter(kSetupTime + 1)}},
    {"deletions by others are seen only after their commit and own snapshot",
     {Begin('A'), Begin('B'), Delete('A', 1), Sees('A', "2=20"), Sees('B', "1=10,2=20"),
      Commit('A'), Sees('B', "1=10,2=20"), Begin('C'), Sees('C', "2=20"), Commit('B'),
      Commit('C')}},
    {"the first writer wins on ending",
     {Begin('A'), Begin('B'), Delete('A', 1), Delete('B', 1, false), Update('B', 1, 1, 11, false),
      Commit('A'), Delete('B', 1, false), Sees('B', "1=10,2=20"), Rollback('B'), Begin('C'),
      Delete('C', 1, false), Sees('C', "2=20"), Commit('C')}},
    {"the first writer wins on unique keys, even unseen",
     {Begin('A'), Begin('B'), Insert('A', 3, 30), Insert('B', 3, 31, false), Sees('B', "1=10,2=20"),
      Rollback('A'), Insert('B', 3, 31), Commit('B'), Begin('C'), Sees('C', "1=10,2=20,3=31"),
      Commit('C')}},
    {"a key ended by a later commit stays taken for an older snapshot",
     {Begin('A'), Begin('B'), Delete('A', 2), Commit('A'), Insert('B', 2, 22, false), Begin('C'),
      Insert('C', 2, 23), Commit('C'), Rollback('B'), Begin('D'), Sees('D', "1=10,2=23"),
      Commit('D')}},
    {"a nested commit goes into the parent",
     {Begin('A'), Nest('N', 'A'), Insert('N', 3, 30), Sees('A', "1=10,2=20"),
      Sees('N', "1=10,2=20,3=30"), Commit('N'), Sees('A', "1=10,2=20,3=30"), WriteSet('A', 1),
      Counter(kSetupTime), Begin('B'), Sees('B', "1=10,2=20"), Commit('A'), Begin('C'),
      Sees('C', "1=10,2=20,3=30"), Commit('B'), Commit('C'), Counter(kSetupTime + 1)}},
    {"a parent's rollback undoes its nested commit",
     {Begin('A'), Nest('N', 'A'), Insert('N', 3, 30), Delete('N', 1), Commit('N'),
      Sees('A', "2=20,3=30"), Rollback('A'), Begin('B'), Sees('B', "1=10,2=20"), Commit('B'),
      Blocks(2)}},
    {"a nested rollback leaves the parent as it was",
     {Begin('A'), Insert('A', 3, 30), Nest('N', 'A'), Delete('N', 3), Update('N', 2, 2, 21),
      Sees('N', "1=10,2=21"), Rollback('N'), Sees('A', "1=10,2=20,3=30"), WriteSet('A', 1),
      Commit('A'), Begin('B'), Sees('B', "1=10,2=20,3=30"), Commit('B')}},
    {"a nested delete of the parent's insertion removes it at the nested commit",
     {Begin('A'), Insert('A', 3, 30), Nest('N', 'A'), Delete('N', 3), Sees('A', "1=10,2=20,3=30"),
      Sees('N', "1=10,2=20"), Blocks(3), Commit('N'), Blocks(2), WriteSet('A', 0),
      Sees('A', "1=10,2=20"), Commit('A'), Counter(kSetupTime)}},
    {"a nested transaction cannot take a key its parent holds",
     {Begin('A'), Insert('A', 3, 30), Nest('N', 'A'), Insert('N', 3, 31, false), Delete('N', 3),
      Insert('N', 3, 32), Commit('N'), Sees('A', "1=10,2=20,3=32"), Commit('A')}},
    {"insert then delete leaves nothing",
     {Begin('A'), Insert('A', 3, 30), Blocks(3), WriteSet('A', 1), Delete('A', 3), Blocks(2),
      WriteSet('A', 0), Commit('A'), Counter(kSetupTime)}},
    {"an update keeping a unique key",
     {Begin('A'), Update('A', 1, 1, 11), Sees('A', "1=11,2=20"), Begin('B'), Sees('B', "1=10,2=20"),
      Update('B', 1, 1, 12, false), Commit('A'), Sees('B', "1=10,2=20"), Commit('B'), Begin('C'),
      Sees('C', "1=11,2=20"), Commit('C')}},
    {"an update moving a unique key, onto a held one and a free one",
     {Begin('A'), Update('A', 1, 2, 11, false), Sees('A', "1=10,2=20"), WriteSet('A', 0),
      Update('A', 1, 3, 13), Sees('A', "2=20,3=13"), Begin('B'), Insert('B', 3, 99, false),
      Insert('B', 1, 99, false), Commit('A'), Rollback('B'), Begin('C'), Insert('C', 1, 14),
      Sees('C', "1=14,2=20,3=13"), Commit('C')}},
    {"an update twice within one transaction leaves one new version",
     {Begin('A'), Update('A', 1, 1, 11), Update('A', 1, 1, 12), Blocks(3), WriteSet('A', 2),
      Commit('A'), Purge(0), Blocks(2), Begin('B'), Sees('B', "1=12,2=20"), Commit('B')}},
    {"ended versions are purged once the oldest reader ends",
     {Begin('R'), Begin('S'), Begin('A'), Delete('A', 1), Update('A', 2, 2, 21), Commit('A'),
      Blocks(3), Purge(2), Sees('R', "1=10,2=20"), Commit('R'), Purge(2), Blocks(3),
      Sees('S', "1=10,2=20"), Rollback('S'), Purge(0), Blocks(1), Begin('B'), Sees('B', "2=21"),
      Commit('B')}},
    {"three transactions, three snapshots",
     {Begin('A'), Insert('A', 3, 30), Commit('A'), Begin('B'), Delete('B', 3), Begin('C'),
      Update('C', 3, 3, 33, false), Commit('B'), Begin('D'), Sees('C', "1=10,2=20,3=30"),
      Sees('D', "1=10,2=20"), Insert('D', 3, 34), Insert('C', 4, 40), Commit('C'), Commit('D'),
      Begin('E'), Sees('E', "1=10,2=20,3=34,4=40"), Commit('E')}},
};

class TransactionScenarioTest : public test::TLeakCheckedTest {
 protected:
  void SetUp() override {
    TLeakCheckedTest::SetUp();
    Storage.emplace(kLast);
    Storage->Open();
    Declared = test::MakeRecordType({{"ID", 'I', 4}, {"VAL", 'I', 4}});
    IntOrder = MakeRef<TIntegerCompFunc>(kIntegerCompFuncClass);
    ById = test::MakeOrder(*Declared, {1}, *IntOrder);
  }
  void TearDown() override {
    Table.Reset();
    Storage.reset();
    ById.Reset();
    Declared.Reset();
    IntOrder.Reset();
    ExpectNoLeak();
  }

  // A view of both fields on the transaction's own snapshot, ordered by ID; each step opens its
  // own and drops it when done.
  Ref<TTable> View(char tx) {
    const int32_t fields[] = {1, 2};
    return MakeRef<TTable>(Table, fields, Transactions.at(tx), *ById);
  }
  // Positions on the version of `id` that this view's transaction sees, searching on the first key
  // field.
  bool Find(TTable& view, int64_t id) {
    SetInt(view.ViewRecordType(), view.ViewBuffer(), 1, id);
    return view.FindKey(1);
  }
  std::string Visible(char tx) {
    Ref<TTable> view = View(tx);
    std::string seen;
    view->GoBeforeFirst();
    // Walks in ID order and stops when Next leaves the records.
    while (view->Next() && view->IsOnRecord()) {
      EXPECT_TRUE(view->ReadCurrent());
      const TRecordType& type = view->ViewRecordType();
      if (!seen.empty()) seen += ",";
      seen += std::to_string(*GetInt(type, view->ViewBuffer(), 1)) + "=" +
              std::to_string(*GetInt(type, view->ViewBuffer(), 2));
    }
    return seen;
  }
  // Stored versions, whatever their times: the entries of the unique index.
  int64_t UsedBlocks() {
    // Counts the unique index's entries with a raw cursor, so versions no snapshot sees, whether
    // ended or not yet committed, are counted too: 1=10 and 2=20 alone give 2.
    auto cursor = MakeRef<TIndexPtr>(Ref<TIndex>::Share(Table->FirstUniqueIndex()->Index()));
    int64_t used = 0;
    cursor->GoBeforeFirst();
    for (cursor->Next(); !cursor->IsEOF(); cursor->Next()) ++used;
    return used;
  }
  void Finish(char tx, bool commit) {
    // The reference is moved out before the map entry is erased, so Finish receives the
    // transaction itself.
    Ref<TTransaction> t = std::move(Transactions.at(tx));
    Transactions.erase(tx);
    TTransaction::Finish(std::move(t), commit);
  }

  void Run(const TStep& step) {
    switch (step.Op) {
      case TOp::Begin:
        Transactions[step.Tx] = Storage->Begin();
        return;
      case TOp::Nest:
        // The parent must still be in the map; at() throws otherwise.
        Transactions[step.Tx] = TTransaction::Nested(Transactions.at(step.Parent));
        return;
      case TOp::Commit:
      case TOp::Rollback:
        Finish(step.Tx, step.Op == TOp::Commit);
        return;
      case TOp::Insert: {
        Ref<TTable> view = View(step.Tx);
        SetInt(view->ViewRecordType(), view->ViewBuffer(), 1, step.Id);
        SetInt(view->ViewRecordType(), view->ViewBuffer(), 2, step.Val);
        EXPECT_EQ(view->Insert(), step.Ok);
        return;
      }
      case TOp::Delete: {
        Ref<TTable> view = View(step.Tx);
        // A failed find counts as a failed delete, so a Delete with ok false covers both a row the
        // transaction cannot see and one it may not end.
        EXPECT_EQ(Find(*view, step.Id) && view->Delete(), step.Ok);
        return;
      }
      case TOp::Update: {
        Ref<TTable> view = View(step.Tx);
        // The row must be visible to this transaction for the update to be tried at all; ok false
        // then means Update itself refused.
        ASSERT_TRUE(Find(*view, step.Id));
        SetInt(view->ViewRecordType(), view->ViewBuffer(), 1, step.NewId);
        SetInt(view->ViewRecordType(), view->ViewBuffer(), 2, step.Val);
        EXPECT_EQ(view->Update(), step.Ok);
        return;
      }
      case TOp::Sees:
        EXPECT_EQ(Visible(step.Tx), step.Visible);
        return;
      case TOp::Blocks:
        EXPECT_EQ(UsedBlocks(), step.Count);
        return;
      case TOp::WriteSet:
        EXPECT_EQ(Transactions.at(step.Tx)->WriteSetSize(), step.Count);
        return;
      case TOp::Purge:
        EXPECT_EQ(Storage->Mgr().PurgeQueueLength(), step.Count);
        return;
      // The time in file and the manager's last committed time must both equal the given value.
      case TOp::Counter:
        EXPECT_EQ(Storage->CounterInFile(), step.Count);
        EXPECT_EQ(Storage->Mgr().LastCommitted(), step.Count);
        return;
    }
  }

  std::optional<test::TVersionStorage> Storage;
  Ref<TRecordType> Declared;
  Ref<TIntegerCompFunc> IntOrder;
  Ref<TRecordCompFunc> ById;
  Ref<TRawTable> Table;
  std::map<char, Ref<TTransaction>> Transactions;
};

TEST_F(TransactionScenarioTest, Scenarios) {
  for (const TScenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.Name);
    // Every scenario gets fresh storage: emplace destroys the previous one, and the table file and
    // index are built anew on it.
    Storage.emplace(kLast);
    Storage->Open();
    Table = MakeRef<TRawTable>(Storage->File("T.DAT"), Storage->MgrRef(), Declared);
    Table->AddUniqueIndex(*ById);
    // Setup transaction S commits IDs 1 and 2 at time 11 and is erased from the map, so a scenario
    // may reuse the letter.
    for (const TStep& step : {Begin('S'), Insert('S', 1, 10), Insert('S', 2, 20), Commit('S')}) {
      Run(step);
    }
    int index = 0;
    for (const TStep& step : scenario.Steps) {
      SCOPED_TRACE("step " + std::to_string(++index));
      Run(step);
    }
    // A scenario must finish all its transactions; the loop below only tidies up after a failure,
    // rolling back one transaction with no active child each round.
    EXPECT_TRUE(Transactions.empty());
    while (!Transactions.empty()) {
      // Nested ones first: they are named after their parents' letters.
      auto nested = Transactions.begin();
      for (auto it = Transactions.begin(); it != Transactions.end(); ++it) {
        if (!it->second->HasActiveChild()) nested = it;
      }
      Finish(nested->first, false);
    }
    // With every transaction gone, no ended version may be left waiting for purge.
    EXPECT_EQ(Storage->Mgr().PurgeQueueLength(), 0);
    // The table goes before the storage it was opened on.
    Table.Reset();
    Storage.reset();
  }
}

}  // namespace
}  // namespace kor
