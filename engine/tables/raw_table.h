#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/object.h"
#include "engine/base/ref.h"

#include "engine/storage/block_file.h"
#include "engine/storage/transaction.h"
#include "engine/storage/version_store.h"
#include "engine/tables/record_comp_func.h"
#include "engine/tables/record_copier.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table_index.h"

// A raw table: the versioned record store of one table. Every version of a
// record is one block of the table's block file, and the block number is
// the version's address. A version carries its life span in two leading
// time fields, so each transaction sees the versions valid for it; a
// version is never changed in place except to stamp its times.
//
// Stored record (the block payload), a record type frozen with a null
// bitmap:
//   FIELD  NAME       SIZE      MEANING
//   1      !BEGTIME   8         from when the version is valid
//   2      !ENDTIME   8         when it stopped being valid; 0 while open
//   i + 2  declared   declared  declared field i, i = 1 .. n
//   then the null bitmap of the n + 2 fields
// Times are signed 64-bit little-endian (transaction.h): 0 open, > 0 a
// commit time, negative high word an uncommitted transaction's write stamp.
// They are read and written at their offsets whatever their null bits say,
// so that a damaged bitmap cannot hide them.
//
// Every change keeps all indexes and the changing transaction's write set
// in step with the block, in the same call, so that commit and rollback
// find every version a transaction touched. Unique indexes refuse a key
// held by a version whose end the inserting transaction cannot see.
//
// The block is written first and the indexes follow, so that a write the
// disk refuses leaves the indexes as they were; what a full or broken disk
// means for changes, commits and rollbacks is told by rules 13 to 16 in
// transaction.cpp.

namespace kor {

// Where a table comes from, for the messages of a refused start: its name
// and the place of its declaration ("STRUCT.ZSR, line 12"). Both may be
// empty (tests open tables without a structure file).
struct TTableOrigin {
  std::string Name;
  std::string DeclaredAt;
};

class TRawTable final : public TRCObject, public TVersionStore {
 public:
  // How far the constructor goes.
  enum class TOpening {
    // Checks the file, plans the start-up recovery and carries it out.
    Recover,
    // Checks the file and plans the recovery; writes nothing (and creates
    // no missing file) until CompleteOpen. Indexes built in between already
    // see the file as the recovery will leave it.
    CheckOnly,
    // As CheckOnly, with the file opened read-only (TBlockFile::TOpening::
    // ReadOnly), and never completed: the table serves the versions as the
    // planned recovery would leave them, writes nothing ever and refuses
    // every change (InsertVersion, EndVersion, UpdateVersion) as it refuses
    // a conflict. A missing file is an empty table.
    ReadOnly,
  };

  // The rules of the start-up recovery (R1 to R5, raw_table.cpp), as they
  // apply to one version.
  enum class TRecoveryRule : uint8_t {
    NeverCommitted,   // R1: !BEGTIME <= 0; removed
    CommitNotTaken,   // R1: !BEGTIME > LastCommitted; removed
    EndCommitted,     // R2: 0 < !ENDTIME <= LastCommitted; removed
    EndNotCommitted,  // R3: !ENDTIME < 0; := 0
    EndNotTaken,      // R4: !ENDTIME > LastCommitted; := 0
    TimesMarked,      // R5: a time marked null; marked present
  };
  static bool Removes(TRecoveryRule rule) { return rule <= TRecoveryRule::EndCommitted; }
  struct TRecoveryStep {
    int32_t Address;
    TRecoveryRule Rule;
  };

  static constexpr int32_t kBegTimeField = 1;
  static constexpr int32_t kEndTimeField = 2;
  // Declared field i is stored field i + kDeclaredFieldShift.
  static constexpr int32_t kDeclaredFieldShift = 2;
  static constexpr int32_t kBegTimeOffset = 0;
  static constexpr int32_t kEndTimeOffset = 8;

