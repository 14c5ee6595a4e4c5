// Power cuts, replayed. A seeded random workload runs through the engine
// over two tables while every file change it makes is recorded
// (os_file.h): the engine's start, top-level transactions of inserts,
// updates that move unique keys and deletes, some rolled back, and a clean
// shutdown. Before each commit the test marks the log with the commit's
// number, and once the commit has returned it marks it confirmed; a model
// (std::map) keeps the rows after each commit. The counter file starts in
// a form the engine rewrites, so the start renames a new one into place.
//
// From the log and the files before it, the test builds the disk images a
// crash could leave (tests/support/power_cut.h): at every point of the log
// the image of a killed process (all changes made so far), and at every
// point with changes not yet forced to the disk, images of a power cut
// that keeps any part of them (sampled, or all of them when they are few).
// It starts the engine on each image, in a fresh directory, and checks:
//   1. The engine starts: a refused start is a failure too.
//   2. The rows are those of a commit: those after the last confirmed one,
//      or after the one in flight, whole.
//   3. Every stored version is committed and open: 0 < !BEGTIME <=
//      LastCommitted, !ENDTIME = 0, both present; the unique keys hold
//      (ID in both tables, NAME in ITEMS); each index holds one key per
//      version and passes CheckInvariants; each ID counter is above the
//      stored IDs.
// With SYNCCOMMIT 1 every image must pass all three. With SYNCCOMMIT 0
// the killed images must (as after kill -9), and the power-cut images are
// only counted: how many started with the confirmed rows, lost confirmed
// commits (the rows of an earlier commit), tore them (rows of no commit, or
// versions breaking rule 3) or were refused. That is what the setting buys.
//
// KOR_POWER_LOSS_SEED replays a seed the test printed; KOR_POWER_LOSS_IMAGES
// sets the power-cut images tried at each point of the log (default 2),
// KOR_POWER_LOSS_COMMITS the top-level transactions of the workload
// (default 24). A longer run: KOR_POWER_LOSS_IMAGES=20
// KOR_POWER_LOSS_COMMITS=80.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/os_file.h"

#include "engine/base/exceptions.h"
#include "engine/base/log.h"
#include "engine/base/numeric.h"
#include "engine/base/object.h"

#include "engine/storage/autoinc.h"
#include "engine/storage/index.h"
#include "engine/storage/transaction.h"
#include "engine/tables/raw_table.h"
#include "engine/tables/table.h"
#include "engine/tables/table_index.h"

#include "engine/protocol/engine.h"

#include "tests/support/database_fixture.h"
#include "tests/support/file_recording.h"
#include "tests/support/power_cut.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_fixture.h"

