/*
 * Keeps one ordering of a raw table's versions as a B-tree of fixed-layout keys, and the key work
 * that ordering needs. The constructor derives everything from the stored comparison: the key
 * record type, a key comparison that ends on the address, a copier from stored records into keys,
 * one scratch key (WorkKey) and one work cursor on the tree. Each maintenance and lookup method
 * fills WorkKey through BuildKey, moves the shared cursor and detaches it before returning. A call
 * therefore overwrites WorkKey and the cursor position left by the previous one, and views walk
 * the tree with cursors of their own.
 */
#include "engine/tables/table_index.h"

#include <cstdio>
#include <cstring>

#include "engine/base/fatal.h"
#include "engine/base/numeric.h"

#include "engine/tables/raw_table.h"
#include "engine/tables/table.h"

namespace kor {

namespace {

// Key fields 1 to 3 are !BEGTIME, !ENDTIME and !ADR; the comparison's own
// fields follow.
constexpr int32_t kFirstOwnKeyField = 4;

}  // namespace

// Adds up the key size the constructor would build, with no key type made. For a comparison on one
// INTEGER 4 field the fixed part is 8 + 8 + 4 + 4 = 24 bytes, plus the null bitmap.
void TTableIndex::CheckKeyFits(const TRecordCompFunc& comparison, const TIndexFile& indexFile) {
  const TRecordType& stored = comparison.RecordType();
  int64_t size = 8 + 8 + 4;  // !BEGTIME, !ENDTIME, !ADR
  for (int32_t part = 1; part <= comparison.PartCount(); ++part) {
    size += stored.FieldSize(comparison.PartField(part));
  }
  // The bitmap covers every key field, the three leading ones included, so it is sized for 3 +
  // PartCount fields.
  size += TRecordType::NullBitmapSize(kFirstKeyField - 1 + comparison.PartCount());
  // Far larger than any page either way.
  if (size > TRecordType::kMaxRecordSize) size = TRecordType::kMaxRecordSize;
  // The clamp above keeps this narrowing cast in range; the page size itself comes from the index
  // file's page shift.
  CheckKeyFitsPage(static_cast<int32_t>(size), indexFile.PageShift());
}

TTableIndex::TTableIndex(TRawTable& rawTable, Ref<TRecordCompFunc> comparison)
    : Owner(&rawTable), StoredOrder(std::move(comparison)) {
  TRecordType& stored = rawTable.StoredRecordType();
  // The comparison must be built over this very record type object; an equal but separate type
  // fails here.
  FailIf(&StoredOrder->RecordType() != &stored);
  TTransactionMgr& manager = rawTable.TransactionMgr();
  const int32_t parts = StoredOrder->PartCount();

  KeyType = MakeRef<TRecordType>();
  // AddField returns the new field's number, so each FailIf checks that the three leading fields
  // landed at the fixed numbers 1, 2 and 3.
  FailIf(KeyType->AddField("!BEGTIME", Ref<TIntegerType>::Share(manager.StampType())) !=
         kBegTimeField);
  FailIf(KeyType->AddField("!ENDTIME", Ref<TIntegerType>::Share(manager.StampType())) !=
         kEndTimeField);
  FailIf(KeyType->AddField("!ADR", Ref<TIntegerType>::Share(manager.AddressType())) !=
         kAddressField);
  for (int32_t part = 1; part <= parts; ++part) {
    const int32_t field = StoredOrder->PartField(part);
    KeyType->AddField(stored.FieldName(field), stored.FieldTypeOf(field));
  }
  // The offsets are checked only after freezing, because the static readers KeyBegTime, KeyEndTime
  // and KeyAddress read at fixed offsets without the key type.
  KeyType->Freeze(true);
  FailIf(KeyType->FieldOffset(kBegTimeField) != kBegTimeOffset ||
         KeyType->FieldOffset(kEndTimeField) != kEndTimeOffset ||
         KeyType->FieldOffset(kAddressField) != kAddressOffset);

  // Each part keeps the comparator it has in the stored order but reads its key position. !ADR
  // comes last as the tie-breaker, so a seek on PartCount fields ignores the address.
  KeyOrder = MakeRef<TRecordCompFunc>(KeyType);
  for (int32_t part = 1; part <= parts; ++part) {
    KeyOrder->AddPart(kFirstKeyField + part - 1, StoredOrder->PartCompFunc(part));
  }
  KeyOrder->AddPart(kAddressField, Ref<TIntegerCompFunc>::Share(manager.AddressCompFunc()));

  // !ADR is left unmapped because an address is not a stored field; BuildKey writes it after each
  // copy.
  KeyCopier = MakeRef<TRecordCopier>(Ref<TRecordType>::Share(stored), KeyType);
  KeyCopier->AddMapping(TRawTable::kBegTimeField, kBegTimeField);
  KeyCopier->AddMapping(TRawTable::kEndTimeField, kEndTimeField);
  for (int32_t part = 1; part <= parts; ++part) {
    KeyCopier->AddMapping(StoredOrder->PartField(part), kFirstKeyField + part - 1);
  }

  // WorkKey is sized by the frozen key type and reused by every call below.
  WorkKey = KeyType->NewRecord();
  Tree = MakeRef<TIndex>(Ref<TIndexFile>::Share(manager.IndexFile()), KeyType, KeyOrder);
  Cursor = MakeRef<TIndexPtr>(Tree);
}

// The cursor is built on the tree, so it is released first.
TTableIndex::~TTableIndex() {
  Cursor.ReleaseLast();
  // Every view's cursor is gone with its view.
  Tree.ReleaseLast();
}

TTimeStamp TTableIndex::KeyBegTime(const unsigned char* key) {
  return DecodeInt64(key + kBegTimeOffset);
}

TTimeStamp TTableIndex::KeyEndTime(const unsigned char* key) {
  return DecodeInt64(key + kEndTimeOffset);
}

int32_t TTableIndex::KeyAddress(const unsigned char* key) {
  return DecodeInt32(key + kAddressOffset);
}

// This fills only WorkKey; callers then seek, insert or copy it out.
void TTableIndex::BuildKey(int32_t address, const unsigned char* record) {
  // Every key field but !ADR is mapped, so no clearing is needed first.
  KeyCopier->CopyFields(record, WorkKey.get());
  unsigned char bytes[4];
  EncodeInt32(bytes, address);
  KeyType->SetField(WorkKey.get(), kAddressField, bytes);
}

// The caller's buffer must hold KeyType->RecordSize() bytes, bitmap included.
void TTableIndex::MakeKey(int32_t address, const unsigned char* record, unsigned char* key) {
  BuildKey(address, record);
  memcpy(key, WorkKey.get(), static_cast<size_t>(KeyType->RecordSize()));
}

// Append is meant for a key that sorts after every entry, which a sorted bulk build can promise.
// Either way the cursor is detached afterwards, like every other method here.
void TTableIndex::InsertKey(const unsigned char* key, bool last) {
  if (last) {
    Cursor->Append(key);
  } else {
    Cursor->Insert(key);
  }
  Cursor->Detach();
}

// A field count of -1 compares on every key part, address included, so the seek must land exactly
// on this version's entry. Landing anywhere else means the index and the table disagree, and this
// fails hard.
void TTableIndex::SeekWorkKey() {
  Cursor->Seek(WorkKey.get(), -1, true);
  FailIf(Cursor->IsDetached() || Cursor->IsBOF() || Cursor->IsEOF());
  FailIf(Cursor->CompareEntry(WorkKey.get(), -1) != 0);
}

void TTableIndex::InsertEntry(int32_t address, const unsigned char* record) {
  BuildKey(address, record);
  Cursor->Insert(WorkKey.get());
  Cursor->Detach();
}

// Delete is expected to leave the cursor detached itself; a cursor still attached fails.
void TTableIndex::DeleteEntry(int32_t address, const unsigned char* record) {
  BuildKey(address, record);
  SeekWorkKey();
  Cursor->Delete();
  FailIf(!Cursor->IsDetached());
}

// Replace overwrites the entry where it stands. This keeps the tree ordered only because the new
// key differs from the old one in the times, which are not part of KeyOrder.
void TTableIndex::RewriteEntry(int32_t address, const unsigned char* record) {
  BuildKey(address, record);
  SeekWorkKey();
  Cursor->Replace(WorkKey.get());
  Cursor->Detach();
}

// Every version with equal comparison fields is visited in address order. For two versions of ID 5
// at addresses 7 and 12: if the transaction sees the end of the version at 7, the loop steps on to
// 12. If it does not see that version's end, the result is false.
bool TTableIndex::CheckUnique(const TTransaction& transaction, const unsigned char* record) {
  FailIf(!Unique);
  const int32_t fields = ComparisonFieldCount();
  // Address 0 is a placeholder, because a seek on `fields` parts stops before !ADR.
  BuildKey(0, record);  // the address is not compared on `fields` parts
  Cursor->Seek(WorkKey.get(), fields, true);
  // End of file is allowed here and means no entry has the key; only BOF or detached is treated as
  // broken.
  FailIf(Cursor->IsBOF() || Cursor->IsDetached());
  bool unique = true;
  while (!Cursor->IsEOF() && Cursor->CompareEntry(WorkKey.get(), fields) == 0) {
    Cursor->Lock();
    // The entry's bytes are read only while the cursor holds the lock, and only the end time is
    // taken out.
    const TTimeStamp end = KeyEndTime(Cursor->Entry());
    Cursor->Unlock();
    if (!transaction.IsVisible(end)) {
      unique = false;
      break;
    }
    Cursor->Next();
  }
  Cursor->Detach();
  return unique;
}

// fieldCount counts key parts in KeyOrder: 1 is the first comparison field, and PartCount + 1
// would include the address.
bool TTableIndex::HoldsKeyLike(const unsigned char* key, int32_t fieldCount) {
  Cursor->Seek(key, fieldCount, true);
  const bool found = !Cursor->IsDetached() && !Cursor->IsBOF() && !Cursor->IsEOF() &&
                     Cursor->CompareEntry(key, fieldCount) == 0;
  Cursor->Detach();
  return found;
}

std::string TTableIndex::DescribeKey(const unsigned char* key) const {
  std::string text;
  // Key fields 1 to 3 are skipped, so only the comparison's own fields are described.
  for (int32_t field = kFirstOwnKeyField; field < kFirstOwnKeyField + ComparisonFieldCount();
       ++field) {
    if (!text.empty()) text += ", ";
    text += KeyType->FieldName(field) + "=";
    const unsigned char* value = KeyType->FieldPtr(key, field);
    const int32_t size = KeyType->FieldSize(field);
    // FieldPtr gives null for a null field, which is shown as NULL, not as its bytes.
    if (value == nullptr) {
      text += "NULL";
      continue;
    }
    switch (KeyType->FieldTypeAt(field).ClassNumber()) {
      case kIntegerTypeClass: {
        int64_t number = 0;
        // An integer wider than 64 bits cannot be shown as a number and is shown as the fixed text
        // instead.
        text += DecodeIntegerField(value, size, number) ? std::to_string(number)
                                                        : std::string("(beyond 64 bits)");
        break;
      }
      case kDoubleTypeClass: {
        double number;
        memcpy(&number, value, sizeof number);
        char digits[32];
        // %.17g prints enough digits to tell any two doubles apart.
        snprintf(digits, sizeof digits, "%.17g", number);
        text += digits;
        break;
      }
      default: {
        // Text up to its first zero byte; bytes outside printable ASCII
        // as \xNN, so a log line stays one line.
        text += '\'';
        // A STRING 8 value of '9', '7', newline prints as '97\x0a'. The backslash is also escaped
        // (\x5c), so an escape in the output can never be confused with a literal backslash.
        for (int32_t i = 0; i < size && value[i] != 0; ++i) {
          const unsigned char c = value[i];
          if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
          } else {
            // Five bytes fit the four characters of "\xNN" and the terminator.
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
          }
        }
        text += '\'';
      }
    }
  }
  return text;
}

std::string TTableIndex::DescribeFields() const {
  std::string text = "(";
  for (int32_t field = kFirstOwnKeyField; field < kFirstOwnKeyField + ComparisonFieldCount();
       ++field) {
    if (field > kFirstOwnKeyField) text += ", ";
    text += KeyType->FieldName(field);
  }
  return text + ")";
}

// From after the last entry, one Prior lands on the last entry, or on BOF when the tree is empty.
bool TTableIndex::ReadLastKey(unsigned char* key) {
  Cursor->GoAfterLast();
  Cursor->Prior();
  const bool found = !Cursor->IsBOF();
  if (found) {
    Cursor->Lock();
    // The whole key is copied, bitmap included, while the entry is locked.
    memcpy(key, Cursor->Entry(), static_cast<size_t>(KeyType->RecordSize()));
    Cursor->Unlock();
  }
  Cursor->Detach();
  return found;
}

TTableIndexPtr::TTableIndexPtr(Ref<TIndex> index, TTable& table)
    : TIndexPtr(std::move(index)), Table(&table) {}

// The cursor has no logic of its own for new times; the owning view decides whether its record is
// still current.
void TTableIndexPtr::EntryChanged() { Table->EntryRewritten(); }

}  // namespace kor
