#include "engine/protocol/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "engine/base/log.h"
#include "engine/base/numeric.h"
#include "engine/base/object.h"

#include "engine/tables/table_index.h"

#include "tests/support/database_fixture.h"
#include "tests/support/directory_snapshot.h"
#include "tests/support/temp_dir.h"

namespace kor {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFile(Dir.File("KORLIB.OUT"));
    LiveAtStart = TZObject::LiveObjectCount();
  }
  void TearDown() override { EXPECT_EQ(TZObject::LiveObjectCount(), LiveAtStart); }

  // The message of the exception that building with `settings` raises.
  template <typename TException>
  std::string BuildFailure(const TEngineSettings& settings) {
    try {
      TEngine::Build(settings);
    } catch (const TException& e) {
      return e.Describe();
    }
    ADD_FAILURE() << "built";
    return {};
  }

  test::TTempDir Dir;
  int32_t LiveAtStart = 0;
};

const char* const kShop =
    "{ comparators first, then the tables that use them }\n"
    "COMPFUNC BYNUMBER INTEGERCOMPFUNC\n"
    "COMPFUNC BYNAME STRINGCOMPFUNC 'aA=bBcC'\n"
    "TABLE customers FILENAME 'CUSTOMERS.TBL'\n"
    "  RECORDTYPE FIELD ID INTEGER 8 FIELD NAME STRING 20 END\n"
    "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END\n"
    "ENDTABLE\n"
    "TABLE NOTES FILENAME 'NOTES.TBL'\n"
    "  RECORDTYPE FIELD TEXT STRING 40 END\n"
    "  UNIQUEINDEXES END\n"
    "ENDTABLE\n"
    "END anything after the end is not read";

TEST_F(EngineTest, BuildsTablesComparatorsAndCountersFromTheStructureFile) {
  test::TCurrentDirScope inside(Dir.Path());
  TEngineSettings settings = test::SmallDatabase(Dir, kShop, "TIME $2A\r\nORDERS $7\r\n");
  Ref<TEngine> engine = TEngine::Build(settings);
  EXPECT_EQ(engine->TransactionMgr().LastCommitted(), 42);
  ASSERT_EQ(engine->Tables().Count(), 2);
  EXPECT_EQ(engine->Tables().GetName(1), "CUSTOMERS");
  EXPECT_EQ(engine->Tables().GetName(2), "NOTES");
  EXPECT_EQ(engine->CompFuncs().Count(), 2);
  EXPECT_EQ(engine->CompFuncs().GetName(2), "BYNAME");
  EXPECT_EQ(engine->FieldTypeClasses().IndexOf("double"), 3);
  EXPECT_EQ(engine->CompFuncClasses().IndexOf("STRINGCOMPFUNC"), 2);
  // The time counter is not client-visible; a table with an ID field gets
  // a counter of its own, one without does not.
  EXPECT_EQ(engine->Counters().IndexOf("TIME"), -1);
  EXPECT_EQ(engine->Counters().IndexOf("ORDERS"), 1);
  EXPECT_EQ(engine->Counters().IndexOf("CUSTOMERS"), 2);
  EXPECT_EQ(engine->Counters().IndexOf("NOTES"), -1);
  EXPECT_EQ(engine->Counters().Get(2)->Value(), 1);
  EXPECT_TRUE(std::filesystem::exists(Dir.File("CUSTOMERS.TBL")));
  // The index file is gone from the directory while in use.
  EXPECT_FALSE(std::filesystem::exists(settings.IndexFileName));
  engine.ReleaseLast();
  // Closed cleanly: word 0 of each table file holds its free-list head.
  EXPECT_EQ(DecodeInt32(reinterpret_cast<const unsigned char*>(
                test::ReadWholeFile(Dir.File("CUSTOMERS.TBL")).data())),
            0);
}

TEST_F(EngineTest, IdCounterIsSeededPastTheHighestStoredId) {
  test::TCurrentDirScope inside(Dir.Path());
  TEngineSettings settings = test::SmallDatabase(Dir, kShop, "TIME $1\r\nCUSTOMERS $7\r\n");
  {
    Ref<TEngine> engine = TEngine::Build(settings);
    Ref<TRawTable> customers = engine->Table(1);
    auto transaction = MakeRef<TTransaction>(Ref<TTransactionMgr>::Share(engine->TransactionMgr()));
    const TRecordType& type = customers->StoredRecordType();
    std::unique_ptr<unsigned char[]> record = type.NewRecord();
    for (int64_t id : {5, 41, 17}) {
      unsigned char bytes[8];
      EncodeInt64(bytes, id);
      type.SetField(record.get(), 3, bytes);
      char name[20] = "someone";
      type.SetField(record.get(), 4, name);
      ASSERT_GT(customers->InsertVersion(*transaction, record.get()), 0);
    }
    TTransaction::Finish(std::move(transaction), true);
  }
  Ref<TEngine> engine = TEngine::Build(settings);
  EXPECT_EQ(engine->Counters().Find("CUSTOMERS")->Value(), 42);
}