namespace kor {
namespace {

// ITEMS: ID, NAME (unique) and QTY; MOVES: ID, ITEM and AMOUNT.
const char* const kStructure =
    "COMPFUNC BYNUMBER INTEGERCOMPFUNC\n"
    "COMPFUNC BYTEXT STRINGCOMPFUNC 'N0123456789'\n"
    "TABLE ITEMS FILENAME 'ITEMS.TBL'\n"
    "  RECORDTYPE FIELD ID INTEGER 8 FIELD NAME STRING 12 FIELD QTY INTEGER 8 END\n"
    "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END INDEX FIELD NAME BYTEXT END END\n"
    "ENDTABLE\n"
    "TABLE MOVES FILENAME 'MOVES.TBL'\n"
    "  RECORDTYPE FIELD ID INTEGER 8 FIELD ITEM INTEGER 8 FIELD AMOUNT INTEGER 8 END\n"
    "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END\n"
    "ENDTABLE\n"
    "END\n";
constexpr uint8_t kItems = 1;
constexpr uint8_t kMoves = 2;
const char* const kTableNames[] = {"", "ITEMS", "MOVES"};
const char* const kTableFiles[] = {"", "ITEMS.TBL", "MOVES.TBL"};
constexpr int32_t kIdField = 1;
const std::vector<int32_t> kAllFields = {1, 2, 3};
// Names "N<number>" collide often enough for the unique index to refuse.
constexpr int64_t kNames = 40;
constexpr size_t kMaxSessions = 2;

int64_t EnvNumber(const char* name, int64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoll(text, nullptr, 10) : otherwise;
}

// One row of either table. ITEMS: A = the NAME's number, B = QTY. MOVES:
// A = ITEM, B = AMOUNT.
struct TRow {
  int64_t Id = 0;
  int64_t A = 0;
  int64_t B = 0;
  bool operator==(const TRow&) const = default;
};

std::string NameOf(int64_t number) { return "N" + std::to_string(number); }

using TRowKey = std::pair<uint8_t, int64_t>;  // table, ID
using TModel = std::map<TRowKey, TRow>;

// A change the workload made: '+' a row inserted, '-' a row deleted as it
// was read. An update is both.
struct TChange {
  uint8_t Table;
  char Op;
  TRow Row;
};

void Apply(TModel& model, const std::vector<TChange>& changes) {
  for (const TChange& change : changes) {
    const TRowKey key{change.Table, change.Row.Id};
    if (change.Op == '+') {
      model[key] = change.Row;
    } else {
      model.erase(key);
    }
  }
}

void WriteRow(uint8_t table, const TRecordType& type, unsigned char* record, const TRow& row,
              int32_t first) {
  test::SetInt(type, record, first, row.Id);
  if (table == kItems) {
    test::SetText(type, record, first + 1, NameOf(row.A));
  } else {
    test::SetInt(type, record, first + 1, row.A);
  }
  test::SetInt(type, record, first + 2, row.B);
}

// The row of a record whose fields start at `first` (1 for a view record,
// 3 for a stored one); nullopt when a field is null or malformed.
std::optional<TRow> ReadRow(uint8_t table, const TRecordType& type, const unsigned char* record,
                            int32_t first) {
  std::optional<int64_t> id = test::GetInt(type, record, first);
  std::optional<int64_t> b = test::GetInt(type, record, first + 2);
  if (!id || !b) return std::nullopt;
  TRow row{*id, 0, *b};
  if (table == kItems) {
    std::optional<std::string> name = test::GetText(type, record, first + 1);
    if (!name || name->size() < 2 || (*name)[0] != 'N') return std::nullopt;
    row.A = std::strtoll(name->c_str() + 1, nullptr, 10);
    if (*name != NameOf(row.A)) return std::nullopt;
  } else {
    std::optional<int64_t> a = test::GetInt(type, record, first + 1);
    if (!a) return std::nullopt;
    row.A = *a;
  }
  return row;
}

// ---- The recorded workload ------------------------------------------------

// Top-level transactions through table views, at most two open at a time,
// each commit marked in the log before and after; the model of every
// commit is kept in Models (Models[0]: the rows before the first).
class TWorkload {
 public:
  TWorkload(TEngine& engine, test::TFileRecordingScope& recording, uint32_t seed, TModel rows)
      : Engine(engine), Recording(recording), Random(seed) {
    Models.push_back(std::move(rows));
    for (uint8_t t : {kItems, kMoves}) {
      TTableOf& table = Tables[t];
      table.Raw = Engine.Table(t);
      table.Ids = Engine.Counters().Find(kTableNames[t]);
      table.ById =
          test::MakeOrder(table.Raw->DeclaredRecordType(), {kIdField}, *Engine.CompFuncs().Get(1));
    }
  }

  // Runs until `transactions` top-level transactions have ended.
  void Run(int64_t transactions) {
    for (int64_t ended = 0; ended < transactions;) {
      if (Step()) ++ended;
    }
    while (!Sessions.empty()) {
      Finish(Sessions.back(), true);
      Sessions.pop_back();
    }
  }

  std::vector<TModel> Models;
  int32_t RolledBack = 0;

 private:
  struct TTableOf {
    Ref<TRawTable> Raw;
    Ref<TAutoinc> Ids;
    Ref<TRecordCompFunc> ById;
  };
  struct TSession {
    Ref<TTransaction> Transaction;
    std::vector<TChange> Changes;
    int32_t StepsLeft = 0;
  };

