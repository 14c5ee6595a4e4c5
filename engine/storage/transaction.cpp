#include "engine/storage/transaction.h"

#include <algorithm>

#include "engine/platform/last_error.h"

#include "engine/base/exceptions.h"
#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/numeric.h"

// Visibility and the life of a transaction.
//
// Every stored version carries !BEGTIME (from when it exists) and !ENDTIME
// (until when; 0 while open). A transaction t sees a stamp s when:
//   1. s = 0: never.
//   2. s > 0 (a commit time): s <= StartTime(t).
//   3. s < 0 (an uncommitted write stamp): s belongs to the same top-level
//      transaction (equal high words) and was written at the same or an
//      outer nesting depth (low word of s <= low word of t's stamp).
//   4. t sees a version when it sees its !BEGTIME and not its !ENDTIME.
// Changes:
//   5. Nobody waits: a write that collides with another transaction's
//      uncommitted or newer committed change is refused at once (first
//      writer wins); the raw table checks and reports it.
//   6. Every version a transaction creates or ends enters its write set, an
//      index of (store identity, record address) in the index file, so that
//      commit and rollback find them all.
// Commit (Finish(true)):
//   7. The commit stamp is LastCommitted + 1 for a top-level transaction and
//      the parent's write stamp for a nested one. Each written version is
//      stamped with it (CommitRecord); a nested commit moves its pairs into
//      the parent's write set, a top-level one queues ended versions for
//      purging.
//   8. A nested commit is all or nothing: before its first pair moves it
//      makes sure the index file holds every page the parent's write set
//      could need (ReserveForNestedCommit), and a full file refuses it with
//      EFileFullError before anything has changed. Nothing else in a commit
//      takes pages: stamping rewrites keys in place, removals only free.
//   9. A top-level commit takes effect when the time counter advances past
//      LastCommitted; that counter value is the only commit record there
//      is. A transaction that changed nothing takes no commit time.
//  9a. With durable commits (SYNCCOMMIT 1) a top-level commit returns only
//      once it is on the disk, in this order: its stamps written into the
//      table files, every table file it touched synced, the counter value
//      written, the counter file synced. A power cut before the counter
//      write reaches the disk leaves stamps above the counter's value,
//      which the next start's recovery undoes whole; one after it finds
//      every stamp already on the disk. Nested commits and transactions
//      that changed nothing sync nothing. The purges that follow a commit
//      (rule 11) come after its commit point, as they must: they free
//      versions only the commit ended.
// Group commit, when several threads share the engine (a TSyncWaiter is
// installed, transaction.h) and commits are durable:
//  9b. The commits of one round share its stamp: LastCommitted + 1 while no
//      round is running, the running round's target + 1 (the next round's)
//      while one is, which is LastCommitted + 2 until the round moves
//      LastCommitted to its target.
//      So no stamp on the disk is ever more than 2 above the counter's value
//      (one round syncing, the next one forming), which the start-up check
//      of the counter file allows for (engine.cpp); commits of one round
//      never conflict (the first writer of a version or key wins), so
//      sharing a stamp is as good as any order among them. The commit
//      stamps its versions under the engine as in rule 7, LastAssigned
//      moves to the stamp, and it waits (9c, 9d) until the stamp is
//      durable; only then does it return. LastCommitted, what new
//      transactions start from, moves only to stamps that are durable, so a
//      pending stamp is above every StartTime: its versions are invisible to
//      everybody else (rule 2), conflicting writes are refused as newer
//      changes (rule 5), and its ended versions are not purged (their end is
//      above OldestSnapshot).
//  9c. A committer that finds no sync round running leads one
//      (RunSyncRound). Under the engine it takes the target, LastAssigned,
//      and the stores the pending commits touched: every stamp up to the
//      target is fully written, since stamping never lets the engine go.
//      It lets the engine go and syncs those table files; takes it back and
//      advances the time counter to the target, the commit point of every
//      commit of the round; lets go and syncs the counter file; takes it
//      back, moves LastCommitted and the durable mark to the target and
//      wakes the waiters. So the counter never passes a stamp whose
//      versions are not synced (rule 9a, for a whole round), and a power
//      cut leaves the counter below every stamp whose round had not synced
//      it, which the next start's recovery undoes whole.
//  9d. Committers that find a round running sleep, with the engine let go,
//      and their commits join the next round; a waiter whose stamp is still
//      above the durable mark when a round ends leads the next one. Nobody
//      returns before the durable mark reaches its stamp.
//  9e. A round that fails fails every commit waiting, and each raises the
//      round's EFileWriteError (EWritesHaltedError when writes were halted
//      elsewhere); the round always ends by waking everybody, so that no
//      waiter sleeps on. Before the counter moves (a table sync refused, the
//      counter write refused, writes found halted when the engine is taken
//      back) writes halt (rule 14) and the pending commits are like commits
//      cut short: their versions keep the pending stamp, their transactions
//      stay live for their clients to roll back (rule 15), and the purge
//      queue, which holds their ended versions, is dropped before it could
//      purge one (rule 15). A refused counter sync halts writes too, but the
//      commits of the round have taken effect in this engine, as a single
//      commit's in rule 9a: LastCommitted moves, the durable mark does not,
//      and whether they survive is settled by the next start.
//  9f. Nested commits and commits that changed nothing never wait. Without
//      a waiter (in process, one thread) a durable commit syncs alone as in
//      rule 9a, and LastAssigned is LastCommitted.
// Rollback (Finish(false)):
//  10. Each written version is restored: an ending is undone (!ENDTIME 0),
//      an insertion removed.
// End:
//  11. A top-level transaction leaving returns its number (reused most
//      recently freed first), recomputes OldestSnapshot and purges, in
//      commit order, the ended versions that no live snapshot can see.
//  12. When the manager goes, the purge queue is empty and every number it
//      issued is back.
// A full or broken disk (EFileWriteError):
//  13. A change that cannot get room, or whose write the disk refuses, is
//      refused with nothing changed: room is reserved before anything
//      changes (index file pages, a table block), and a version's block is
//      written before its indexes and the write set change. Room once
//      reserved takes rewrites in place, so that only a broken disk (EIO)
//      refuses a write later, at commit.
//  14. A commit cut short by a refused write cannot be refused cleanly: some
//      versions carry the commit stamp, others do not. It halts writes
//      (HaltWrites): from then on every change, and every commit of a
//      changed transaction, is refused (EWritesHaltedError) until the
//      engine restarts, so LastCommitted and the time counter never move
//      again. The next start's recovery (R1 to R4 in raw_table.cpp) keeps
//      the commit whole if the counter write reached the disk, and undoes
//      it whole otherwise: a top-level commit writes the counter last. A
//      nested commit cut short leaves each pair in exactly one write set:
//      those already stamped with the parent's stamp in the parent's, the
//      others in its own.
//  15. While writes are halted the table files are not written at all, so
//      that nothing after the failure tips an unfinished commit either way.
//      A rollback restores the indexes only, so that the running engine
//      shows what was committed before the halt; purging drops its queue
//      (no snapshot sees what it would remove); the transaction whose
//      commit was cut short stays live, for its client to roll back.
//  16. A rollback or purge whose write the disk refuses halts writes too,
//      and completes in the indexes: both must complete (a session's end
//      rolls back whatever it left), and what they leave in the table files
//      is uncommitted or dead, which the next start removes.

