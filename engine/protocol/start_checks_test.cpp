// The start-up checks: a start that would lose or garble records is refused
// with a message naming the files and what differs, and every file of the
// database is left as it was, byte for byte and time for time; once the
// right file is back the database opens with all its records.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/base/log.h"
#include "engine/base/numeric.h"
#include "engine/base/object.h"

#include "engine/storage/index_ptr.h"
#include "engine/tables/table_index.h"
#include "engine/tables/table_signature.h"

#include "engine/protocol/engine.h"

#include "tests/support/database_fixture.h"
#include "tests/support/temp_dir.h"

namespace kor {
namespace {

const char* const kStructure =
    "COMPFUNC BYNUMBER INTEGERCOMPFUNC\n"
    "COMPFUNC BYTEXT STRINGCOMPFUNC 'aA=bBcC'\n"
    "TABLE BOOKS FILENAME 'BOOKS.TBL'\n"
    "  RECORDTYPE FIELD ID INTEGER 8 FIELD TITLE STRING 20 FIELD PRICE DOUBLE END\n"
    "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END\n"
    "ENDTABLE\n"
    "TABLE NOTES FILENAME 'NOTES.TBL'\n"
    "  RECORDTYPE FIELD TEXT STRING 12 END\n"
    "  UNIQUEINDEXES END\n"
    "ENDTABLE\n"
    "END\n";

// BOOKS as stored: !BEGTIME, !ENDTIME, ID, TITLE, PRICE, a bitmap byte.
constexpr int32_t kBooksBlock = 4 + 8 + 8 + 8 + 20 + 8 + 1;
constexpr int32_t kBooks = 5;

// A file's bytes and its modification time in nanoseconds.
struct TFileState {
  std::string Bytes;
  int64_t ModifiedNs = 0;
  bool operator==(const TFileState&) const = default;
};

class StartChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFile(Dir.File("KORLIB.OUT"));
    LiveAtStart = TZObject::LiveObjectCount();
    Settings = test::SmallDatabase(Dir, kStructure);
    // Named as CONFIG.ZSR names them, so messages read as they would.
    Settings.StructFileName = "STRUCT.ZSR";
    Settings.AutoincFileName = "COUNTERS.ZSR";
    // Five books in five commits, and two notes with the same text.
    Ref<TEngine> engine = TEngine::Build(Settings);
    for (int64_t id = 1; id <= kBooks; ++id) {
      auto transaction =
          MakeRef<TTransaction>(Ref<TTransactionMgr>::Share(engine->TransactionMgr()));
      Insert(*engine->Table(1), *transaction, {id, "book " + std::to_string(id)});
      if (id == 1) {
        Insert(*engine->Table(2), *transaction, {0, "same"});
        Insert(*engine->Table(2), *transaction, {0, "same"});
      }
      TTransaction::Finish(std::move(transaction), true);
    }
  }
  void TearDown() override { EXPECT_EQ(TZObject::LiveObjectCount(), LiveAtStart); }

  struct TRow {
    int64_t Id;
    std::string Text;
  };
  // BOOKS rows get an ID, a title and a price; NOTES rows only the text.
  static void Insert(TRawTable& table, TTransaction& transaction, const TRow& row) {
    const TRecordType& type = table.StoredRecordType();
    std::unique_ptr<unsigned char[]> record = type.NewRecord();
    if (type.FieldCount() == 5) {
      unsigned char id[8];
      EncodeInt64(id, row.Id);
      type.SetField(record.get(), 3, id);
      char title[20] = {};
      row.Text.copy(title, sizeof title);
      type.SetField(record.get(), 4, title);
      const double price = 10.5 * static_cast<double>(row.Id);
      type.SetField(record.get(), 5, &price);
    } else {
      char text[12] = {};
      row.Text.copy(text, sizeof text);
      type.SetField(record.get(), 3, text);
    }
    ASSERT_GT(table.InsertVersion(transaction, record.get()), 0);
  }

