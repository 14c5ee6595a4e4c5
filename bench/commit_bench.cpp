// commit_bench [COMMITS] [DIR]: many small transactions, one insert each,
// committed one by one, on Kor with SYNCCOMMIT 0 and 1 and on SQLite with
// synchronous=FULL (its default) in its default rollback-journal mode and
// in WAL mode, each in a fresh directory under DIR (default: the current
// one; put it on the disk you care about, not on a tmpfs). Prints one line
// per peer in the db_bench style:
//
//   kor durable (SYNCCOMMIT 1)    :   812.3 commits/s  1231.0 micros/op
//
// Default COMMITS: 500. Figures only; nothing is judged.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/base/log.h"
#include "engine/base/numeric.h"
#include "engine/base/object.h"

#include "engine/protocol/engine.h"

namespace {

using TClock = std::chrono::steady_clock;

// Derives both figures from one elapsed time. For example, 500 commits in 0.6155 s give 500 /
// 0.6155 = 812.3 commits/s and 0.6155 × 1e6 / 500 = 1231.0 micros/op.
void Report(const char* name, int commits, TClock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("%-32s: %9.1f commits/s %9.1f micros/op\n", name, commits / seconds,
              seconds * 1e6 / commits);
  // Flushes so each peer's line appears before the next, possibly slow, run begins, even when
  // stdout is a pipe.
  std::fflush(stdout);
}

// Deletes whatever an earlier run left under this name, so every peer starts on an empty database.
// The std::filesystem calls throw if removal or creation fails.
std::filesystem::path FreshDir(const std::filesystem::path& base, const char* name) {
  std::filesystem::path dir = base / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Any failure to open, write or close ends the process with status 1, so no run starts on a
// half-written file.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Builds the engine from settings filled in here, not from a config file. Only the files it names
// (structure and counters) are written to disk first.
void RunKor(const std::filesystem::path& base, bool durable, int commits) {
  const std::filesystem::path dir = FreshDir(base, durable ? "kor-durable" : "kor");
  WriteText(dir / "STRUCT.ZSR",
            "COMPFUNC BYNUMBER INTEGERCOMPFUNC\n"
            "TABLE T FILENAME 'T.TBL'\n"
            "  RECORDTYPE FIELD ID INTEGER 8 FIELD NAME STRING 30 FIELD AMOUNT DOUBLE END\n"
            "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END\n"
            "ENDTABLE\nEND\n");
  // TIME is the counter that settings.TimeAutoincId names below.
  WriteText(dir / "COUNTERS.ZSR", "TIME $0000000000000001\r\n");
  kor::TEngineSettings settings;
  settings.TimeAutoincId = "TIME";
  settings.IndexFileName = (dir / "INDEX.TMP").string();
  settings.IndexFileClusterShl = 12;
  settings.IndexFileMinBuffer = 64;
  settings.StructFileName = (dir / "STRUCT.ZSR").string();
  settings.InetPort = 7000;
  settings.AutoincFileName = (dir / "COUNTERS.ZSR").string();
  // True for the durable peer, false for the plain one; nothing else differs between the two Kor
  // runs.
  settings.SyncCommit = durable;
  const std::filesystem::path here = std::filesystem::current_path();
  // The working directory stays in dir until after the engine reference has gone out of scope at
  // the block's end.
  std::filesystem::current_path(dir);  // the table file is named relatively
  kor::SetLogFile((dir / "KORLIB.OUT").string());
  {
    kor::Ref<kor::TEngine> engine = kor::TEngine::Build(settings);
    kor::TRawTable& table = *engine->Table(1);
    const kor::TRecordType& type = table.StoredRecordType();
    // One record buffer is reused for every insert; each iteration overwrites all three fields
    // before inserting.
    std::unique_ptr<unsigned char[]> record = type.NewRecord();
    const auto start = TClock::now();
    for (int i = 1; i <= commits; ++i) {
      // A new transaction per insert, on the engine's shared transaction manager, so every loop
      // pass ends in its own commit.
      auto transaction = kor::MakeRef<kor::TTransaction>(
          kor::Ref<kor::TTransactionMgr>::Share(engine->TransactionMgr()));
      unsigned char id[8];
      kor::EncodeInt64(id, i);
      // Fields 3, 4 and 5 receive ID, NAME and AMOUNT in that order.
      type.SetField(record.get(), 3, id);
      // The 30-byte array is zero-filled after "customer", matching the STRING 30 field.
      char name[30] = "customer";
      type.SetField(record.get(), 4, name);
      const double amount = i * 0.5;
      type.SetField(record.get(), 5, &amount);
      // A negative result ends the run with status 1 before any figure is printed.
      if (table.InsertVersion(*transaction, record.get()) < 0) std::exit(1);
      kor::TTransaction::Finish(std::move(transaction), true);
    }
    // Only the insert-and-commit loop is timed; directory setup and engine build are excluded.
    Report(durable ? "kor durable (SYNCCOMMIT 1)" : "kor (SYNCCOMMIT 0)", commits,
           TClock::now() - start);
  }
  std::filesystem::current_path(here);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error);
    std::exit(1);
  }
}

void RunSqlite(const std::filesystem::path& base, bool wal, int commits) {
  const std::filesystem::path dir = FreshDir(base, wal ? "sqlite-wal" : "sqlite");
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "t.db").c_str(), &db) != SQLITE_OK) std::exit(1);
  // Both modes use synchronous=FULL, so the two SQLite lines differ only in the journal mode.
  Exec(db, wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL)");
  sqlite3_stmt* insert = nullptr;
  // Prepared once; each pass rebinds both parameters, and the reset lets the statement run again.
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, 'customer', ?)", -1, &insert, nullptr);
  const auto start = TClock::now();
  for (int i = 1; i <= commits; ++i) {
    // The explicit BEGIN and COMMIT make each insert one transaction, matching one Kor commit per
    // pass.
    Exec(db, "BEGIN");
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_double(insert, 2, i * 0.5);
    if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(insert);
    Exec(db, "COMMIT");
  }
  Report(wal ? "sqlite WAL, synchronous=FULL" : "sqlite journal, synchronous=FULL", commits,
         TClock::now() - start);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for a non-numeric argument, so "abc" reaches the check below and exits with
  // status 2.
  const int commits = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::filesystem::path base =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::current_path();
  if (commits <= 0) {
    std::fprintf(stderr, "usage: commit_bench [COMMITS] [DIR]\n");
    return 2;
  }
  // Four runs in a fixed order, each in its own fresh directory under base: Kor plain, Kor
  // durable, SQLite journal, SQLite WAL.
  RunKor(base, false, commits);
  RunKor(base, true, commits);
  RunSqlite(base, false, commits);
  RunSqlite(base, true, commits);
  return 0;
}