TEST_F(EngineTest, EveryBuildFailureNamesWhatItConcerns) {
  test::TCurrentDirScope inside(Dir.Path());
  TEngineSettings settings = test::SmallDatabase(Dir);
  std::filesystem::remove(settings.AutoincFileName);
  EXPECT_NE(BuildFailure<EFileOpenError>(settings).find("COUNTERS.ZSR"), std::string::npos);

  settings = test::SmallDatabase(Dir, "END", "");
  EXPECT_NE(BuildFailure<EZServerError>(settings).find("which has no counter TIME"),
            std::string::npos);

  settings = test::SmallDatabase(Dir);
  std::filesystem::remove(settings.StructFileName);
  EXPECT_NE(BuildFailure<EFileOpenError>(settings).find("STRUCT.ZSR"), std::string::npos);

  settings = test::SmallDatabase(Dir);
  settings.IndexFileName = Dir.File("no-such-directory/INDEX.TMP");
  EXPECT_NE(BuildFailure<EZServerError>(settings).find("INDEX.TMP"), std::string::npos);

  settings = test::SmallDatabase(Dir);
  settings.IndexFileMinBuffer = 2000000000;
  EXPECT_NE(BuildFailure<EZServerError>(settings).find("INDEXFILEMINBUFFER"), std::string::npos);

  const struct {
    const char* Structure;
    const char* Line;
  } badStructures[] = {
      {"COMPFUNC X NOSUCHCOMPFUNC\nEND", "line 1"},
      {"TABLE T FILENAME 'T.TBL'\nRECORDTYPE FIELD A FLOAT END", "line 2"},
      {"TABLE T FILENAME 'T.TBL'\nRECORDTYPE FIELD A INTEGER 4 END\n"
       "UNIQUEINDEXES INDEX FIELD A UNDECLARED END END ENDTABLE END",
       "line 3"},
      {"COMPFUNC S STRINGCOMPFUNC 'ab'\nTABLE T FILENAME 'T.TBL'\n"
       "RECORDTYPE FIELD A INTEGER 4 END\nUNIQUEINDEXES INDEX FIELD A S END END ENDTABLE END",
       "line 4"},  // a string comparator on an integer field
      {"TABLE T FILENAME 'T.TBL' RECORDTYPE FIELD A STRING 5000 END\n"
       "UNIQUEINDEXES INDEX FIELD A X END END ENDTABLE END",
       "line 2"},
      {"TABLE T FILENAME 'T.TBL' RECORDTYPE FIELD A INTEGER 4 END UNIQUEINDEXES END", "line 1"},
  };
  for (const auto& c : badStructures) {
    settings = test::SmallDatabase(Dir, c.Structure);
    std::string failure = BuildFailure<EReaderSyntaxError>(settings);
    EXPECT_NE(failure.find("STRUCT.ZSR, " + std::string(c.Line)), std::string::npos)
        << c.Structure << "\n"
        << failure;
  }
}

TEST_F(EngineTest, KeyTooLargeForThePageIsAConfigurationError) {
  test::TCurrentDirScope inside(Dir.Path());
  TEngineSettings settings = test::SmallDatabase(
      Dir,
      "COMPFUNC S STRINGCOMPFUNC 'ab'\nTABLE T FILENAME 'T.TBL'\n"
      "RECORDTYPE FIELD A STRING 100 END\nUNIQUEINDEXES INDEX FIELD A S END END ENDTABLE END");
  settings.IndexFileClusterShl = 8;  // 256-byte pages hold fewer than three 125-byte keys
  std::string failure = BuildFailure<EReaderSyntaxError>(settings);
  EXPECT_NE(failure.find("EKeyTooLargeError"), std::string::npos) << failure;
  EXPECT_NE(failure.find("256"), std::string::npos) << failure;
}

TEST_F(EngineTest, SecondEngineOnTheSameFilesIsRefused) {
  test::TCurrentDirScope inside(Dir.Path());
  TEngineSettings settings = test::SmallDatabase(Dir, kShop);
  Ref<TEngine> first = TEngine::Build(settings);
  EXPECT_THROW(TEngine::Build(settings), EFileOpenError);
  first.Reset();
  EXPECT_NO_THROW(TEngine::Build(settings));
}