  int64_t Uniform(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(Random);
  }
  bool Chance(int percent) { return Uniform(0, 99) < percent; }

  bool Step() {
    if (Sessions.empty() || (Sessions.size() < kMaxSessions && Chance(15))) {
      auto transaction =
          MakeRef<TTransaction>(Ref<TTransactionMgr>::Share(Engine.TransactionMgr()));
      Sessions.push_back({transaction, {}, static_cast<int32_t>(Uniform(1, 8))});
    }
    const auto which = static_cast<size_t>(Uniform(0, static_cast<int64_t>(Sessions.size()) - 1));
    TSession& session = Sessions[which];
    if (session.StepsLeft-- > 0) {
      Change(session);
      return false;
    }
    Finish(session, Chance(85));
    Sessions.erase(Sessions.begin() + static_cast<std::ptrdiff_t>(which));
    return true;
  }

  void Finish(TSession& session, bool commit) {
    if (!commit) {
      ++RolledBack;
      TTransaction::Finish(std::move(session.Transaction), false);
      return;
    }
    const size_t number = Models.size();
    TModel after = Models.back();
    Apply(after, session.Changes);
    Models.push_back(std::move(after));
    Recording.Mark("commit " + std::to_string(number));
    TTransaction::Finish(std::move(session.Transaction), true);
    Recording.Mark("confirmed " + std::to_string(number));
  }

  TRow RandomRow(uint8_t table, int64_t id) {
    if (table == kItems) return {id, Uniform(0, kNames - 1), Uniform(0, 1000)};
    return {id, Uniform(1, 60), Uniform(-500, 500)};
  }

  // An insertion, update or deletion through a view of the session's
  // transaction; a refused one changes nothing and is not noted.
  void Change(TSession& session) {
    const uint8_t table = Chance(60) ? kItems : kMoves;
    TTableOf& of = Tables[table];
    auto view = MakeRef<TTable>(of.Raw, kAllFields, session.Transaction, *of.ById);
    const TRecordType& type = view->ViewRecordType();
    unsigned char* record = view->ViewBuffer();
    const int64_t op = Uniform(0, 99);
    if (op < 45) {
      TRow row = RandomRow(table, of.Ids->NextValue());
      WriteRow(table, type, record, row, 1);
      if (view->Insert()) session.Changes.push_back({table, '+', row});
      view.ReleaseLast();
      return;
    }
    test::SetInt(type, record, kIdField, Uniform(1, of.Ids->Value()));
    view->SeekKey(1, true);
    if (!view->IsOnRecord()) {
      view->GoBeforeFirst();
      view->Next();
    }
    if (view->IsOnRecord() && view->ReadCurrent()) {
      std::optional<TRow> old = ReadRow(table, type, record, 1);
      ASSERT_TRUE(old.has_value());
      if (op < 70) {
        if (view->Delete()) session.Changes.push_back({table, '-', *old});
      } else {
        // Mostly a new NAME or ITEM, which moves the version in the
        // unique NAME index.
        TRow row = RandomRow(table, old->Id);
        WriteRow(table, type, record, row, 1);
        if (view->Update()) {
          session.Changes.push_back({table, '-', *old});
          session.Changes.push_back({table, '+', row});
        }
      }
    }
    view.ReleaseLast();
  }