  // Opens the table file `fileName` (a missing one is an empty table,
  // created by CompleteOpen) for records of `declaredRecordType` (frozen;
  // reference taken over), checks that the file was written with that
  // layout and plans the start-up recovery;
  // with TOpening::Recover it then completes the open (CompleteOpen). Takes
  // a reference to the manager and registers with it.
  // Raises EReaderSyntaxError when the stored record would be too large for
  // a block, EUnsafeStartError, with nothing written, when the file's
  // layout signature differs from the declared layout or a file without
  // one is not a whole number of blocks, and the errors of TBlockFile when
  // the file cannot be used.
  TRawTable(const std::string& fileName, Ref<TTransactionMgr> manager,
            Ref<TRecordType> declaredRecordType, TOpening opening = TOpening::Recover,
            TTableOrigin origin = {});

  // The first writes of an open: marks the table file open (creating a
  // missing one), gives it its layout signature when it has none, and
  // carries out the recovery planned at construction: after it the file
  // holds exactly the versions committed as of the manager's
  // LastCommitted, all open.
  // REQUIRES: constructed with TOpening::CheckOnly, not completed yet.
  void CompleteOpen();
  bool ReadOnly() const { return Blocks->ReadOnly(); }
  // What completing the open does, as planned at construction; nothing
  // once it is complete. A read-only table keeps its plan for good.
  // The recovery, one step per version it changes, ascending by address:
  const std::vector<TRecoveryStep>& PlannedRecovery() const { return Recovery; }
  // The layout signature it writes into block 0 (the file has none):
  bool SignaturePlanned() const { return !Signed; }
  // What it does to the block file (creating it, its header block, the free
  // list rebuilt; TBlockFile::Missing, NeedsHeader, NeedsListRebuild):
  const TBlockFile& BlockFile() const { return *Blocks; }
  // Calls visit(address, record) for every version of the file, in address
  // order, as the planned recovery leaves it (the versions it removes left
  // out, the times it mends mended); `record` in the stored layout, valid
  // during the call. The same reading the indexes are built from.
  template <typename TVisit>
  void ForEachPlannedVersion(TVisit&& visit);
  // The highest commit time of any version in the file at the open (stamps
  // a power cut may have torn left out), 0 when none; and how many versions
  // (in-use blocks) it held.
  TTimeStamp HighestStampAtOpen() const { return HighestStamp; }
  int64_t VersionsAtOpen() const { return VersionCount; }
  const std::string& FileName() const { return TableFileName; }
  const TTableOrigin& Origin() const { return TableOrigin; }
  // REQUIRES: no view (TTable) or caller still holds an index, and no
  // transaction or purge entry still refers to this table.
  ~TRawTable() override;

  // Both types are frozen, so handing them out cannot change them.
  TRecordType& StoredRecordType() const { return *StoredType; }
  TRecordType& DeclaredRecordType() const { return *DeclaredType; }
  TTransactionMgr& TransactionMgr() const { return *Manager; }
  // This table's identity in write sets (!TRANSTABLE).
  int32_t Identity() const { return StoreIdentity; }
  // Whole blocks of the table file, the header block included.
  int32_t BlockCount() const { return Blocks->BlockCount(); }

  // Reads the version at `address` into `buffer` (stored layout), as the
  // planned recovery leaves it while the plan is pending.
  // REQUIRES: 1 <= address < BlockCount().
  void ReadRecord(int32_t address, unsigned char* buffer);