// Customers 1 to 3 committed in CUSTOMERS.TBL (blocks 1 to 3), closed
// cleanly; then the file as a crash leaves it: word 0 still the open mark,
// customer 2 ended by a transaction that never committed and a customer 4
// inserted by it (block 4).
void WriteCrashedShop(const test::TTempDir& dir, const TEngineSettings& settings) {
  {
    Ref<TEngine> engine = TEngine::Build(settings);
    Ref<TRawTable> customers = engine->Table(1);
    auto transaction = MakeRef<TTransaction>(Ref<TTransactionMgr>::Share(engine->TransactionMgr()));
    const TRecordType& type = customers->StoredRecordType();
    std::unique_ptr<unsigned char[]> record = type.NewRecord();
    for (int64_t id : {1, 2, 3, 4}) {
      unsigned char bytes[8];
      EncodeInt64(bytes, id);
      type.SetField(record.get(), 3, bytes);
      ASSERT_EQ(customers->InsertVersion(*transaction, record.get()), id);
    }
    TTransaction::Finish(std::move(transaction), true);
  }
  std::string file = test::ReadWholeFile(dir.File("CUSTOMERS.TBL"));
  auto* bytes = reinterpret_cast<unsigned char*>(file.data());
  const int32_t block = 4 + 8 + 8 + 8 + 20 + 1;  // status, times, ID, NAME, bitmap
  EncodeInt32(bytes, -1);
  EncodeInt64(bytes + 2 * block + 4 + 8, MakeWriteStamp(1, 0));
  EncodeInt64(bytes + 4 * block + 4, MakeWriteStamp(1, 0));
  test::WriteWholeFile(dir.File("CUSTOMERS.TBL"), file);
}

// The IDs a new transaction sees in `engine`'s customers, in ID order.
std::vector<int64_t> CustomerIds(TEngine& engine) {
  Ref<TRawTable> customers = engine.Table(1);
  auto transaction = MakeRef<TTransaction>(Ref<TTransactionMgr>::Share(engine.TransactionMgr()));
  std::vector<int64_t> ids;
  customers->ForEachPlannedVersion([&](int32_t, const unsigned char* record) {
    if (transaction->IsRecordVisible(TRawTable::BegTime(record), TRawTable::EndTime(record))) {
      ids.push_back(DecodeInt64(customers->StoredRecordType().FieldPtr(record, 3)));
    }
  });
  TTransaction::Finish(std::move(transaction), false);
  return ids;
}

TEST_F(EngineTest, ReadOnlyEngineChecksAndPlansButChangesNoFile) {
  test::TCurrentDirScope inside(Dir.Path());
  TEngineSettings settings = test::SmallDatabase(Dir, kShop);
  WriteCrashedShop(Dir, settings);
  test::AgeDirectory(Dir.Path());
  const test::TDirectorySnapshot before(Dir.Path(), {"KORLIB.OUT"});
  {
    Ref<TEngine> engine = TEngine::Build(settings, TFileAccess::ReadOnly);
    EXPECT_TRUE(engine->ReadOnly());
    Ref<TRawTable> customers = engine->Table(1);
    EXPECT_TRUE(customers->ReadOnly());
    EXPECT_TRUE(customers->BlockFile().NeedsListRebuild());
    using enum TRawTable::TRecoveryRule;
    const std::vector<TRawTable::TRecoveryStep>& plan = customers->PlannedRecovery();
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].Address, 2);
    EXPECT_EQ(plan[0].Rule, EndNotCommitted);
    EXPECT_EQ(plan[1].Address, 4);
    EXPECT_EQ(plan[1].Rule, NeverCommitted);
    EXPECT_EQ(CustomerIds(*engine), (std::vector<int64_t>{1, 2, 3}));
    // The unique index holds the versions as the recovery leaves them.
    std::unique_ptr<unsigned char[]> key =
        customers->FirstUniqueIndex()->KeyRecordType().NewRecord();
    ASSERT_TRUE(customers->FirstUniqueIndex()->ReadLastKey(key.get()));
    EXPECT_EQ(DecodeInt64(customers->FirstUniqueIndex()->KeyRecordType().FieldPtr(key.get(), 4)),
              3);
    // The counters are the file's, none created or seeded.
    EXPECT_EQ(engine->Counters().Count(), 1);
    EXPECT_EQ(engine->Counters().Find("CUSTOMERS")->Value(), 1);
    EXPECT_FALSE(engine->Counters().Find("CUSTOMERS")->IsAttached());
    // A second reader may open the database; an engine that writes may not.
    EXPECT_NO_THROW(TEngine::Build(settings, TFileAccess::ReadOnly));
    EXPECT_THROW(TEngine::Build(settings), EFileOpenError);
  }
  EXPECT_EQ(before.Differences(test::TDirectorySnapshot(Dir.Path(), {"KORLIB.OUT"})), "");

  // Nor may a reader open a database an engine holds.
  {
    Ref<TEngine> writer = TEngine::Build(settings);
    EXPECT_THROW(TEngine::Build(settings, TFileAccess::ReadOnly), EFileOpenError);
    // The real start did what the plan said.
    EXPECT_TRUE(writer->Table(1)->PlannedRecovery().empty());
    EXPECT_EQ(CustomerIds(*writer), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(writer->Table(1)->VersionsAtOpen(), 4);
    EXPECT_EQ(writer->Counters().Find("CUSTOMERS")->Value(), 4);
  }
  Ref<TEngine> reopened = TEngine::Build(settings, TFileAccess::ReadOnly);
  EXPECT_EQ(reopened->Table(1)->VersionsAtOpen(), 3);
  EXPECT_TRUE(reopened->Table(1)->PlannedRecovery().empty());
  EXPECT_FALSE(reopened->Table(1)->BlockFile().NeedsListRebuild());
}