  TEngine& Engine;
  test::TFileRecordingScope& Recording;
  std::mt19937 Random;
  TTableOf Tables[3];
  std::vector<TSession> Sessions;
};

// ---- Checking an image ------------------------------------------------------

// What the engine made of one image.
enum class TOutcome {
  Confirmed,  // the rows after the last confirmed commit, or the one in flight
  Lost,       // the rows after an earlier commit: confirmed commits lost
  Torn,       // rows of no commit, or versions breaking rule 3
  Refused,    // the engine refused to start
};
const char* const kOutcomeNames[] = {"confirmed", "lost", "torn", "refused"};

struct TVerdict {
  TOutcome Outcome = TOutcome::Confirmed;
  std::string Why;
};

class PowerLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFile(LogDir.File("KORLIB.OUT"));
    LiveAtStart = TZObject::LiveObjectCount();
    Seed = static_cast<uint32_t>(EnvNumber("KOR_POWER_LOSS_SEED", std::random_device{}()));
    CutsPerPoint = EnvNumber("KOR_POWER_LOSS_IMAGES", 2);
    Transactions = EnvNumber("KOR_POWER_LOSS_COMMITS", 24);
    Random.seed(Seed);
  }
  void TearDown() override { EXPECT_EQ(TZObject::LiveObjectCount(), LiveAtStart); }

  // The settings of a database in the current directory: every name is
  // relative, so that an image starts the same in any directory.
  TEngineSettings Settings(bool syncCommit) const {
    TEngineSettings settings = test::SmallDatabase(Dir, kStructure);
    settings.IndexFileName = "INDEX.TMP";
    settings.StructFileName = "STRUCT.ZSR";
    settings.AutoincFileName = "COUNTERS.ZSR";
    settings.SyncCommit = syncCommit;
    return settings;
  }