namespace kor {

namespace {

// A commit time must stay clear of the negative high words of write stamps.
constexpr int32_t kMaxCommitHighWord = 0x70000000;

// The write-set key: two 4-byte integers, no null bitmap.
//   OFFSET  SIZE  FIELD
//   0       4     !TRANSTABLE  identity of the store
//   4       4     !TRANSADR    record address
constexpr int32_t kWriteSetKeySize = 8;
constexpr int32_t kWriteSetKeyFields = 2;

// A B-tree of fewer than 2^31 keys, at least one a page, is at most 31
// pages deep; an insertion reserves a page per level and a new root.
constexpr int64_t kPagesPerInsert = 32;

}  // namespace

TTransactionMgr::TTransactionMgr(Ref<TAutoinc> timeCounter, Ref<TIndexFile> indexFile)
    : TimeCounter(std::move(timeCounter)),
      Stamp(MakeRef<TIntegerType>(-1, 8)),
      Address(MakeRef<TIntegerType>(-1, 4)),
      WriteSetKeyType(MakeRef<TRecordType>()),
      Pages(std::move(indexFile)),
      AddressOrder(MakeRef<TIntegerCompFunc>(-1)),
      FreeNumbers(MakeRef<TIntegerStack>()) {
  Committed = TimeCounter->Advance(0);
  Assigned = Durable = Committed;
  Oldest = Committed;
  WriteSetKeyType->AddField("!TRANSTABLE", Address);
  WriteSetKeyType->AddField("!TRANSADR", Address);
  WriteSetKeyType->Freeze(false);
  FailIf(WriteSetKeyType->RecordSize() != kWriteSetKeySize);
  WriteSetOrder = MakeRef<TRecordCompFunc>(WriteSetKeyType);
  WriteSetOrder->AddPart(1, AddressOrder);
  WriteSetOrder->AddPart(2, AddressOrder);
}

TTransactionMgr::~TTransactionMgr() {
  // Rule 12.
  FailIf(!PurgeQueue.empty());
  FailIf(LiveTopLevel != 0 || NewestActive != nullptr);
  FailIf(FreeNumbers->Count() != -IssuedNumbers);
  for (TVersionStore* store : Stores) FailIf(store != nullptr);
}

int32_t TTransactionMgr::RegisterStore(TVersionStore& store) {
  for (size_t i = 0; i < Stores.size(); ++i) {
    if (Stores[i] == nullptr) {
      Stores[i] = &store;
      return static_cast<int32_t>(i + 1);
    }
  }
  Stores.push_back(&store);
  return static_cast<int32_t>(Stores.size());
}

void TTransactionMgr::UnregisterStore(int32_t identity) {
  FailIf(identity < 1 || identity > static_cast<int32_t>(Stores.size()));
  FailIf(Stores[static_cast<size_t>(identity - 1)] == nullptr);
  for (const TPurgeEntry& entry : PurgeQueue) FailIf(entry.Store == identity);
  Stores[static_cast<size_t>(identity - 1)] = nullptr;
}

TVersionStore& TTransactionMgr::StoreOf(int32_t identity) const {
  FailIf(identity < 1 || identity > static_cast<int32_t>(Stores.size()));
  TVersionStore* store = Stores[static_cast<size_t>(identity - 1)];
  FailIf(store == nullptr);
  return *store;
}

int32_t TTransactionMgr::TakeNumber() {
  if (!FreeNumbers->IsEmpty()) return FreeNumbers->Pop();
  --IssuedNumbers;
  return -IssuedNumbers;
}

void TTransactionMgr::ReturnNumber(int32_t number) { FreeNumbers->Push(number); }

void TTransactionMgr::Link(TTransaction& transaction) {
  transaction.NextActive = NewestActive;
  transaction.PriorActive = nullptr;
  if (NewestActive != nullptr) NewestActive->PriorActive = &transaction;
  NewestActive = &transaction;
  ++LiveTopLevel;
}

void TTransactionMgr::Unlink(TTransaction& transaction) {
  if (transaction.PriorActive != nullptr) {
    transaction.PriorActive->NextActive = transaction.NextActive;
  } else {
    FailIf(NewestActive != &transaction);
    NewestActive = transaction.NextActive;
  }
  if (transaction.NextActive != nullptr)
    transaction.NextActive->PriorActive = transaction.PriorActive;
  transaction.NextActive = transaction.PriorActive = nullptr;
  --LiveTopLevel;
}

void TTransactionMgr::HaltWrites(const EZException& cause, const char* during) {
  if (Halted) return;
  Halted = true;
  const std::string error = ErrorText(cause.LastError());
  LogLine(std::string("KOR writes halted: ") + during + " met a write the disk refused (" +
          (error.empty() ? std::string(cause.what()) : error) +
          (cause.InputPosition().empty() ? "" : ", " + cause.InputPosition()) +
          "); every change is refused until the engine restarts, whose recovery keeps a "
          "commit whose time reached the counter file and undoes all other unfinished work");
}

void TTransactionMgr::SetSyncWaiter(TSyncWaiter* waiter) {
  FailIf(RoundRunning);
  Waiter = waiter;
}

namespace {

// Lets the engine go for its lifetime, and takes it back however the scope
// is left.
class TEngineLetGo {
 public:
  explicit TEngineLetGo(TSyncWaiter& waiter) : Waiter(waiter) { Waiter.LetGo(); }
  ~TEngineLetGo() { Waiter.TakeBack(); }
  TEngineLetGo(const TEngineLetGo&) = delete;
  TEngineLetGo& operator=(const TEngineLetGo&) = delete;

