#include "engine/tables/raw_table.h"

#include <algorithm>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/base/fatal.h"
#include "engine/base/numeric.h"

#include "engine/tables/table_signature.h"

// Start-up recovery. When the table file is opened no transaction is live,
// and T = LastCommitted is the last commit that took effect (the time
// counter is the only commit record). For every in-use block, with B its
// !BEGTIME and E its !ENDTIME:
//   R1. B <= 0 (never committed) or B > T (stamped by a commit that never
//       took effect): the version is removed.
//   R2. 0 < E <= T (ended by a committed transaction): removed, since no
//       snapshot can still see it.
//   R3. E < 0 (ended by a transaction that never committed): E := 0.
//   R4. E > T (ended by a commit that stamped its records but never took
//       effect): E := 0, so that the unfinished commit is undone whole, its
//       endings as R1 undoes its insertions.
//   R5. Every other version stays. Any bytes are acceptable as field
//       values; only the times decide. A time whose null bit is clear is
//       marked present, so that every later reader finds both times set.
// After the scan the file holds exactly the versions current as of T, all
// open; indexes are built from it afterwards.
//
// The open checks before it writes: the constructor reads the file, refuses
// a file of another layout and only plans the recovery (PlanRecovery);
// indexes built before the plan is carried out (CompleteOpen) see every
// version as the plan leaves it (ApplyPlanTo), and so does ReadRecord. So a
// start refused after the table was opened (a later table, a unique index
// over duplicates, a counter file behind the tables) leaves the file as it
// was, and a read-only table, whose plan is never carried out, serves the
// versions the recovery would leave.

namespace kor {

namespace {

// A B-tree of fewer than 2^31 keys, at least one a page, is at most 31
// pages deep; one insertion splits at most every page on its path and adds
// a root.
constexpr int32_t kPagesPerInsert = 32;

// An index build collects keys up to this many bytes, sorts them and
// inserts them in key order.
constexpr size_t kBuildRunBytes = 32 * 1024 * 1024;

// The keys of an index build, added in address order and inserted into
// the tree sorted, a run of up to kBuildRunBytes at a time: insertions in
// key order walk the tree along its right edge, where the pages are in
// the buffer pool, instead of touching a page anywhere for every record.
// The tree ends with the same keys either way.
//
// A run for a unique index also proves that no two keys share the index's
// fields: within a run the sorted keys are compared with their neighbour,
// and a key of a later run is first looked up in the tree.
class TSortedKeyRun {
 public:
  TSortedKeyRun(TTableIndex& index, bool unique)
      : Index(index),
        KeySize(static_cast<size_t>(index.KeyRecordType().RecordSize())),
        UniqueFields(unique ? index.ComparisonFieldCount() : 0) {}

  void Add(int32_t address, const unsigned char* record) {
    if (Keys.size() + KeySize > kBuildRunBytes) Flush();
    Keys.resize(Keys.size() + KeySize);
    Index.MakeKey(address, record, Keys.data() + Keys.size() - KeySize);
  }

  // Inserts the keys collected so far and starts a new run. The keys come
  // mostly in order (a table read in address order whose addresses follow
  // the index's order): the ordered prefix is kept, the rest sorted and
  // merged in.
  void Flush() {
    const size_t count = Keys.size() / KeySize;
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    const TRecordCompFunc& compare = Index.KeyComparison();
    const unsigned char* keys = Keys.data();
    const size_t size = KeySize;
    auto less = [&](uint32_t a, uint32_t b) {
      return compare.CompareRecords(keys + a * size, keys + b * size, -1) < 0;
    };
    auto sorted = std::is_sorted_until(order.begin(), order.end(), less);
    std::sort(sorted, order.end(), less);
    std::inplace_merge(order.begin(), sorted, order.end(), less);
    TIndexFile& indexFile = Index.RawTable().TransactionMgr().IndexFile();
    // The first run goes into an empty tree, so each of its keys is the
    // greatest yet; a later run's may fall anywhere.
    const bool appending = First;
    const unsigned char* previous = nullptr;
    for (uint32_t i : order) {
      const unsigned char* key = keys + i * size;
      if (UniqueFields > 0) {
        if ((previous != nullptr && compare.CompareRecords(previous, key, UniqueFields) == 0) ||
            (!appending && Index.HoldsKeyLike(key, UniqueFields))) {
          RefuseDuplicate(key);
        }
        previous = key;
      }
      indexFile.ReservePages(kPagesPerInsert);
      Index.InsertKey(key, appending);
    }
    Keys.clear();
    First = false;
  }