  // Every file of `dir` but the log, by absolute path.
  static test::TDiskImage Snapshot(const std::string& dir) {
    test::TDiskImage image;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      image[entry.path().string()] = test::ReadWholeFile(entry.path().string());
    }
    return image;
  }

  // The database before the recording: some rows in a few commits, shut
  // down cleanly, and a counter file in lower case, which the recorded
  // start rewrites and renames into place.
  TModel MakeDatabase(const TEngineSettings& settings) {
    test::TCurrentDirScope inside(Dir.Path());
    TModel rows;
    Ref<TEngine> engine = TEngine::Build(settings);
    for (int64_t commit = 0; commit < 3; ++commit) {
      auto transaction =
          MakeRef<TTransaction>(Ref<TTransactionMgr>::Share(engine->TransactionMgr()));
      for (int64_t i = 0; i < 4; ++i) {
        for (uint8_t t : {kItems, kMoves}) {
          if (t == kMoves && i % 2 == 1) continue;
          TRawTable& table = *engine->Table(t);
          const TRecordType& type = table.StoredRecordType();
          std::unique_ptr<unsigned char[]> record = type.NewRecord();
          const int64_t id = engine->Counters().Find(kTableNames[t])->NextValue();
          const TRow row{id, t == kItems ? id : 1, 10 * id};
          WriteRow(t, type, record.get(), row, 3);
          EXPECT_GT(table.InsertVersion(*transaction, record.get()), 0);
          rows[{t, id}] = row;
        }
      }
      TTransaction::Finish(std::move(transaction), true);
    }
    engine.ReleaseLast();
    std::string counters = test::ReadWholeFile(Dir.File("COUNTERS.ZSR"));
    for (char& c : counters) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    test::WriteWholeFile(Dir.File("COUNTERS.ZSR"), counters);
    return rows;
  }

  // Starts the engine on `image` in a fresh directory and judges what it
  // holds against the commits: `confirmed` is the last confirmed commit,
  // `inFlight` whether the next one had begun.
  TVerdict Judge(const test::TDiskImage& image, const TEngineSettings& settings,
                 const std::vector<TModel>& models, size_t confirmed, bool inFlight,
                 bool runKorCheck = false) {
    test::TTempDir imageDir;
    for (const auto& [path, bytes] : image) {
      test::WriteWholeFile(imageDir.File(std::filesystem::path(path).filename().string()), bytes);
    }
    test::TCurrentDirScope inside(imageDir.Path());
    Ref<TEngine> engine;
    try {
      engine = TEngine::Build(settings);
    } catch (const EZException& e) {
      return {TOutcome::Refused, e.Describe()};
    }
    TModel found;
    std::string broken = ReadVersions(*engine, found);
    engine.ReleaseLast();
    if (broken.empty() && runKorCheck) broken = KorCheck(imageDir, settings);
    if (!broken.empty()) return {TOutcome::Torn, broken};
    if (found == models[confirmed]) return {};
    if (inFlight && found == models[confirmed + 1]) return {};
    for (size_t earlier = confirmed; earlier-- > 0;) {
      if (found == models[earlier]) {
        return {TOutcome::Lost, "the rows after commit " + std::to_string(earlier) +
                                    ", not after commit " + std::to_string(confirmed)};
      }
    }
    return {TOutcome::Torn, std::to_string(found.size()) + " rows, of no commit"};
  }

  // `kor check` on the database the engine has just started on: "" when it
  // finds nothing, else what it said.
  static std::string KorCheck(const test::TTempDir& dir, const TEngineSettings& settings) {
    test::WriteWholeFile(dir.File("CONFIG.ZSR"),
                         "TIMEAUTOINCID " + settings.TimeAutoincId + "\nINDEXFILENAME '" +
                             settings.IndexFileName +
                             "'\nINDEXFILECLUSTERSHL 12\n"
                             "INDEXFILEMINBUFFER 16\nSTRUCTFILENAME '" +
                             settings.StructFileName + "'\nINETPORT 7000\nAUTOINCFILENAME '" +
                             settings.AutoincFileName + "'\nINPUTTIMEOUT 0\nSYNCCOMMIT 1\n");
    const std::string output = dir.File("check.txt");
    const std::string command =
        std::string("'") + KOR_PATH + "' check '" + dir.Path() + "' >'" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0) return "";
    return "kor check (status " + std::to_string(status) + "): " + test::ReadWholeFile(output);
  }

  // Rule 3, and the rows of every stored version into `found`; what breaks
  // the rule, or "".
  static std::string ReadVersions(TEngine& engine, TModel& found) {
    const TTimeStamp last = engine.TransactionMgr().LastCommitted();
    std::set<int64_t> names;
    std::vector<std::pair<TIndex*, int32_t>> trees;
    int32_t totalPages = 0;
    for (uint8_t t : {kItems, kMoves}) {
      Ref<TRawTable> raw = engine.Table(t);
      const TRecordType& stored = raw->StoredRecordType();
      const size_t blockSize = static_cast<size_t>(stored.RecordSize()) + 4;
      const std::string bytes = test::ReadWholeFile(kTableFiles[t]);
      int32_t versions = 0;
      int64_t maxId = 0;
      for (size_t n = 1; (n + 1) * blockSize <= bytes.size(); ++n) {
        const auto* block = reinterpret_cast<const unsigned char*>(bytes.data()) + n * blockSize;
        if (DecodeInt32(block) != 1) continue;
        ++versions;
        const unsigned char* record = block + 4;
        const std::string where = std::string(kTableNames[t]) + " block " + std::to_string(n);
        const TTimeStamp begin = TRawTable::BegTime(record);
        if (begin <= 0 || begin > last || TRawTable::EndTime(record) != 0 ||
            stored.IsNull(record, TRawTable::kBegTimeField) ||
            stored.IsNull(record, TRawTable::kEndTimeField)) {
          return where + ": not a committed open version (" + std::to_string(begin) + ", " +
                 std::to_string(TRawTable::EndTime(record)) + ")";
        }
        std::optional<TRow> row = ReadRow(t, stored, record, 3);
        if (!row) return where + ": null or malformed fields";
        if (!found.emplace(TRowKey{t, row->Id}, *row).second) {
          return where + ": ID " + std::to_string(row->Id) + " twice";
        }
        if (t == kItems && !names.insert(row->A).second) {
          return where + ": NAME " + NameOf(row->A) + " twice";
        }
        maxId = std::max(maxId, row->Id);
      }
      if (engine.Counters().Find(kTableNames[t])->Value() <= maxId) {
        return std::string(kTableNames[t]) + ": the ID counter is not above ID " +
               std::to_string(maxId);
      }
      for (int32_t i = 0; i < raw->IndexCount(); ++i) {
        TIndex& tree = raw->IndexAt(i).Index();
        TIndexShape shape;
        // Its own rules first; the count of the index file's pages (rule
        // 10) needs every tree, below.
        tree.CheckInvariants(&shape);
        if (shape.Keys != versions) {
          return std::string(kTableNames[t]) + " index " + std::to_string(i) + ": " +
                 std::to_string(shape.Keys) + " keys for " + std::to_string(versions) + " versions";
        }
        trees.push_back({&tree, shape.Pages});
        totalPages += shape.Pages;
      }
    }
    for (const auto& [tree, pages] : trees) {
      std::string problem = tree->CheckInvariants(nullptr, totalPages - pages);
      if (!problem.empty()) return problem;
    }
    return "";
  }

  // The figures of one run.
  struct TTally {
    int64_t KilledImages = 0;
    int64_t CutImages = 0;
    int64_t Points = 0;  // points of the log with changes not on the disk
    int64_t Outcomes[4] = {};
    int64_t Failures = 0;
    int64_t KorChecks = 0;
  };

  // Records the workload over a fresh database and checks every image;
  // with `durable`, power-cut images must pass as killed ones do.
  void Run(bool syncCommit) {
    const TEngineSettings settings = Settings(syncCommit);
    TModel rows = MakeDatabase(settings);
    const std::string dir = std::filesystem::canonical(Dir.Path()).string();
    const test::TDiskImage initial = Snapshot(dir);

    std::vector<TFileEvent> log;
    std::vector<TModel> models;
    int32_t rolledBack = 0;
    {
      test::TCurrentDirScope inside(Dir.Path());
      test::TFileRecordingScope recording;
      Ref<TEngine> engine = TEngine::Build(settings);
      {
        TWorkload workload(*engine, recording, Seed, rows);
        workload.Run(Transactions);
        if (HasFatalFailure()) return;
        models = std::move(workload.Models);
        rolledBack = workload.RolledBack;
      }
      engine.ReleaseLast();
      log = recording.Stop();
    }
    int64_t syncs = 0;
    for (const TFileEvent& event : log) syncs += event.Kind == TFileEventKind::SyncFile;
    // With SYNCCOMMIT 1 power cuts are judged as kills are; with 0 they
    // are only counted: what the setting buys.
    const bool durable = syncCommit;
    std::printf("SYNCCOMMIT %d: %zu commits, %d rolled back, %zu file changes logged, %lld syncs\n",
                syncCommit ? 1 : 0, models.size() - 1, rolledBack, log.size(),
                static_cast<long long>(syncs));

    TTally tally;
    test::TPowerCutReplay replay(dir, initial);
    size_t confirmed = 0;
    bool inFlight = false;
    for (size_t point = 0; point <= log.size(); ++point) {
      if (point > 0) {
        const TFileEvent& event = log[point - 1];
        replay.Apply(event);
        if (event.Kind == TFileEventKind::Marker) {
          inFlight = event.Bytes.rfind("commit ", 0) == 0;
          if (!inFlight) ++confirmed;
        }
        // A sync or a marker changes nothing a killed process leaves.
        if (event.Kind == TFileEventKind::Write || event.Kind == TFileEventKind::SetSize ||
            event.Kind == TFileEventKind::Create || event.Kind == TFileEventKind::Rename ||
            event.Kind == TFileEventKind::Delete) {
          ++tally.KilledImages;
          Expect(Judge(replay.Killed(), settings, models, confirmed, inFlight), true, point,
                 "killed", tally);
        }
      } else {
        ++tally.KilledImages;
        Expect(Judge(replay.Killed(), settings, models, confirmed, inFlight), true, point, "killed",
               tally);
      }
      const std::vector<int64_t> radices = replay.Radices();
      const uint64_t count = test::TPowerCutReplay::CountOf(radices, UINT64_MAX);
      if (count <= 1) continue;
      ++tally.Points;
      // Few cuts: all of them; many: the one that keeps nothing since the
      // syncs, and random ones.
      const bool all = count <= static_cast<uint64_t>(CutsPerPoint);
      const uint64_t tries = all ? count : static_cast<uint64_t>(CutsPerPoint);
      for (uint64_t n = 0; n < tries; ++n) {
        std::vector<int64_t> choice = all || n == 0
                                          ? test::TPowerCutReplay::NumberedChoice(radices, n)
                                          : test::TPowerCutReplay::RandomChoice(radices, Random);
        ++tally.CutImages;
        // Every so often the durable image is also checked by kor check
        // (a process of its own, so only a sample).
        const bool korCheck = durable && tally.CutImages % kKorCheckEvery == 0;
        tally.KorChecks += korCheck;
        Expect(Judge(replay.Cut(choice), settings, models, confirmed, inFlight, korCheck), durable,
               point, "power cut", tally);
      }
      if (tally.Failures >= kMaxFailures) break;
    }
    std::printf(
        "SYNCCOMMIT %d, seed %u: %lld killed images, %lld power-cut images at %lld points; "
        "power cuts: %lld confirmed, %lld lost commits, %lld tore them, %lld refused; "
        "%lld failures; %lld images also passed kor check\n",
        syncCommit ? 1 : 0, Seed, static_cast<long long>(tally.KilledImages),
        static_cast<long long>(tally.CutImages), static_cast<long long>(tally.Points),
        static_cast<long long>(tally.Outcomes[0]), static_cast<long long>(tally.Outcomes[1]),
        static_cast<long long>(tally.Outcomes[2]), static_cast<long long>(tally.Outcomes[3]),
        static_cast<long long>(tally.Failures), static_cast<long long>(tally.KorChecks));
    std::fflush(stdout);
  }

  // Counts a power-cut verdict; fails on a bad one when `must` says so.
  void Expect(const TVerdict& verdict, bool must, size_t point, const char* kind, TTally& tally) {
    if (kind[0] == 'p') ++tally.Outcomes[static_cast<int>(verdict.Outcome)];
    if (verdict.Outcome == TOutcome::Confirmed || !must) return;
    if (++tally.Failures > kMaxFailures) return;
    ADD_FAILURE() << kind << " image after log event " << point << " (seed " << Seed
                  << "): " << kOutcomeNames[static_cast<int>(verdict.Outcome)] << ": "
                  << verdict.Why;
  }

  static constexpr int64_t kMaxFailures = 5;
  // One durable power-cut image in this many is also checked by kor check.
  static constexpr int64_t kKorCheckEvery = 40;

  test::TTempDir Dir;
  test::TTempDir LogDir;
  int32_t LiveAtStart = 0;
  uint32_t Seed = 0;
  int64_t CutsPerPoint = 2;
  int64_t Transactions = 24;
  std::mt19937 Random;
};

