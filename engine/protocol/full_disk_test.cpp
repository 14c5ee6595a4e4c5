// A full or broken disk seen through the protocol: a refused change sets
// bit 8 of its status and the session goes on; a refused commit or counter
// value passes out of Step with the session open; every committed record
// survives, in the running engine and in the next one. Once through the
// fault seam, once on a real tmpfs filled to the last byte (as root).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/platform/os_file.h"

#include "engine/base/exceptions.h"
#include "engine/base/log.h"
#include "engine/base/object.h"

#include "engine/streams/bin_stream.h"
#include "engine/streams/stream_buffer.h"

#include "engine/protocol/engine.h"
#include "engine/protocol/protocol_executor.h"

#include "tests/support/database_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire.h"

namespace kor {
namespace {

using test::Int;
using test::Int64;
using test::Ints;

// NOTES (ID INTEGER 4 unique, TEXT STRING 200); counter 1 BATCH at 10.
constexpr char kStructure[] =
    "COMPFUNC BYNUMBER INTEGERCOMPFUNC\n"
    "TABLE NOTES FILENAME 'NOTES.TBL'\n"
    "  RECORDTYPE FIELD ID INTEGER 4 FIELD TEXT STRING 200 END\n"
    "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END\n"
    "ENDTABLE\n"
    "END\n";
constexpr char kCounters[] = "TIME $1\r\nBATCH $A\r\n";
constexpr int32_t kNoteSize = 4 + 200 + 1;  // the view record, with its bitmap
constexpr int32_t kFailed = 8;

const std::string kOk = Int(0);

std::string Begin() { return Int(3); }
std::string Commit(int32_t tx) { return Ints({5, tx}); }
std::string Rollback(int32_t tx) { return Ints({6, tx}); }
// A view of NOTES with both fields, in ID order.
std::string OpenNotes(int32_t tx) { return Ints({7, 1, 2, 1, 2, tx, 1, 1, 1}); }
std::string CloseView(int32_t view) { return Ints({8, view}); }
std::string Note(int32_t id, const std::string& text = "note") {
  return test::Record().Int(id, 4).Str(text, 200);
}
std::string Insert(int32_t view, int32_t id) { return Ints({14, view}) + Note(id); }
int32_t IntAt(const std::string& bytes, size_t at) {
  return DecodeInt32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

// An engine built from settings and one session over in-memory pipes, as
// the in-process library builds them.
class TSession {
 public:
  explicit TSession(const TEngineSettings& settings)
      : Engine(TEngine::Build(settings)),
        Requests(MakeRef<TStreamBuffer>(4096)),
        Replies(MakeRef<TStreamBuffer>(4096)),
        Executor(MakeRef<TProtocolExecutor>(
            Engine, MakeRef<TBinStreamReader>(MakeRef<TStreamBufferInputStream>(Requests)),
            MakeRef<TBinStreamWriter>(MakeRef<TStreamBufferOutputStream>(Replies)))) {}

  void Send(const std::string& request) {
    Requests->Write(request.data(), static_cast<int32_t>(request.size()));
  }
  std::string Reply() {
    std::string bytes(static_cast<size_t>(Replies->Available()), '\0');
    if (!bytes.empty()) Replies->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  // One request read whole by one Step; its reply.
  std::string Exchange(const std::string& request) {
    Send(request);
    EXPECT_TRUE(Executor->Step());
    EXPECT_EQ(Requests->Available(), 0) << "request not read to its end";
    return Reply();
  }
  // The IDs a new transaction sees, fetched through a view.
  std::set<int32_t> Ids() {
    std::string reply = Exchange(Begin());
    const int32_t tx = IntAt(reply, 4);
    reply = Exchange(OpenNotes(tx));
    const int32_t view = IntAt(reply, 4);
    Exchange(Ints({10, view, 2}));  // before the first record
    Exchange(Ints({16, view, 1}));  // on it, or after the last of none
    reply = Exchange(Ints({17, view, 1 << 30}));
    std::set<int32_t> ids;
    size_t at = 0;
    while (IntAt(reply, at) == 0) {
      ids.insert(IntAt(reply, at + 4));
      at += 4 + kNoteSize;
    }
    EXPECT_EQ(at + 4, reply.size());
    EXPECT_EQ(IntAt(reply, at) & 4, 4);  // after the last record
    EXPECT_EQ(Exchange(CloseView(view)), kOk);
    EXPECT_EQ(Exchange(Commit(tx)), kOk);
    return ids;
  }

  Ref<TEngine> Engine;
  Ref<TStreamBuffer> Requests;
  Ref<TStreamBuffer> Replies;
  Ref<TProtocolExecutor> Executor;
};

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogFile(Dir.File("KORLIB.OUT")); }
  void TearDown() override {
    OsDisarmFileFault();
    EXPECT_EQ(TZObject::LiveObjectCount(), 0);
  }
  std::string Log() const { return test::ReadWholeFile(Dir.File("KORLIB.OUT")); }
  int32_t LogCount(const std::string& text) const {
    const std::string log = Log();
    int32_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  test::TTempDir Dir;  // the log's, which a full disk must not silence
};

TEST_F(FullDiskTest, RefusedChangesSetTheFailureBitAndTheSessionGoesOn) {
  test::TTempDir data;
  test::TCurrentDirScope inside(data.Path());
  const TEngineSettings settings = test::SmallDatabaseIn(data.Path(), kStructure, kCounters);
  const std::string table = data.File("NOTES.TBL");
  auto session = std::make_unique<TSession>(settings);
  EXPECT_EQ(session->Exchange(Begin()), kOk + Int(1));
  EXPECT_EQ(session->Exchange(OpenNotes(1)), kOk + Int(1));
  EXPECT_EQ(session->Exchange(Insert(1, 1)), Int(0));
  {
    test::TFileFaultScope broken(test::FailingOn(table, kFaultWrite, EIO));
    EXPECT_EQ(session->Exchange(Insert(1, 2)), Int(kFailed));
    // A batch stops at its first refusal; the rest of it is read and dropped.
    EXPECT_EQ(session->Exchange(Ints({28, 1, 3}) + Note(3) + Note(4) + Note(5)), Int(kFailed));
    EXPECT_EQ(session->Exchange(Ints({15, 1}) + Note(1, "changed")), Int(kFailed));
    EXPECT_EQ(session->Exchange(Ints({13, 1})), Int(kFailed));
  }
  {
    // A counter value has no failure reply: the refusal passes out of Step,
    // the counter and the session stay as they were.
    test::TFileFaultScope broken(test::FailingOn(settings.AutoincFileName, kFaultWrite, EIO));
    session->Send(Ints({25, 1}));
    EXPECT_THROW(session->Executor->Step(), EFileWriteError);
    EXPECT_FALSE(session->Executor->Stopped());
    EXPECT_EQ(session->Reply(), "");
  }
  EXPECT_EQ(session->Exchange(Ints({25, 1})), kOk + Int64(10));
  EXPECT_EQ(session->Exchange(Insert(1, 2)), Int(0));
  EXPECT_EQ(session->Exchange(CloseView(1)), kOk);
  EXPECT_EQ(session->Exchange(Commit(1)), kOk);

  // A commit cut short by the disk: refused, its transaction keeps its
  // handle, and the engine refuses every change until it restarts.
  EXPECT_EQ(session->Exchange(Begin()), kOk + Int(1));
  EXPECT_EQ(session->Exchange(OpenNotes(1)), kOk + Int(1));
  EXPECT_EQ(session->Exchange(Insert(1, 20)), Int(0));
  EXPECT_EQ(session->Exchange(Insert(1, 21)), Int(0));
  EXPECT_EQ(session->Exchange(CloseView(1)), kOk);
  {
    test::TFileFaultScope broken(test::FailingOn(table, kFaultWrite, EIO, 1));
    session->Send(Commit(1));
    EXPECT_THROW(session->Executor->Step(), EFileWriteError);
  }
  EXPECT_FALSE(session->Executor->Stopped());
  EXPECT_EQ(session->Executor->LiveTransactionCount(), 1);
  EXPECT_EQ(LogCount("KOR writes halted: a commit"), 1) << Log();
  EXPECT_EQ(session->Exchange(Begin()), kOk + Int(2));
  EXPECT_EQ(session->Exchange(OpenNotes(2)), kOk + Int(1));
  EXPECT_EQ(session->Exchange(Insert(1, 30)), Int(1 + kFailed));  // no position
  EXPECT_EQ(session->Exchange(CloseView(1)), kOk);
  EXPECT_EQ(session->Exchange(Commit(2)), kOk);  // it changed nothing
  session->Send(Commit(1));
  EXPECT_THROW(session->Executor->Step(), EWritesHaltedError);
  EXPECT_EQ(session->Exchange(Rollback(1)), kOk);
  EXPECT_EQ(session->Ids(), (std::set<int32_t>{1, 2}));
  session.reset();

  TSession next(settings);
  EXPECT_EQ(next.Ids(), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(next.Exchange(Begin()), kOk + Int(1));
  EXPECT_EQ(next.Exchange(OpenNotes(1)), kOk + Int(1));
  EXPECT_EQ(next.Exchange(Insert(1, 20)), Int(0));
}

// On a real disk of 2 MB: inserts until the disk is full, each one after
// that refused with the session going on; a commit of what was inserted
// still succeeds (it rewrites in place); every committed record is there,
// now and after a restart; the log tells of the full disk once; and once a
// filler file is deleted, inserts succeed again.
TEST_F(FullDiskTest, OnAFullDiskInsertsAreRefusedAndEveryCommittedRecordSurvives) {
  test::TSmallDisk disk(2 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Failure();
  test::TCurrentDirScope inside(disk.Path());
  const TEngineSettings settings = test::SmallDatabaseIn(disk.Path(), kStructure, kCounters);
  test::WriteWholeFile(disk.File("FILLER"), std::string(256 * 1024, 'f'));

  auto session = std::make_unique<TSession>(settings);
  std::set<int32_t> committed;
  std::set<int32_t> pending;
  EXPECT_EQ(session->Exchange(Begin()), kOk + Int(1));
  EXPECT_EQ(session->Exchange(OpenNotes(1)), kOk + Int(1));
  int32_t id = 0;
  for (;;) {
    ASSERT_LT(id, 100000) << "the disk never filled";
    const int32_t status = IntAt(session->Exchange(Insert(1, ++id)), 0);
    if ((status & kFailed) != 0) break;
    pending.insert(id);
    if (pending.size() < 50) continue;
    EXPECT_EQ(session->Exchange(CloseView(1)), kOk);
    ASSERT_EQ(session->Exchange(Commit(1)), kOk);
    committed.merge(pending);
    EXPECT_EQ(session->Exchange(Begin()), kOk + Int(1));
    EXPECT_EQ(session->Exchange(OpenNotes(1)), kOk + Int(1));
  }
  EXPECT_GT(committed.size(), 100u);
  for (int32_t i = 1; i <= 1000; ++i) {
    EXPECT_EQ(IntAt(session->Exchange(Insert(1, id + i)), 0) & kFailed, kFailed);
  }
  EXPECT_EQ(session->Exchange(Ints({25, 1})), kOk + Int64(10));
  EXPECT_EQ(session->Exchange(CloseView(1)), kOk);
  EXPECT_EQ(session->Exchange(Commit(1)), kOk);
  committed.merge(pending);
  EXPECT_EQ(session->Ids(), committed);
  const std::string full = std::string("failed: ") + std::strerror(ENOSPC);
  EXPECT_GE(LogCount(full), 1) << Log();
  EXPECT_LE(LogCount(full), 2) << Log();  // the table file and perhaps the index file
  EXPECT_EQ(LogCount("KOR writes halted"), 0) << Log();  // a full disk only refuses

  ASSERT_TRUE(OsDeleteFile(disk.File("FILLER")));
  EXPECT_EQ(session->Exchange(Begin()), kOk + Int(1));
  EXPECT_EQ(session->Exchange(OpenNotes(1)), kOk + Int(1));
  for (int32_t i = 1; i <= 100; ++i) {
    ASSERT_EQ(session->Exchange(Insert(1, id + i)), Int(0));
    committed.insert(id + i);
  }
  EXPECT_EQ(session->Exchange(CloseView(1)), kOk);
  EXPECT_EQ(session->Exchange(Commit(1)), kOk);
  EXPECT_EQ(LogCount("growth succeeded again"), LogCount(full)) << Log();
  session.reset();

  TSession next(settings);
  EXPECT_EQ(next.Ids(), committed);
}

}  // namespace
}  // namespace kor