  // Every file of the database but the log.
  std::map<std::string, TFileState> Files() const {
    std::map<std::string, TFileState> files;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name == "KORLIB.OUT") continue;
      struct stat info {};
      EXPECT_EQ(stat(entry.path().c_str(), &info), 0);
      files[name] = {test::ReadWholeFile(entry.path().string()),
                     int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
    }
    return files;
  }

  std::string RefusedBuild() {
    try {
      TEngine::Build(Settings);
    } catch (const EZException& e) {
      return e.Describe();
    }
    ADD_FAILURE() << "the engine started";
    return {};
  }

  // The IDs of the BOOKS the engine serves, read through its ID index.
  std::vector<int64_t> BookIds() {
    std::vector<int64_t> ids;
    Ref<TEngine> engine = TEngine::Build(Settings);
    TTableIndex& index = *engine->Table(1)->FirstUniqueIndex();
    std::unique_ptr<unsigned char[]> key = index.KeyRecordType().NewRecord();
    auto cursor = MakeRef<TIndexPtr>(Ref<TIndex>::Share(index.Index()));
    for (cursor->GoBeforeFirst(), cursor->Next(); !cursor->IsEOF(); cursor->Next()) {
      cursor->Lock();
      ids.push_back(DecodeInt64(index.KeyRecordType().FieldPtr(cursor->Entry(), 4)));
      cursor->Unlock();
    }
    cursor->Detach();
    return ids;
  }

  test::TTempDir Dir;
  test::TCurrentDirScope Inside{Dir.Path()};
  TEngineSettings Settings;
  int32_t LiveAtStart = 0;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST_F(StartChecksTest, RefusedStartsChangeNothingAndTheRightFilesOpenAgain) {
  const std::string structure = Settings.StructFileName;
  const std::string counters = Settings.AutoincFileName;
  const std::string rightStructure = test::ReadWholeFile(structure);
  const std::string rightCounters = test::ReadWholeFile(counters);
  ASSERT_EQ(rightCounters, "TIME $0000000000000006\r\nBOOKS $0000000000000001\r\n");
  struct TCase {
    const char* Name;
    std::string File;
    std::string Damaged;
    std::vector<std::string> Said;
  };
  const std::string layout = "STRUCT.ZSR, line 3, declares 3 fields in 53-byte records";
  const TCase cases[] = {
      {"a field added",
       structure,
       Replaced(rightStructure, "PRICE DOUBLE END", "PRICE DOUBLE FIELD YEAR INTEGER 2 END"),
       {"EUnsafeStartError", "table BOOKS: BOOKS.TBL",
        "was written with 3 fields in 53-byte records; STRUCT.ZSR, line 3, declares 4 fields in "
        "55-byte records (ID INTEGER 8, TITLE STRING 20, PRICE DOUBLE 8, YEAR INTEGER 2)",
        "no file was changed"}},
      {"a string widened",
       structure,
       Replaced(rightStructure, "STRING 20", "STRING 30"),
       {"was written with 3 fields in 53-byte records; STRUCT.ZSR, line 3, declares 3 fields in "
        "63-byte records"}},
      {"a field retyped",
       structure,
       Replaced(rightStructure, "PRICE DOUBLE", "PRICE INTEGER 8"),
       {"was written with 3 fields in 53-byte records of other types or in another order; " +
        layout + " (ID INTEGER 8, TITLE STRING 20, PRICE INTEGER 8)"}},
      {"two fields swapped",
       structure,
       Replaced(rightStructure, "FIELD ID INTEGER 8 FIELD TITLE STRING 20 FIELD PRICE DOUBLE",
                "FIELD PRICE DOUBLE FIELD TITLE STRING 20 FIELD ID INTEGER 8"),
       {"of other types or in another order"}},
      // The first table was read whole before the error, but is not opened.
      {"a structure file refused halfway",
       structure,
       Replaced(rightStructure, "TABLE NOTES", "TABLE NOTES FILENAME"),
       {"EReaderSyntaxError", "STRUCT.ZSR, line 7"}},
      {"a unique index over duplicates",
       structure,
       Replaced(rightStructure, "FIELD TEXT STRING 12 END\n  UNIQUEINDEXES END",
                "FIELD TEXT STRING 12 END\n  UNIQUEINDEXES INDEX FIELD TEXT BYTEXT END END"),
       {"table NOTES: NOTES.TBL holds more than one record with the key TEXT='same' of its unique "
        "index (TEXT) "
        "(STRUCT.ZSR, line 7)"}},
      {"a counter file cut short",
       counters,
       "TIME $00000\r\nBOOKS $0000000000000001\r\n",
       {"EUnsafeStartError",
        counters + " says the last commit was 0 (counter TIME), but table "
                   "BOOKS: BOOKS.TBL holds a version stamped 6",
        "the counter file is damaged or older than the table files"}},
      {"a counter file zeroed",
       counters,
       "TIME $0000000000000000\r\nBOOKS $0000000000000000\r\n",
       {"says the last commit was 0 (counter TIME)", "holds a version stamped 6"}},
      {"an older counter file",
       counters,
       "TIME $0000000000000003\r\nBOOKS $0000000000000001\r\n",
       {"says the last commit was 3 (counter TIME)", "holds a version stamped 6"}},
      {"a digit of the counter changed",
       counters,
       "TIME $9000000000000006\r\nBOOKS $0000000000000001\r\n",
       {"EUnsafeStartError", counters + ": the time counter TIME holds -8070450532247928826",
        "the counter file is damaged"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteWholeFile(c.File, c.Damaged);
    const std::map<std::string, TFileState> before = Files();
    const std::string said = RefusedBuild();
    for (const std::string& words : c.Said) EXPECT_NE(said.find(words), std::string::npos) << said;
    EXPECT_EQ(Files(), before);
    test::WriteWholeFile(structure, rightStructure);
    test::WriteWholeFile(counters, rightCounters);
    EXPECT_EQ(BookIds(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  }
}

// With durable commits a server's group commit may leave the stamps of two
// rounds above the counter (one syncing, the next forming): such a start is
// a power cut's, recovered; one stamp more is a damaged counter file.
TEST_F(StartChecksTest, DurableCommitsAllowTwoRoundsAboveTheCounter) {
  Settings.SyncCommit = true;
  test::WriteWholeFile(Settings.AutoincFileName,
                       "TIME $0000000000000003\r\nBOOKS $0000000000000001\r\n");
  const std::map<std::string, TFileState> before = Files();
  EXPECT_NE(RefusedBuild().find("holds a version stamped 6"), std::string::npos);
  EXPECT_EQ(Files(), before);
  // Books 1 to 5 were committed at 2 to 6: with the counter at 4 the
  // commits of 5 and 6 never took effect.
  test::WriteWholeFile(Settings.AutoincFileName,
                       "TIME $0000000000000004\r\nBOOKS $0000000000000001\r\n");
  EXPECT_EQ(BookIds(), (std::vector<int64_t>{1, 2, 3}));
}

// Table files written before signatures carry zeros where the signature
// goes: such a file opens as it always did and is signed at that open;
// a size that is not a whole number of its blocks is refused instead.
TEST_F(StartChecksTest, FilesWithoutSignatureAreSignedOrRefusedByTheirSize) {
  const std::string books = Dir.File("BOOKS.TBL");
  std::string bytes = test::ReadWholeFile(books);
  ASSERT_EQ(bytes.size() % kBooksBlock, 0u);
  ASSERT_EQ(bytes.substr(4, 4), "KorT");
  EXPECT_EQ(DecodeInt32(reinterpret_cast<const unsigned char*>(bytes.data()) + 8), kBooksBlock);
  bytes.replace(TTableSignature::kOffset, TTableSignature::kSize,
                std::string(TTableSignature::kSize, '\0'));
  const std::string unsigned_ = bytes;

  test::WriteWholeFile(books, unsigned_ + "xyz");
  const std::map<std::string, TFileState> before = Files();
  const std::string said = RefusedBuild();
  EXPECT_NE(said.find("BOOKS.TBL holds " + std::to_string(unsigned_.size() + 3) +
                      " bytes, not a whole number of its blocks"),
            std::string::npos)
      << said;
  EXPECT_EQ(Files(), before);

  test::WriteWholeFile(books, unsigned_);
  EXPECT_EQ(BookIds(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(test::ReadWholeFile(books).substr(4, 4), "KorT");
}

// A new table file gets its signature at once, so that it never opens with
// another layout.
TEST_F(StartChecksTest, NewTableFilesAreSigned) {
  std::filesystem::remove(Dir.File("NOTES.TBL"));
  { Ref<TEngine> engine = TEngine::Build(Settings); }
  const std::string notes = test::ReadWholeFile(Dir.File("NOTES.TBL"));
  ASSERT_EQ(notes.size(), 4u + 8 + 8 + 12 + 1);  // one block: the header
  EXPECT_EQ(notes.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(notes.substr(4, 4), "KorT");
}

}  // namespace
}  // namespace kor