// What a start would create or rewrite, a read-only one leaves: a missing
// table file (an empty table), a counter file not in the engine's own form,
// a table file without its layout signature; and a start it refuses it
// refuses the same way.
TEST_F(EngineTest, ReadOnlyEngineCreatesAndRewritesNothing) {
  test::TCurrentDirScope inside(Dir.Path());
  TEngineSettings settings = test::SmallDatabase(Dir, kShop, "{ time } TIME $5  ORDERS $7");
  // A table file from before signatures: a clean header and one record,
  // ID 7, every field present but NAME.
  const int32_t block = 4 + 8 + 8 + 8 + 20 + 1;  // status, times, ID, NAME, bitmap
  std::string file(2 * block, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(file.data());
  EncodeInt32(bytes + block, 1);
  EncodeInt64(bytes + block + 4, 3);
  EncodeInt64(bytes + block + 20, 7);
  bytes[2 * block - 1] = 0x07;
  test::WriteWholeFile(Dir.File("CUSTOMERS.TBL"), file);
  test::AgeDirectory(Dir.Path());
  const test::TDirectorySnapshot before(Dir.Path(), {"KORLIB.OUT"});
  {
    Ref<TEngine> engine = TEngine::Build(settings, TFileAccess::ReadOnly);
    EXPECT_TRUE(engine->Table(1)->SignaturePlanned());
    EXPECT_EQ(engine->Table(1)->VersionsAtOpen(), 1);
    EXPECT_TRUE(engine->Table(2)->BlockFile().Missing());
    EXPECT_TRUE(engine->Table(2)->BlockFile().NeedsHeader());
    EXPECT_EQ(engine->Table(2)->VersionsAtOpen(), 0);
    EXPECT_EQ(engine->Counters().Find("ORDERS")->Value(), 7);
    EXPECT_FALSE(engine->Counters().Find("CUSTOMERS"));
  }
  EXPECT_EQ(before.Differences(test::TDirectorySnapshot(Dir.Path(), {"KORLIB.OUT"})), "");

  // Two records with ID 7: the unique index refuses the start.
  std::string twice = file + file.substr(static_cast<size_t>(block));
  test::WriteWholeFile(Dir.File("CUSTOMERS.TBL"), twice);
  const std::string refusal = BuildFailure<EUnsafeStartError>(settings);
  // (The refused writable start made and removed its index file here.)
  test::AgeDirectory(Dir.Path());
  const test::TDirectorySnapshot duplicated(Dir.Path(), {"KORLIB.OUT"});
  try {
    TEngine::Build(settings, TFileAccess::ReadOnly);
    ADD_FAILURE() << "built";
  } catch (const EUnsafeStartError& e) {
    EXPECT_EQ(e.Describe(), refusal);
  }
  EXPECT_NE(refusal.find("more than one record with the key"), std::string::npos) << refusal;
  EXPECT_EQ(duplicated.Differences(test::TDirectorySnapshot(Dir.Path(), {"KORLIB.OUT"})), "");
}

}  // namespace
}  // namespace kor