  // Stores `record` (stored layout; its times are overwritten with the
  // transaction's write stamp and 0) as a new version and returns its
  // address; -1, with nothing changed, when a unique index refuses the key,
  // the table file or index file cannot take it (full, or a write the disk
  // refuses), writes are halted or the table is read-only.
  int32_t InsertVersion(TTransaction& transaction, unsigned char* record);
  // Ends the version at `address` for `transaction`: stamps its !ENDTIME,
  // or removes it at once when this very transaction (at this depth)
  // created it. False, with nothing changed, when the version was already
  // ended by any transaction (committed or not), the index file is full,
  // the disk refuses the write, writes are halted or the table is
  // read-only.
  // REQUIRES: address holds a version.
  bool EndVersion(TTransaction& transaction, int32_t address);
  // Ends the version at `address` and stores `record` as its successor at a
  // new address, which it returns. -1 with nothing changed when the old
  // version was already ended, the new key is refused by a unique index,
  // the files cannot take the change, writes are halted or the table is
  // read-only. The room for both halves is found before the first, so the
  // disk refuses only with EIO after the ending; writes then halt. Should
  // the unique check of the insertion fail after the ending (two stored
  // versions shared the key), the old version stays ended within the
  // transaction.
  // REQUIRES: address holds a version.
  int32_t UpdateVersion(TTransaction& transaction, int32_t address, unsigned char* record);
  // UpdateVersion with a successor made from the version it replaces:
  // `record` := that version, then `changes` copies the fields it maps from
  // `changed` over it (CopyFields), so the fields it does not map keep their
  // stored values. The old version is read once, for both.
  // REQUIRES: changes.TargetType() is StoredRecordType(); `changed` a record
  // of changes.SourceType().
  int32_t UpdateVersion(TTransaction& transaction, int32_t address, const TRecordCopier& changes,
                        const unsigned char* changed, unsigned char* record);

  // TVersionStore: the end of a transaction applied to one version.
  // CommitRecord raises EFileWriteError, with the indexes unchanged, when
  // the disk refuses the write; RollbackRecord and PurgeIfExpired never
  // fail (rules 15 and 16 in transaction.cpp).
  TCommitResult CommitRecord(TTransaction& transaction, int32_t address,
                             int64_t commitTime) override;
  void RollbackRecord(TTransaction& transaction, int32_t address) override;
  bool PurgeIfExpired(int32_t address) override;
  void SyncWrites() override;

  // The index ordered by `comparison` (over DeclaredRecordType(), borrowed),
  // built from the stored versions when there is none yet and kept for
  // later views. Returns a reference for the caller.
  // Raises EKeyTooLargeError (a syntax error) when its keys do not fit the
  // index file's pages, EFileFullError when the index file is full; nothing
  // is kept then.
  Ref<TTableIndex> FindOrCreateIndex(const TRecordCompFunc& comparison);
  // Builds a new unique index ordered by `comparison` (over
  // DeclaredRecordType(), borrowed) and puts it at the head of the unique
  // list. Raises as FindOrCreateIndex, and EUnsafeStartError, keeping
  // nothing, when two stored versions share a key (an index declared unique
  // over data that is not).
  void AddUniqueIndex(const TRecordCompFunc& comparison);
  // The unique indexes, most recently added first (TTableIndex::NextUnique).
  TTableIndex* FirstUniqueIndex() const { return UniqueHead; }
  int32_t IndexCount() const { return static_cast<int32_t>(Indexes.size()); }
  TTableIndex& IndexAt(int32_t i) const { return *Indexes[static_cast<size_t>(i)]; }

  // The times of a stored record.
  static TTimeStamp BegTime(const unsigned char* record);
  static TTimeStamp EndTime(const unsigned char* record);
  // Sets a time of a stored record and marks it present.
  void SetBegTime(unsigned char* record, TTimeStamp value) const;
  void SetEndTime(unsigned char* record, TTimeStamp value) const;

