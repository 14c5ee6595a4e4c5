#include "engine/protocol/engine.h"

#include <limits>

#include "engine/platform/last_error.h"

#include "engine/base/exceptions.h"

#include "engine/streams/buffered_stream.h"
#include "engine/streams/text_stream_reader.h"

#include "engine/storage/file.h"
#include "engine/storage/index_file.h"
#include "engine/tables/record_comp_func.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table_index.h"

namespace kor {

namespace {

constexpr int32_t kStructureBufferSize = 4096;
// The page buffers the index file starts with are allocated at once; a
// configuration asking for more memory than this is refused rather than
// exhausting the machine.
constexpr int64_t kMaxStartBufferBytes = int64_t{2} << 30;

// A configuration failure that is not in the text: says what it concerns.
template <typename TException>
[[noreturn]] void RaiseAbout(std::string what) {
  SetLastErrorCode(0);
  TException error;
  error.SetInputPosition(std::move(what));
  throw error;
}

// Runs `body`, adding the reader's place in its text to an exception that
// has none yet.
template <typename TBody>
void ReadingAt(const TTextStreamReader& reader, TBody&& body) {
  try {
    body();
  } catch (EZException& e) {
    // Not swallowed: only the place in the file is added for the log.
    if (e.InputPosition().empty()) e.SetInputPosition(reader.Position());
    throw;
  }
}

// An index file that cannot be made or given its buffers: the
// configuration's own error, naming the file (or directory).
[[noreturn]] void RaiseIndexFileError(const EZException& cause, std::string place) {
  SetLastErrorCode(cause.LastError());
  EZServerError error;
  error.SetInputPosition(std::move(place));
  throw error;
}

// INDEXFILENAME; for a read-only engine an unnamed file in the system's
// directory for temporary files instead, so that nothing is made in the
// database's directory, not even a file gone at once.
Ref<TIndexFile> MakeIndexFile(const TEngineSettings& settings, bool readOnly) {
  const int32_t shift = settings.IndexFileClusterShl;
  const int32_t buffers = settings.IndexFileMinBuffer;
  if (!readOnly) {
    try {
      return MakeRef<TIndexFile>(settings.IndexFileName, shift, buffers);
    } catch (const EIndexFileError& e) {
      // Not swallowed: raised again as the configuration's error.
      RaiseIndexFileError(e, settings.IndexFileName);
    }
  }
  Ref<TFile> file;
  try {
    file = TFile::CreateTemporary();
  } catch (const EFileOpenError& e) {
    // Not swallowed, as above; the exception names the directory.
    RaiseIndexFileError(e, e.InputPosition());
  }
  const std::string place = file->Name();
  try {
    return MakeRef<TIndexFile>(std::move(file), shift, buffers);
  } catch (const EIndexFileError& e) {
    // Not swallowed, as above.
    RaiseIndexFileError(e, place);
  }
}

}  // namespace

TEngine::TEngine(TEngineSettings settings, Ref<TTransactionMgr> transactionMgr,
                 Ref<TFieldTypeClassVector> fieldTypeClasses,
                 Ref<TFieldCompFuncClassVector> compFuncClasses, Ref<TAutoincVector> counters,
                 TFileAccess access)
    : EngineSettings(std::move(settings)),
      Transactions(std::move(transactionMgr)),
      TableVector(MakeRef<TObjectVector>()),
      CompFuncVector(MakeRef<TFieldCompFuncVector>()),
      FieldTypes(std::move(fieldTypeClasses)),
      CompFuncTypes(std::move(compFuncClasses)),
      CounterVector(std::move(counters)),
      Access(access) {}

TEngine::~TEngine() {
  // Tables first: they are registered with the transaction manager, and
  // their indexes live in its index file.
  TableVector.ReleaseLast();
  CompFuncVector.ReleaseLast();
  Transactions.ReleaseLast();
  FieldTypes.ReleaseLast();
  CompFuncTypes.ReleaseLast();
  CounterVector.ReleaseLast();
}

Ref<TEngine> TEngine::LoadFromConfiguration(Ref<TTextStreamReader> reader, TFileAccess access) {
  TEngineSettings settings;
  ReadingAt(*reader, [&] { settings = ReadEngineSettings(*reader); });
  reader.Reset();
  return Build(std::move(settings), access);
}

// Nothing is written before every file has been read and checked: the
// counter file is read (ReadCounterFile), the structure file read whole,
// every table file opened and checked, and only then does OpenTables make
// the first writes (a read-only engine makes none). The index file is the
// one exception: it is temporary, created empty and gone when the engine
// ends.
Ref<TEngine> TEngine::Build(TEngineSettings settings, TFileAccess access) {
  const bool readOnly = access == TFileAccess::ReadOnly;
  Ref<TAutoincVector> counters = ReadCounterFile(settings.AutoincFileName, access);
  int32_t timePosition = counters->IndexOf(settings.TimeAutoincId);
  if (timePosition < 0) {
    RaiseAbout<EZServerError>(settings.AutoincFileName + ", which has no counter " +
                              settings.TimeAutoincId);
  }
  Ref<TAutoinc> timeCounter = counters->Get(timePosition);
  // Removed from the client-visible counters; AttachCounters still gives
  // it its file.
  counters->Remove(timePosition);
  // The last commit time counts up from 0: a negative one is a damaged
  // file (one digit changed can do it), and would make every stored
  // version look uncommitted to the recovery.
  if (timeCounter->Value() < 0) {
    RefuseStart(settings.AutoincFileName + ": the time counter " + settings.TimeAutoincId +
                " holds " + std::to_string(timeCounter->Value()) +
                ", which no engine wrote: the counter file is damaged; put back a good copy. "
                "No file was changed");
  }

  if ((int64_t{settings.IndexFileMinBuffer} << settings.IndexFileClusterShl) >
      kMaxStartBufferBytes) {
    RaiseAbout<EZServerError>("INDEXFILEMINBUFFER " + std::to_string(settings.IndexFileMinBuffer) +
                              " buffers of " + std::to_string(1 << settings.IndexFileClusterShl) +
                              " bytes, more than 2 GiB");
  }
  Ref<TIndexFile> indexFile = MakeIndexFile(settings, readOnly);
  auto transactions = MakeRef<TTransactionMgr>(std::move(timeCounter), std::move(indexFile));
  transactions->SetDurableCommits(settings.SyncCommit);
  std::string structureFile = settings.StructFileName;
  auto engine = MakeRef<TEngine>(std::move(settings), std::move(transactions),
                                 MakeRef<TFieldTypeClassVector>(),
                                 MakeRef<TFieldCompFuncClassVector>(), std::move(counters), access);

  auto file = MakeRef<TFile>(structureFile, TCreationDisposition::OpenExisting,
                             TFileAttributes::Normal, access);
  auto reader = MakeRef<TTextStreamReader>(
      MakeRef<TBufferedInputStream>(MakeRef<TFileInputStream>(std::move(file)),
                                    kStructureBufferSize),
      structureFile);
  std::vector<TTableDeclaration> declarations = engine->ReadStructure(*reader);
  reader.ReleaseLast();  // closes the structure file
  engine->OpenTables(declarations);
  return engine;
}

// The structure file: statements until END.
//   COMPFUNC name class [collation]
//   TABLE name FILENAME 'file' RECORDTYPE FIELD name type ... END
//         UNIQUEINDEXES INDEX FIELD name comparator ... END ... END ENDTABLE
//   END
// A comparator must be declared before a table uses it. Nothing after END
// is read.
std::vector<TEngine::TTableDeclaration> TEngine::ReadStructure(TTextStreamReader& reader) {
  std::vector<TTableDeclaration> tables;
  ReadingAt(reader, [&] {
    for (;;) {
      switch (ReadKeyword(reader, {"TABLE", "COMPFUNC", "END"})) {
        case 1:
          tables.push_back(ReadTable(reader));
          break;
        case 2: {
          std::string name = reader.ReadIdent();
          CompFuncVector->Add(name, ReadCompFunc(*CompFuncTypes, reader));
          break;
        }
        default:
          return;
      }
    }
  });
  return tables;
}

TEngine::TTableDeclaration TEngine::ReadTable(TTextStreamReader& reader) {
  TTableDeclaration table;
  table.DeclaredAt = reader.Position();
  table.Name = reader.ReadIdent();
  ReadKeyword(reader, {"FILENAME"});
  table.FileName = reader.ReadString();
  ReadKeyword(reader, {"RECORDTYPE"});
  table.RecordType = ReadRecordType(reader, *FieldTypes);
  ReadKeyword(reader, {"UNIQUEINDEXES"});
  while (ReadKeyword(reader, {"INDEX", "END"}) == 1) {
    table.UniqueKeys.push_back(ReadKeyDefinition(reader, *table.RecordType, *CompFuncVector));
  }
  ReadKeyword(reader, {"ENDTABLE"});
  return table;
}

void TEngine::OpenTables(const std::vector<TTableDeclaration>& declarations) {
  const TRawTable::TOpening opening =
      ReadOnly() ? TRawTable::TOpening::ReadOnly : TRawTable::TOpening::CheckOnly;
  std::vector<Ref<TRawTable>> tables;
  tables.reserve(declarations.size());
  for (const TTableDeclaration& declaration : declarations) {
    try {
      tables.push_back(MakeRef<TRawTable>(declaration.FileName, Transactions,
                                          declaration.RecordType, opening,
                                          TTableOrigin{declaration.Name, declaration.DeclaredAt}));
    } catch (EZException& e) {
      // Not swallowed: says which declaration the failure belongs to (a
      // refusal names it in its own words).
      if (e.InputPosition().empty() && e.Detail().empty()) {
        e.SetInputPosition(declaration.DeclaredAt);
      }
      throw;
    }
  }
  CheckTimeCounter(tables);
  for (size_t i = 0; i < tables.size(); ++i) {
    for (const Ref<TRecordCompFunc>& key : declarations[i].UniqueKeys) {
      try {
        tables[i]->AddUniqueIndex(*key);
      } catch (EZException& e) {
        // Not swallowed, as above.
        if (e.InputPosition().empty() && e.Detail().empty()) {
          e.SetInputPosition(declarations[i].DeclaredAt);
        }
        throw;
      }
    }
  }

  if (ReadOnly()) {
    // Every check has passed; a read-only engine stops before the writes.
    for (size_t i = 0; i < tables.size(); ++i) TableVector->Add(declarations[i].Name, tables[i]);
    return;
  }
  // Every check has passed: the first writes.
  CounterVector->AttachCounters();
  for (size_t i = 0; i < tables.size(); ++i) {
    tables[i]->CompleteOpen();
    // With durable commits the recovery must reach the disk before any
    // commit can move the counter: a lost reset of an end stamp above the
    // counter, or a lost free of a version stamped above it, would read as
    // committed once the counter has passed that stamp, at the next start
    // after a power cut.
    if (Transactions->DurableCommitsOn()) tables[i]->SyncWrites();
    TableVector->Add(declarations[i].Name, tables[i]);
    SeedIdCounter(declarations[i].Name, *tables[i]);
  }
}

// Only one commit is ever in flight, and its stamp is LastCommitted + 1
// until the counter moves: no version can carry a higher one. With durable
// commits a server's group commit may have one round syncing and the next
// forming, whose stamp is LastCommitted + 2 (rule 9b in transaction.cpp).
// A version stamped higher proves the counter file was damaged (cut short,
// zeroed, a digit changed) or replaced by an older copy; recovering with it
// would take committed versions for unfinished ones and free them. A
// counter of 0 is what a new database holds before its first commit, so it
// is refused only when a stored stamp proves it wrong, like any other value.
void TEngine::CheckTimeCounter(const std::vector<Ref<TRawTable>>& tables) const {
  const TTimeStamp last = Transactions->LastCommitted();
  const TTimeStamp inFlight = Settings().SyncCommit ? 2 : 1;
  for (const Ref<TRawTable>& table : tables) {
    const TTimeStamp highest = table->HighestStampAtOpen();  // >= 0
    if (highest - inFlight <= last) continue;
    RefuseStart(Settings().AutoincFileName + " says the last commit was " + std::to_string(last) +
                " (counter " + Settings().TimeAutoincId + "), but table " + table->Origin().Name +
                ": " + table->FileName() + " holds a version stamped " + std::to_string(highest) +
                ": the counter file is damaged or older than the table files; put back the "
                "counter file that belongs to them. No file was changed");
  }
}

// A table with a field named ID gets a counter named after the table, set
// past the highest ID stored: the last entry of the most recently declared
// unique index that starts with ID.
void TEngine::SeedIdCounter(const std::string& tableName, TRawTable& table) {
  const TRecordType& declared = table.DeclaredRecordType();
  int32_t idField = declared.FieldNumber("ID");
  if (idField < 0) return;
  Ref<TAutoinc> counter = CounterVector->Find(tableName);
  if (!counter) counter = CounterVector->CreateCounter(tableName);
  // Only an integer ID can be counted.
  if (declared.FieldTypeAt(idField).ClassNumber() != kIntegerTypeClass) return;

  for (TTableIndex* index = table.FirstUniqueIndex(); index != nullptr;
       index = index->NextUnique()) {
    const TRecordType& keyType = index->KeyRecordType();
    constexpr int32_t kFirstOwnKeyField = 4;
    if (keyType.FieldCount() < kFirstOwnKeyField ||
        !SameNameIgnoringCase(keyType.FieldName(kFirstOwnKeyField), "ID")) {
      continue;
    }
    std::unique_ptr<unsigned char[]> key = keyType.NewRecord();
    if (!index->ReadLastKey(key.get())) return;  // empty: the file's value stands
    const unsigned char* id = keyType.FieldPtr(key.get(), kFirstOwnKeyField);
    int64_t value = 0;
    // Nulls sort first, so a null last ID means every ID is null.
    if (id == nullptr || !DecodeIntegerField(id, keyType.FieldSize(kFirstOwnKeyField), value))
      return;
    if (value == std::numeric_limits<int64_t>::max()) return;
    counter->SetValue(value + 1);
    return;
  }
}

}  // namespace kor