// The order a durable commit forces its changes to the disk in, from the
// log of one commit that stamps versions in both tables: every table file
// it wrote is synced after its last write and before the time counter is
// written (the commit point), and the counter file is synced after that
// write, all before the commit returns.
TEST_F(PowerLossTest, ADurableCommitSyncsItsTablesThenItsCommitPoint) {
  const TEngineSettings settings = Settings(true);
  MakeDatabase(settings);
  std::vector<TFileEvent> log;
  {
    test::TCurrentDirScope inside(Dir.Path());
    Ref<TEngine> engine = TEngine::Build(settings);
    test::TFileRecordingScope recording;
    auto transaction = MakeRef<TTransaction>(Ref<TTransactionMgr>::Share(engine->TransactionMgr()));
    for (uint8_t t : {kItems, kMoves}) {
      TRawTable& table = *engine->Table(t);
      std::unique_ptr<unsigned char[]> record = table.StoredRecordType().NewRecord();
      WriteRow(t, table.StoredRecordType(), record.get(), {1000 + t, 1000 + t, 1}, 3);
      EXPECT_GT(table.InsertVersion(*transaction, record.get()), 0);
    }
    recording.Mark("commit");
    TTransaction::Finish(std::move(transaction), true);
    recording.Mark("confirmed");
    log = recording.Stop();
    engine.ReleaseLast();
  }
  size_t at = 0;
  while (at < log.size() && log[at].Kind != TFileEventKind::Marker) ++at;
  ASSERT_LT(at, log.size());
  std::map<std::string, size_t> lastTableWrite;
  std::map<std::string, size_t> tableSync;
  size_t counterWrite = 0;
  size_t counterSync = 0;
  std::vector<std::string> order;  // for the failure message
  for (size_t i = at + 1; i < log.size() && log[i].Kind != TFileEventKind::Marker; ++i) {
    const TFileEvent& event = log[i];
    const std::string file = std::filesystem::path(event.Path).filename().string();
    const bool table = file.ends_with(".TBL");
    if (event.Kind == TFileEventKind::Write) {
      order.push_back("write " + file);
      if (table) lastTableWrite[file] = i;
      if (file == "COUNTERS.ZSR" && counterWrite == 0) counterWrite = i;
    } else if (event.Kind == TFileEventKind::SyncFile) {
      order.push_back("sync " + file);
      if (table) tableSync[file] = i;
      if (file == "COUNTERS.ZSR" && counterWrite != 0) counterSync = i;
    } else {
      order.push_back("other " + file);
    }
  }
  std::string seen;
  for (const std::string& step : order) seen += step + "; ";
  ASSERT_EQ(lastTableWrite.size(), 2u) << seen;
  ASSERT_NE(counterWrite, 0u) << "no commit point: " << seen;
  for (const auto& [file, write] : lastTableWrite) {
    ASSERT_TRUE(tableSync.count(file) == 1) << file << " never synced: " << seen;
    EXPECT_LT(write, tableSync[file]) << file << ": " << seen;
    EXPECT_LT(tableSync[file], counterWrite) << file << ": " << seen;
  }
  EXPECT_GT(counterSync, counterWrite) << "the commit point is not synced: " << seen;
}