 private:
  // Refuses a file written with another layout (see the constructor).
  void CheckLayout();
  // Whether `stamp` counts in HighestStampAtOpen (raw_table.cpp says why).
  static bool CountsAsCommitTime(TTimeStamp stamp);
  // Reads every version and decides what the recovery does with it.
  void PlanRecovery();
  // The version in `record`, at `address`, as the planned recovery leaves
  // it: false when it is to be removed; its times mended when they are to
  // be rewritten. `cursor`, from 0, walks the plan in address order.
  bool ApplyPlanTo(int32_t address, unsigned char* record, size_t& cursor) const;
  // A version's times as the recovery rewrites them: !ENDTIME 0, both
  // present.
  void MendTimes(unsigned char* record) const;
  [[noreturn]] void RefuseLayout(const std::string& what) const;
  // Both UpdateVersion forms; `changes` null for a successor given whole.
  int32_t ReplaceVersion(TTransaction& transaction, int32_t address, const TRecordCopier* changes,
                         const unsigned char* changed, unsigned char* record);
  // `comparison` over declared fields mapped onto the stored fields.
  Ref<TRecordCompFunc> MapToStored(const TRecordCompFunc& comparison) const;
  // A new index of the stored versions, not yet in the lists. `unique`:
  // refuse versions that share a key.
  Ref<TTableIndex> BuildIndex(Ref<TRecordCompFunc> storedComparison, bool unique);
  // Makes sure the index file can take the page splits of one insertion
  // into each of `trees` B-trees; raises EFileWriteError when it cannot.
  void ReserveIndexPages(int32_t trees);
  // InsertVersion and the ending of EndVersion, raising EFileWriteError
  // (with nothing changed) where those return -1 or false for the disk.
  // `replaced`, when not null, is the version an update has just ended,
  // whose moved keys were checked already; StampEndOfLoaded ends the
  // version the record buffer already holds (read from `address`).
  int32_t AddVersion(TTransaction& transaction, unsigned char* record,
                     const unsigned char* replaced = nullptr);
  bool StampEnd(TTransaction& transaction, int32_t address);
  bool StampEndOfLoaded(TTransaction& transaction, int32_t address);
  // The record buffer must hold the version at `address`, with its new
  // times for a rewrite. The block is written first; a write the disk
  // refuses raises EFileWriteError with the indexes unchanged.
  void RewriteRecord(int32_t address);
  void RemoveRecord(int32_t address);
  // The same for a rollback or a purge, which must complete: the block is
  // written unless writes are halted, a refused write halts them, and the
  // indexes change either way (rules 15 and 16).
  void RewriteRecordAnyway(int32_t address, const char* during);
  void RemoveRecordAnyway(int32_t address, const char* during);
  // Runs `write` unless writes are halted; halts them when it is refused.
  template <typename TWrite>
  void WriteUnlessHalted(TWrite&& write, const char* during);
  void RewriteEntries(int32_t address);
  void DeleteEntries(int32_t address);

  Ref<TBlockFile> Blocks;
  std::vector<Ref<TTableIndex>> Indexes;  // in order of creation
  Ref<TTransactionMgr> Manager;
  std::unique_ptr<unsigned char[]> RecordBuffer;
  TTableIndex* UniqueHead = nullptr;
  Ref<TRecordType> StoredType;
  Ref<TRecordType> DeclaredType;
  int32_t StoreIdentity = 0;
  std::string TableFileName;
  TTableOrigin TableOrigin;
  // The file held a layout signature at the open.
  bool Signed = false;
  // The recovery planned at the open and not yet carried out, ascending by
  // address. Empty once the open is complete.
  std::vector<TRecoveryStep> Recovery;
  TTimeStamp HighestStamp = 0;
  int64_t VersionCount = 0;
};

template <typename TVisit>
void TRawTable::ForEachPlannedVersion(TVisit&& visit) {
  // A buffer of its own: `visit` may read records of this table.
  std::unique_ptr<unsigned char[]> record = StoredType->NewRecord();
  size_t plan = 0;
  for (int32_t address = Blocks->FindNextUsed(0, record.get()); address != -1;
       address = Blocks->FindNextUsed(address, record.get())) {
    if (ApplyPlanTo(address, record.get(), plan)) visit(address, record.get());
  }
}

}  // namespace kor