 private:
  [[noreturn]] void RefuseDuplicate(const unsigned char* key) const {
    const TRawTable& table = Index.RawTable();
    const TTableOrigin& origin = table.Origin();
    std::string text = "table " + origin.Name + ": " + table.FileName() +
                       " holds more than one record with the key " + Index.DescribeKey(key) +
                       " of its unique index " + Index.DescribeFields();
    if (!origin.DeclaredAt.empty()) text += " (" + origin.DeclaredAt + ")";
    RefuseStart(text + "; remove the duplicates or declare the index without them");
  }

  TTableIndex& Index;
  const size_t KeySize;
  const int32_t UniqueFields;
  std::vector<unsigned char> Keys;
  bool First = true;
};

}  // namespace

TRawTable::TRawTable(const std::string& fileName, Ref<TTransactionMgr> manager,
                     Ref<TRecordType> declaredRecordType, TOpening opening, TTableOrigin origin)
    : Manager(std::move(manager)),
      DeclaredType(std::move(declaredRecordType)),
      TableFileName(fileName),
      TableOrigin(std::move(origin)) {
  FailIf(!Manager || !DeclaredType || !DeclaredType->Frozen());
  const int32_t declaredCount = DeclaredType->FieldCount();
  int64_t storedSize = 2 * int64_t{Manager->StampType().Size()};
  for (int32_t f = 1; f <= declaredCount; ++f) storedSize += DeclaredType->FieldSize(f);
  storedSize += TRecordType::NullBitmapSize(declaredCount + kDeclaredFieldShift);
  // A block holds the record and its 4-byte status.
  if (storedSize > TRecordType::kMaxRecordSize - 4) throw EReaderSyntaxError();

  StoredType = MakeRef<TRecordType>();
  FailIf(StoredType->AddField("!BEGTIME", Ref<TIntegerType>::Share(Manager->StampType())) !=
         kBegTimeField);
  FailIf(StoredType->AddField("!ENDTIME", Ref<TIntegerType>::Share(Manager->StampType())) !=
         kEndTimeField);
  for (int32_t f = 1; f <= declaredCount; ++f) {
    StoredType->AddField(DeclaredType->FieldName(f), DeclaredType->FieldTypeOf(f));
  }
  StoredType->Freeze(true);
  FailIf(StoredType->FieldOffset(kBegTimeField) != kBegTimeOffset ||
         StoredType->FieldOffset(kEndTimeField) != kEndTimeOffset);

  Blocks = MakeRef<TBlockFile>(fileName, StoredType->RecordSize(),
                               opening == TOpening::ReadOnly ? TBlockFile::TOpening::ReadOnly
                                                             : TBlockFile::TOpening::Unmarked);
  RecordBuffer = StoredType->NewRecord();
  CheckLayout();
  PlanRecovery();
  if (opening == TOpening::Recover) CompleteOpen();
  StoreIdentity = Manager->RegisterStore(*this);
}

TRawTable::~TRawTable() {
  Manager->UnregisterStore(StoreIdentity);
  UniqueHead = nullptr;
  // Nobody else may hold an index now: every view is gone.
  while (!Indexes.empty()) {
    Indexes.back().ReleaseLast();
    Indexes.pop_back();
  }
  Blocks.ReleaseLast();
}

TTimeStamp TRawTable::BegTime(const unsigned char* record) {
  return DecodeInt64(record + kBegTimeOffset);
}

TTimeStamp TRawTable::EndTime(const unsigned char* record) {
  return DecodeInt64(record + kEndTimeOffset);
}

void TRawTable::SetBegTime(unsigned char* record, TTimeStamp value) const {
  EncodeInt64(record + kBegTimeOffset, value);
  StoredType->SetPresent(record, kBegTimeField);
}

void TRawTable::SetEndTime(unsigned char* record, TTimeStamp value) const {
  EncodeInt64(record + kEndTimeOffset, value);
  StoredType->SetPresent(record, kEndTimeField);
}

[[noreturn]] void TRawTable::RefuseLayout(const std::string& what) const {
  const std::string declared = TableOrigin.DeclaredAt.empty() ? std::string("the structure file")
                                                              : TableOrigin.DeclaredAt + ",";
  RefuseStart("table " + TableOrigin.Name + ": " + TableFileName + " " + what + "; " + declared +
              " declares " + DescribeLayout(DeclaredType->FieldCount(), Blocks->BlockSize()) + " " +
              DescribeFields(*DeclaredType) +
              "; no file was changed: open it with the structure it was written with");
}

// A signed file must carry the declared layout's signature. A file without
// one (written before signatures, or never opened since) can only be
// checked by its size: blocks of another size rarely divide it.
void TRawTable::CheckLayout() {
  const TTableSignature expected(*DeclaredType, Blocks->BlockSize());
  TTableSignature found = expected;
  Signed = TTableSignature::Read(*Blocks, found);
  if (Signed) {
    if (found == expected) return;
    if (found.FieldCount() == expected.FieldCount() && found.BlockSize() == expected.BlockSize()) {
      RefuseLayout("was written with " + DescribeLayout(found.FieldCount(), found.BlockSize()) +
                   " of other types or in another order");
    }
    RefuseLayout("was written with " + DescribeLayout(found.FieldCount(), found.BlockSize()));
  }
  // A file shorter than one block holds no record and counts as new.
  if (Blocks->FileSize() >= Blocks->BlockSize() && Blocks->TrailingBytes() != 0) {
    RefuseLayout("holds " + std::to_string(Blocks->FileSize()) +
                 " bytes, not a whole number of its blocks, so it was written with another "
                 "record layout");
  }
}

// Whether a stamp read at the open can be trusted as a commit time when the
// counter file is checked against the tables. A power cut can tear a commit
// time as a commit writes it over the write stamp it replaces (high word -k,
// low word 0 at the top level), across a disk page: the old low bytes beside
// the new high ones. Torn that way the stamp is either negative, at most the
// commit time, or (old bytes 0 to 4 and more, the new zeros after them) a
// positive value whose low word is 0. The last kind is left out: recovery
// undoes it as it undoes any stamp above the counter, and a real commit
// time has a low word of 0 once in 2^32 commits.
bool TRawTable::CountsAsCommitTime(TTimeStamp stamp) { return stamp > 0 && StampLow(stamp) != 0; }

void TRawTable::PlanRecovery() {
  using enum TRecoveryRule;
  const TTimeStamp last = Manager->LastCommitted();
  unsigned char* record = RecordBuffer.get();
  for (int32_t address = Blocks->FindNextUsed(0, record); address != -1;
       address = Blocks->FindNextUsed(address, record)) {
    const TTimeStamp begin = BegTime(record);
    const TTimeStamp end = EndTime(record);
    ++VersionCount;
    for (TTimeStamp stamp : {begin, end}) {
      if (CountsAsCommitTime(stamp)) HighestStamp = std::max(HighestStamp, stamp);
    }
    if (begin <= 0) {
      Recovery.push_back({address, NeverCommitted});
    } else if (begin > last) {
      Recovery.push_back({address, CommitNotTaken});
    } else if (end > 0 && end <= last) {
      Recovery.push_back({address, EndCommitted});
    } else if (end < 0) {
      Recovery.push_back({address, EndNotCommitted});
    } else if (end > last) {
      Recovery.push_back({address, EndNotTaken});
    } else if (StoredType->IsNull(record, kBegTimeField) ||
               StoredType->IsNull(record, kEndTimeField)) {
      Recovery.push_back({address, TimesMarked});
    }
  }
}

void TRawTable::MendTimes(unsigned char* record) const {
  SetBegTime(record, BegTime(record));
  SetEndTime(record, 0);
}

bool TRawTable::ApplyPlanTo(int32_t address, unsigned char* record, size_t& cursor) const {
  while (cursor < Recovery.size() && Recovery[cursor].Address < address) ++cursor;
  if (cursor == Recovery.size() || Recovery[cursor].Address != address) return true;
  if (Removes(Recovery[cursor].Rule)) return false;
  MendTimes(record);
  return true;
}

void TRawTable::CompleteOpen() {
  FailIf(ReadOnly());
  Blocks->MarkOpen();
  if (!Signed) TTableSignature(*DeclaredType, Blocks->BlockSize()).Write(*Blocks);
  Signed = true;
  unsigned char* record = RecordBuffer.get();
  for (const TRecoveryStep& step : Recovery) {
    if (Removes(step.Rule)) continue;
    Blocks->ReadBlock(step.Address, record);
    MendTimes(record);
    Blocks->WriteBlock(step.Address, record);
  }
  for (const TRecoveryStep& step : Recovery) {
    if (Removes(step.Rule)) Blocks->FreeBlock(step.Address);
  }
  std::vector<TRecoveryStep>().swap(Recovery);
}

void TRawTable::ReadRecord(int32_t address, unsigned char* buffer) {
  FailIf(address < 1 || address >= Blocks->BlockCount());
  Blocks->ReadBlock(address, buffer);
  if (Recovery.empty()) return;
  auto step = std::lower_bound(
      Recovery.begin(), Recovery.end(), address,
      [](const TRecoveryStep& planned, int32_t wanted) { return planned.Address < wanted; });
  if (step != Recovery.end() && step->Address == address && !Removes(step->Rule)) {
    MendTimes(buffer);
  }
}

void TRawTable::ReserveIndexPages(int32_t trees) {
  Manager->IndexFile().ReservePages(kPagesPerInsert * trees);
}

int32_t TRawTable::InsertVersion(TTransaction& transaction, unsigned char* record) {
  if (ReadOnly() || Manager->WritesHalted()) return -1;  // rule 14
  try {
    return AddVersion(transaction, record);
  } catch (const EFileWriteError&) {
    // Swallowed: a table file or index file that cannot take the version
    // refuses the insertion like a conflict, with nothing changed (rule
    // 13); TFile has logged what the disk said.
    return -1;
  }
}

int32_t TRawTable::AddVersion(TTransaction& transaction, unsigned char* record,
                              const unsigned char* replaced) {
  for (TTableIndex* index = UniqueHead; index != nullptr; index = index->NextUnique()) {
    // A key that moved away from the replaced version's was checked before
    // that version was ended, which cannot change the answer for it.
    if (replaced != nullptr && index->Comparison().CompareRecords(replaced, record, -1) != 0) {
      continue;
    }
    if (!index->CheckUnique(transaction, record)) return -1;
  }
  // Every index and the write set may split pages.
  ReserveIndexPages(IndexCount() + 1);
  SetBegTime(record, transaction.WriteStamp());
  SetEndTime(record, 0);
  const int32_t address = Blocks->AppendRecord(record);
  for (const Ref<TTableIndex>& index : Indexes) index->InsertEntry(address, record);
  transaction.AddToWriteSet(StoreIdentity, address);
  return address;
}

bool TRawTable::EndVersion(TTransaction& transaction, int32_t address) {
  if (ReadOnly() || Manager->WritesHalted()) return false;  // rule 14
  try {
    return StampEnd(transaction, address);
  } catch (const EFileWriteError&) {
    // Swallowed: refused like a conflict, with nothing changed (rule 13).
    return false;
  }
}

bool TRawTable::StampEnd(TTransaction& transaction, int32_t address) {
  ReadRecord(address, RecordBuffer.get());
  return StampEndOfLoaded(transaction, address);
}

bool TRawTable::StampEndOfLoaded(TTransaction& transaction, int32_t address) {
  unsigned char* record = RecordBuffer.get();
  if (EndTime(record) != 0) return false;  // the first writer won
  if (BegTime(record) == transaction.WriteStamp()) {
    // Created by this very transaction at this depth: nobody else has seen
    // it, so it goes at once.
    RemoveRecord(address);
    transaction.RemoveFromWriteSet(StoreIdentity, address);
    return true;
  }
  ReserveIndexPages(1);
  SetEndTime(record, transaction.WriteStamp());
  RewriteRecord(address);
  transaction.AddToWriteSet(StoreIdentity, address);
  return true;
}

int32_t TRawTable::UpdateVersion(TTransaction& transaction, int32_t address,
                                 unsigned char* record) {
  return ReplaceVersion(transaction, address, nullptr, nullptr, record);
}

int32_t TRawTable::UpdateVersion(TTransaction& transaction, int32_t address,
                                 const TRecordCopier& changes, const unsigned char* changed,
                                 unsigned char* record) {
  return ReplaceVersion(transaction, address, &changes, changed, record);
}

int32_t TRawTable::ReplaceVersion(TTransaction& transaction, int32_t address,
                                  const TRecordCopier* changes, const unsigned char* changed,
                                  unsigned char* record) {
  if (ReadOnly() || Manager->WritesHalted()) return -1;  // rule 14
  const unsigned char* old = RecordBuffer.get();
  ReadRecord(address, RecordBuffer.get());
  if (EndTime(old) != 0) return -1;
  if (changes != nullptr) {
    FailIf(&changes->TargetType() != StoredType.Get());
    CopyBytes(old, record, static_cast<size_t>(StoredType->RecordSize()));
    changes->CopyFields(changed, record);
  }
  // A key that moves must be free before the old version is ended; a key
  // that stays is checked again by the insertion, once the old version is
  // ended by this transaction.
  for (TTableIndex* index = UniqueHead; index != nullptr; index = index->NextUnique()) {
    if (index->Comparison().CompareRecords(old, record, -1) != 0 &&
        !index->CheckUnique(transaction, record)) {
      return -1;
    }
  }
  try {
    // Room for the ending and the insertion at once, index pages and a
    // block, so that a full disk refuses the update before the ending. (A
    // version of this very transaction frees its block for its successor.)
    ReserveIndexPages(IndexCount() + 2);
    if (BegTime(old) != transaction.WriteStamp()) Blocks->ReserveBlock();
    // The record buffer still holds the version read above: no second read.
    if (!StampEndOfLoaded(transaction, address)) return -1;
  } catch (const EFileWriteError&) {
    // Swallowed: refused like a conflict, with nothing changed (rule 13).
    return -1;
  }
  try {
    // The buffer holds the ended version: its keys are the old ones.
    return AddVersion(transaction, record, RecordBuffer.get());
  } catch (const EFileWriteError& e) {
    // Swallowed once writes are halted: the old version is ended and its
    // successor could not be written, a change half made that the disk
    // will not let us undo either (rule 14).
    Manager->HaltWrites(e, "an update");
    return -1;
  }
}

TVersionStore::TCommitResult TRawTable::CommitRecord(TTransaction& /*transaction*/, int32_t address,
                                                     int64_t commitTime) {
  unsigned char* record = RecordBuffer.get();
  ReadRecord(address, record);
  if (BegTime(record) == commitTime) {
    // A nested transaction ended a version its parent created: for the
    // parent the version never existed.
    RemoveRecord(address);
    return kVersionRemoved;
  }
  if (EndTime(record) == 0) {
    SetBegTime(record, commitTime);
    RewriteRecord(address);
    return kInsertCommitted;
  }
  SetEndTime(record, commitTime);
  RewriteRecord(address);
  return kEndCommitted;
}

// Under halted writes the block holds the times as the disk has them, and
// those of a version whose commit was cut short are either stamped or not:
// !ENDTIME is 0 for an insertion and not 0 for an ending either way.
void TRawTable::RollbackRecord(TTransaction& /*transaction*/, int32_t address) {
  unsigned char* record = RecordBuffer.get();
  ReadRecord(address, record);
  if (EndTime(record) != 0) {
    SetEndTime(record, 0);
    RewriteRecordAnyway(address, "a rollback");
  } else {
    RemoveRecordAnyway(address, "a rollback");
  }
}

bool TRawTable::PurgeIfExpired(int32_t address) {
  unsigned char* record = RecordBuffer.get();
  ReadRecord(address, record);
  if (EndTime(record) > Manager->OldestSnapshot()) return true;
  RemoveRecordAnyway(address, "a purge");
  return false;
}

void TRawTable::SyncWrites() { Blocks->Sync(); }

void TRawTable::RewriteRecord(int32_t address) {
  Blocks->WriteBlock(address, RecordBuffer.get());
  RewriteEntries(address);
}

void TRawTable::RemoveRecord(int32_t address) {
  Blocks->FreeBlock(address);
  DeleteEntries(address);
}

template <typename TWrite>
void TRawTable::WriteUnlessHalted(TWrite&& write, const char* during) {
  if (Manager->WritesHalted()) return;
  try {
    write();
  } catch (const EFileWriteError& e) {
    // Swallowed once writes are halted (rule 16): the caller completes in
    // the indexes, and the next start removes what the file still holds.
    Manager->HaltWrites(e, during);
  }
}

void TRawTable::RewriteRecordAnyway(int32_t address, const char* during) {
  WriteUnlessHalted([&] { Blocks->WriteBlock(address, RecordBuffer.get()); }, during);
  RewriteEntries(address);
}

void TRawTable::RemoveRecordAnyway(int32_t address, const char* during) {
  WriteUnlessHalted([&] { Blocks->FreeBlock(address); }, during);
  DeleteEntries(address);
}

void TRawTable::RewriteEntries(int32_t address) {
  for (const Ref<TTableIndex>& index : Indexes) index->RewriteEntry(address, RecordBuffer.get());
}

void TRawTable::DeleteEntries(int32_t address) {
  for (const Ref<TTableIndex>& index : Indexes) index->DeleteEntry(address, RecordBuffer.get());
}

Ref<TRecordCompFunc> TRawTable::MapToStored(const TRecordCompFunc& comparison) const {
  FailIf(&comparison.RecordType() != DeclaredType.Get());
  auto mapped = MakeRef<TRecordCompFunc>(StoredType);
  for (int32_t part = 1; part <= comparison.PartCount(); ++part) {
    mapped->AddPart(comparison.PartField(part) + kDeclaredFieldShift,
                    comparison.PartCompFunc(part));
  }
  return mapped;
}

Ref<TTableIndex> TRawTable::BuildIndex(Ref<TRecordCompFunc> storedComparison, bool unique) {
  TIndexFile& indexFile = Manager->IndexFile();
  TTableIndex::CheckKeyFits(*storedComparison, indexFile);
  // Reserving first makes the file full before a tree changes, never
  // inside an insertion; a failure here destroys the unfinished index.
  indexFile.ReservePages(kPagesPerInsert);
  auto index = MakeRef<TTableIndex>(*this, std::move(storedComparison));
  TSortedKeyRun keys(*index, unique);
  ForEachPlannedVersion(
      [&keys](int32_t address, const unsigned char* record) { keys.Add(address, record); });
  keys.Flush();
  return index;
}

Ref<TTableIndex> TRawTable::FindOrCreateIndex(const TRecordCompFunc& comparison) {
  Ref<TRecordCompFunc> mapped = MapToStored(comparison);
  for (const Ref<TTableIndex>& index : Indexes) {
    if (index->Comparison().SameAs(*mapped)) return index;
  }
  Ref<TTableIndex> index = BuildIndex(std::move(mapped), /*unique=*/false);
  Indexes.push_back(index);
  return index;
}

void TRawTable::AddUniqueIndex(const TRecordCompFunc& comparison) {
  Ref<TTableIndex> index = BuildIndex(MapToStored(comparison), /*unique=*/true);
  index->Unique = true;
  index->NextUniqueIndex = UniqueHead;
  UniqueHead = index.Get();
  Indexes.push_back(std::move(index));
}

}  // namespace kor