 private:
  TSyncWaiter& Waiter;
};

}  // namespace

void TTransactionMgr::WaitUntilDurable(TTimeStamp stamp) {
  for (;;) {
    if (stamp <= Durable) return;  // rule 9d
    if (Halted) {                  // rule 9e
      if (RoundFailure) {
        SetLastErrorCode(RoundFailure->LastError());
        throw *RoundFailure;
      }
      SetLastErrorCode(0);
      throw EWritesHaltedError();
    }
    if (!RoundRunning) {
      RunSyncRound();  // rule 9c
    } else {
      Waiter->Sleep();
    }
  }
}

void TTransactionMgr::RunSyncRound() {
  RoundRunning = true;
  const TTimeStamp target = Assigned;
  RoundTarget = target;
  std::vector<TVersionStore*> stores;
  stores.reserve(PendingStores.size());
  for (int32_t identity : PendingStores) stores.push_back(&StoreOf(identity));
  PendingStores.clear();
  bool counterMoved = false;
  try {
    {
      // The stores stay registered while the engine runs; only their files
      // are touched, and no other thread syncs them (rounds run one at a
      // time).
      TEngineLetGo letGo(*Waiter);
      for (TVersionStore* store : stores) store->SyncWrites();
    }
    if (Halted) {
      SetLastErrorCode(0);
      throw EWritesHaltedError();
    }
    FailIf(target != Committed + 1);  // rule 9b
    const int64_t before = TimeCounter->Advance(1);
    FailIf(before != Committed);
    counterMoved = true;
    Committed = target;
    {
      TEngineLetGo letGo(*Waiter);
      TimeCounter->SyncFile();
    }
    Durable = target;
  } catch (const EFileWriteError& e) {
    // Not swallowed: every commit of the round raises it (rule 9e), the
    // leader's own here, the others' from the copy.
    HaltWrites(e, counterMoved ? "a commit round's counter sync" : "a commit round's sync");
    // A halt from elsewhere leaves no failure of the round's own: its
    // waiters raise EWritesHaltedError.
    if (!RoundFailure && dynamic_cast<const EWritesHaltedError*>(&e) == nullptr) RoundFailure = e;
    RoundRunning = false;
    Waiter->WakeAll();
    throw;
  }
  RoundRunning = false;
  Waiter->WakeAll();
}

void TTransactionMgr::Purge() {
  // Rule 11.
  Oldest = Committed;
  for (TTransaction* t = NewestActive; t != nullptr; t = t->NextActive) {
    if (t->Start < Oldest) Oldest = t->Start;
  }
  while (!PurgeQueue.empty()) {
    if (Halted) {  // rule 15
      PurgeQueue.clear();
      break;
    }
    const TPurgeEntry entry = PurgeQueue.front();
    if (StoreOf(entry.Store).PurgeIfExpired(entry.Address)) break;
    PurgeQueue.pop_front();
  }
}

TTransaction::TTransaction(Ref<TTransactionMgr> manager)
    : Mgr(std::move(manager)), KeyBuffer(new unsigned char[kWriteSetKeySize]()) {
  Number = Mgr->TakeNumber();
  Start = Mgr->Committed;
  Stamp = MakeWriteStamp(Number, 0);
  Mgr->Link(*this);
}

TTransaction::TTransaction(Ref<TTransaction> parent, TNestedTag)
    : Mgr(Ref<TTransactionMgr>::Share(parent->Manager())),
      ParentTransaction(std::move(parent)),
      KeyBuffer(new unsigned char[kWriteSetKeySize]()) {
  FailIf(ParentTransaction->ActiveChild);
  ParentTransaction->ActiveChild = true;
  Start = ParentTransaction->Start;
  Stamp =
      MakeWriteStamp(-StampHigh(ParentTransaction->Stamp), StampLow(ParentTransaction->Stamp) + 1);
}

Ref<TTransaction> TTransaction::Nested(Ref<TTransaction> parent) {
  return Ref<TTransaction>::Adopt(new TTransaction(std::move(parent), TNestedTag{}));
}

TTransaction::~TTransaction() {
  FailIf(!Finished || ActiveChild || Views != 0);
  if (ParentTransaction) {
    ParentTransaction->ActiveChild = false;
    ParentTransaction.Reset();
    return;
  }
  Mgr->Unlink(*this);
  Mgr->ReturnNumber(Number);
  Mgr->Purge();
}

void TTransaction::DropView() {
  FailIf(Views <= 0);
  --Views;
}

bool TTransaction::IsVisible(TTimeStamp s) const {
  if (s == 0) return false;                // rule 1
  if (s > 0) return s <= Start;            // rule 2
  return StampHigh(s) == StampHigh(Stamp)  // rule 3
         && StampLow(s) <= StampLow(Stamp);
}

void TTransaction::SetKey(int32_t store, int32_t address) {
  EncodeInt32(KeyBuffer.get(), store);
  EncodeInt32(KeyBuffer.get() + 4, address);
}

void TTransaction::AddToWriteSet(int32_t store, int32_t address) {
  if (!WriteSet) {
    WriteSet = MakeRef<TIndex>(Ref<TIndexFile>::Share(Mgr->IndexFile()),
                               Ref<TRecordType>::Share(*Mgr->WriteSetKeyType),
                               Ref<TRecordCompFunc>::Share(*Mgr->WriteSetOrder));
    WriteSetCursor = MakeRef<TIndexPtr>(WriteSet);
  }
  SetKey(store, address);
  WriteSetCursor->Insert(KeyBuffer.get());
  WriteSetCursor->Detach();
  ++WrittenPairs;
}

void TTransaction::RemoveFromWriteSet(int32_t store, int32_t address) {
  FailIf(!WriteSet);
  SetKey(store, address);
  WriteSetCursor->Seek(KeyBuffer.get(), kWriteSetKeyFields, true);
  FailIf(WriteSetCursor->IsDetached() || WriteSetCursor->IsEOF() || WriteSetCursor->IsBOF());
  FailIf(WriteSetCursor->CompareEntry(KeyBuffer.get(), kWriteSetKeyFields) != 0);
  WriteSetCursor->Delete();
  --WrittenPairs;
}

int32_t TTransaction::WriteSetSize() const { return WrittenPairs; }

void TTransaction::DropPairsBefore(int32_t store, int32_t address) {
  for (;;) {
    WriteSetCursor->GoBeforeFirst();
    WriteSetCursor->Next();
    if (WriteSetCursor->IsEOF()) return;
    WriteSetCursor->Lock();
    const unsigned char* entry = WriteSetCursor->Entry();
    const bool before = DecodeInt32(entry) != store || DecodeInt32(entry + 4) != address;
    WriteSetCursor->Unlock();
    if (!before) return;
    WriteSetCursor->Delete();
    --WrittenPairs;
  }
}

template <typename TApply>
void TTransaction::ForEachWritten(TApply&& apply) {
  if (!WriteSet) return;
  WriteSetCursor->GoBeforeFirst();
  for (;;) {
    WriteSetCursor->Next();
    if (WriteSetCursor->IsEOF()) break;
    WriteSetCursor->Lock();
    const unsigned char* entry = WriteSetCursor->Entry();
    int32_t store = DecodeInt32(entry);
    int32_t address = DecodeInt32(entry + 4);
    WriteSetCursor->Unlock();
    apply(store, address);
  }
}

void TTransaction::ReleaseWriteSet() {
  if (!WriteSet) return;
  WriteSetCursor.ReleaseLast();
  WriteSet.ReleaseLast();
  WrittenPairs = 0;
}

// The parent's write set ends the walk with at most K + N keys (its K pairs
// and this transaction's N), and every page of a B-tree but the root holds
// at least t - 1 keys, so the tree never has more than 1 + ceil((K + N) /
// (t - 1)) pages at any step: pages freed by removals go back to the free
// stack and are taken again first. A further kPagesPerInsert keeps the
// reservation that each insertion checks for itself (one page per level
// and a root) free to the last pair, so no insertion grows the file.
void TTransaction::ReserveForNestedCommit(const TTransaction& parent) {
  TIndexFile& pages = Mgr->IndexFile();
  const int64_t degree = TIndex::DegreeFor(pages.PageSize(), kWriteSetKeySize);
  FailIf(degree < 2);
  const int64_t keys = int64_t{parent.WrittenPairs} + WrittenPairs;
  const int64_t needed = 1 + (keys + degree - 2) / (degree - 1) + kPagesPerInsert;
  // More pages than a file can hold cannot be free either.
  if (needed > INT32_MAX) {
    SetLastErrorCode(0);
    throw EFileFullError();
  }
  pages.ReservePages(static_cast<int32_t>(needed));
}

void TTransaction::Commit() {
  // Rule 9: nothing changed, no commit time; that includes changes that
  // cancelled out (an insertion deleted again leaves an empty write set).
  if (WrittenPairs == 0) {
    ReleaseWriteSet();
    return;
  }
  if (Mgr->Halted) {  // rule 14
    SetLastErrorCode(0);
    throw EWritesHaltedError();
  }
  TTransaction* parent = ParentTransaction.Get();
  if (parent != nullptr) ReserveForNestedCommit(*parent);  // rule 8
  TTimeStamp commitStamp = parent != nullptr   ? parent->Stamp
                           : Mgr->RoundRunning ? Mgr->RoundTarget + 1
                                               : Mgr->Committed + 1;  // rule 9b
  FailIf(parent == nullptr && StampHigh(commitStamp) > kMaxCommitHighWord);
  // The stores touched, for rule 9a (the write set runs store by store),
  // and the pair being stamped, where a refused write cuts the walk short.
  std::vector<int32_t> touched;
  int32_t currentStore = 0;
  int32_t currentAddress = 0;
  try {
    ForEachWritten([&](int32_t store, int32_t address) {  // rule 7
      if (touched.empty() || touched.back() != store) touched.push_back(store);
      currentStore = store;
      currentAddress = address;
      TVersionStore::TCommitResult result =
          Mgr->StoreOf(store).CommitRecord(*this, address, commitStamp);
      if (parent != nullptr) {
        if (result == TVersionStore::kVersionRemoved) {
          parent->RemoveFromWriteSet(store, address);
        } else {
          parent->AddToWriteSet(store, address);
        }
      } else if (result == TVersionStore::kEndCommitted) {
        Mgr->PurgeQueue.push_back({store, address});
      }
    });
    if (parent == nullptr && Mgr->DurableCommits && Mgr->Waiter != nullptr) {
      // Rules 9b and 9c: the stores join the next round.
      Mgr->Assigned = commitStamp;
      for (int32_t store : touched) {
        if (std::find(Mgr->PendingStores.begin(), Mgr->PendingStores.end(), store) ==
            Mgr->PendingStores.end())
          Mgr->PendingStores.push_back(store);
      }
    } else if (parent == nullptr) {
      if (Mgr->DurableCommits) {
        for (int32_t store : touched) Mgr->StoreOf(store).SyncWrites();  // rule 9a
      }
      // Rule 9: the commit takes effect here.
      int64_t before = Mgr->TimeCounter->Advance(1);
      FailIf(before != Mgr->Committed);
      Mgr->Committed += 1;
      Mgr->Assigned = Mgr->Durable = Mgr->Committed;
      FailIf(Mgr->Committed != commitStamp);
    }
  } catch (const EFileWriteError& e) {
    // Not swallowed: the commit is refused, and writes halt (rule 14).
    Mgr->HaltWrites(e, parent != nullptr ? "a nested commit" : "a commit");
    if (parent != nullptr) DropPairsBefore(currentStore, currentAddress);
    throw;
  }
  if (parent == nullptr && Mgr->DurableCommits && Mgr->Waiter != nullptr) {
    try {
      Mgr->WaitUntilDurable(commitStamp);  // rules 9c to 9e
    } catch (const EFileWriteError&) {
      // Not swallowed: a commit whose counter moved has taken effect in this
      // engine and holds nothing more (rule 9e); one whose did not stays
      // live, cut short.
      if (commitStamp <= Mgr->Committed) ReleaseWriteSet();
      throw;
    }
    ReleaseWriteSet();
    return;
  }
  ReleaseWriteSet();
  if (parent != nullptr || !Mgr->DurableCommits) return;
  try {
    Mgr->TimeCounter->SyncFile();  // rule 9a
  } catch (const EFileWriteError& e) {
    // Not swallowed: the commit has taken effect in this engine, but whether
    // its counter value reached the disk is unknown until the next start.
    // Writes halt (rule 14) and the caller hears of the failure.
    Mgr->HaltWrites(e, "a commit's counter sync");
    throw;
  }
}

void TTransaction::Rollback() {
  ForEachWritten([&](int32_t store, int32_t address) {  // rule 10
    Mgr->StoreOf(store).RollbackRecord(*this, address);
  });
  ReleaseWriteSet();
}

void TTransaction::Finish(Ref<TTransaction>&& self, bool commit) {
  FailIf(!self || self->Views != 0 || self->ActiveChild || self->Finished);
  if (commit) {
    self->Commit();
  } else {
    self->Rollback();
  }
  self->Finished = true;
  self.ReleaseLast();
}

}  // namespace kor