// A durable start forces each table file it wrote (the open mark, the
// recovery) before the first commit can move the counter: a recovery lost
// to a power cut after later commits would read stamps it undid as
// committed at the next start.
TEST_F(PowerLossTest, ADurableStartSyncsEveryTableFileItWrote) {
  const TEngineSettings settings = Settings(true);
  MakeDatabase(settings);
  std::vector<TFileEvent> log;
  {
    test::TCurrentDirScope inside(Dir.Path());
    test::TFileRecordingScope recording;
    Ref<TEngine> engine = TEngine::Build(settings);
    recording.Mark("started");
    log = recording.Stop();
    engine.ReleaseLast();
  }
  std::map<std::string, size_t> lastWrite;
  std::map<std::string, size_t> lastSync;
  for (size_t i = 0; i < log.size() && log[i].Kind != TFileEventKind::Marker; ++i) {
    const std::string file = std::filesystem::path(log[i].Path).filename().string();
    if (!file.ends_with(".TBL")) continue;
    if (log[i].Kind == TFileEventKind::Write) lastWrite[file] = i;
    if (log[i].Kind == TFileEventKind::SyncFile) lastSync[file] = i;
  }
  ASSERT_EQ(lastWrite.size(), 2u);
  for (const auto& [file, write] : lastWrite) {
    ASSERT_EQ(lastSync.count(file), 1u) << file << " never synced";
    EXPECT_GT(lastSync[file], write) << file;
  }
}

TEST_F(PowerLossTest, DurableCommitsSurviveEveryPowerCut) {
  Run(true);
  std::printf("power loss test seed %u (KOR_POWER_LOSS_SEED=%u replays it)\n", Seed, Seed);
}

TEST_F(PowerLossTest, CommitsSurviveAKilledProcessWithoutSyncs) {
  Run(false);
  std::printf("power loss test seed %u (KOR_POWER_LOSS_SEED=%u replays it)\n", Seed, Seed);
}

}  // namespace
}  // namespace kor
