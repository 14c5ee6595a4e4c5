/*
 * Tests the loopback socket layer: reads and writes through a connection's streams, time-outs,
 * Close called from another thread while a read, write or accept is blocked, descriptor release,
 * bind errors, the semaphore, and fatal misuse. Most tests build a TConnection (server, connecting
 * peer, accepted local end) and use the input and output streams each socket hands out. Blocking
 * calls run under std::async. The main thread first checks, with a short wait, that the call is
 * still blocked. It then acts and waits at most kWakeBound for the call to finish.
 */
#include "engine/server/socket.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/socket.h"

#include "engine/base/exceptions.h"
#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/ref.h"

#include "engine/streams/bin_stream.h"

#include "tests/support/temp_dir.h"

namespace kor {
namespace {

using namespace std::chrono_literals;

// Every server in these tests binds this address only, so no test opens a port to other hosts.
constexpr const char* kLoopback = "127.0.0.1";
// How long a test waits for a wake-up before it calls it lost. Generous: it
// only keeps a broken build from hanging, it measures nothing.
constexpr auto kWakeBound = 20s;

// Runs `body` in a death-test child whose log goes to a file in a fresh temporary directory, and
// requires the child to exit with kFatalExitCode. The empty pattern accepts any stderr. The log is
// read in the parent after the child has exited.
std::string FatalLogOf(const std::function<void()>& body) {
  test::TTempDir dir;
  std::string log = dir.File("KORLIB.OUT");
  EXPECT_EXIT(
      {
        SetLogFile(log);
        body();
      },
      ::testing::ExitedWithCode(kFatalExitCode), "");
  return test::ReadWholeFile(log);
}

// A listening server on the loopback address, an accepted connection
// (Local) and the other end (Peer), both as TSocket.
struct TConnection {
  // The three members initialise in declaration order. The server, on port 0 so the system picks a
  // free port, exists before Connect asks for its Port. The peer has connected before Accept runs,
  // so Accept finds a waiting connection and does not block.
  Ref<TSocketServer> Server = MakeRef<TSocketServer>(0, kLoopback);
  Ref<TSocket> Peer = Connect(Server->Port());
  Ref<TSocket> Local = Server->Accept();

  // A failed connect is recorded as a test failure with the errno text, but the handle is still
  // wrapped and returned.
  static Ref<TSocket> Connect(int32_t port) {
    TOsSocket handle = OsConnectSocket(kLoopback, port);
    EXPECT_NE(handle, kNoOsSocket) << strerror(errno);
    return MakeRef<TSocket>(handle);
  }
};

// One Write call with the whole string. The int32_t cast holds because the largest string written
// here is 8 MiB.
void WriteAll(TSocket& socket, const std::string& bytes) {
  socket.GetOutputStream()->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Counts entries of /proc/self/fd. That includes "." and ".." and the descriptor opendir itself
// holds, an offset that cancels when two counts are compared. Returns -1 without /proc, which the
// caller's ASSERT_GT turns into a failure.
int32_t OpenDescriptorCount() {
  int32_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(SocketTest, PeerThatSendsThreeBytesAndClosesGivesThemThenEof) {
  TConnection c;
  WriteAll(*c.Peer, "abc");
  // Dropping the peer's last reference closes its end, so the local side gets the three bytes and
  // then the end of data.
  c.Peer.ReleaseLast();
  auto input = c.Local->GetInputStream();
  char buffer[10];
  // A read returns what has arrived, here 3 bytes, not the 10 the buffer could take.
  ASSERT_EQ(input->Read(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // After the peer's close a read raises EInputStreamEof instead of returning 0.
  EXPECT_THROW(input->Read(buffer, sizeof buffer), EInputStreamEof);
}

TEST(SocketTest, TimeoutAndASilentPeerFailTheRead) {
  TConnection c;
  c.Local->SetTimeout(1);
  EXPECT_EQ(c.Local->Timeout(), 1);
  auto input = c.Local->GetInputStream();
  char buffer[10];
  auto started = std::chrono::steady_clock::now();
  try {
    input->Read(buffer, sizeof buffer);
    ADD_FAILURE() << "the read returned";
  } catch (const EInputStreamEof&) {
    ADD_FAILURE() << "a time-out is not the end of the data";
  } catch (const EInputStreamError& e) {
    // A time-out is reported as a stream error carrying ETIMEDOUT, kept apart from the end of data
    // by the catch above.
    EXPECT_EQ(e.LastError(), static_cast<uint32_t>(ETIMEDOUT));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWakeBound);
  // The connection is still usable after a time-out.
  WriteAll(*c.Peer, "x");
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 1);
}

TEST(SocketTest, TimeoutDoesNotDelayBytesAlreadyThere) {
  TConnection c;
  // A long time-out must not delay bytes already queued; ReadFully loops until all 5 are in.
  c.Local->SetTimeout(30);
  WriteAll(*c.Peer, "hello");
  char buffer[5];
  ReadFully(*c.Local->GetInputStream(), buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST(SocketTest, NoTimeoutBlocksUntilDataArrives) {
  // Both values must mean "no limit" and not an immediate limit.
  for (int32_t timeout : {0, -1}) {
    SCOPED_TRACE(timeout);
    TConnection c;
    c.Local->SetTimeout(timeout);
    auto input = c.Local->GetInputStream();
    auto reader = std::async(std::launch::async, [&] {
      char buffer[4];
      ReadFully(*input, buffer, 4);
      return std::string(buffer, 4);
    });
    // A time-out of 0 or -1 taken as a time limit would fail the read at once.
    EXPECT_EQ(reader.wait_for(300ms), std::future_status::timeout);
    WriteAll(*c.Peer, "data");
    ASSERT_EQ(reader.wait_for(kWakeBound), std::future_status::ready);
    EXPECT_EQ(reader.get(), "data");
  }
}

TEST(SocketTest, BytesTravelBothWaysThroughTheBinaryReaderAndWriter) {
  TConnection c;
  // Local writes and Peer reads; Flush pushes out whatever the writer holds before the peer reads.
  auto writer = MakeRef<TBinStreamWriter>(c.Local->GetOutputStream());
  writer->WriteIdent("KOR");
  writer->WriteString("V 0.3");
  writer->Flush();
  auto reader = MakeRef<TBinStreamReader>(c.Peer->GetInputStream());
  EXPECT_EQ(reader->ReadIdent(), "KOR");
  EXPECT_EQ(reader->ReadString(), "V 0.3");

  auto back = MakeRef<TBinStreamWriter>(c.Peer->GetOutputStream());
  back->WriteInteger(-5);
  auto local = MakeRef<TBinStreamReader>(c.Local->GetInputStream());
  EXPECT_EQ(local->ReadInteger(), -5);
}

TEST(SocketTest, CloseTwiceIsHarmlessAndLaterReadsAndWritesFail) {
  TConnection c;
  EXPECT_FALSE(c.Local->IsClosed());
  c.Local->Close();
  c.Local->Close();
  EXPECT_TRUE(c.Local->IsClosed());
  // Zeroed because the same buffer is also written out below.
  char buffer[4] = {};
  try {
    c.Local->GetInputStream()->Read(buffer, 4);
    ADD_FAILURE() << "read on a closed socket";
  } catch (const EInputStreamEof&) {
    ADD_FAILURE() << "closing on this side is not the peer's end of data";
  } catch (const EInputStreamError&) {
  }
  // A write on the closed local socket fails as a stream error too.
  EXPECT_THROW(c.Local->GetOutputStream()->Write(buffer, 4), EOutputStreamError);
  // The peer sees the orderly end.
  EXPECT_THROW(c.Peer->GetInputStream()->Read(buffer, 4), EInputStreamEof);
}

TEST(SocketTest, CloseFromAnotherThreadFailsAPendingRead) {
  // 0: blocked in the receive; 30: blocked in the wait for readability.
  for (int32_t timeout : {0, 30}) {
    SCOPED_TRACE(timeout);
    TConnection c;
    c.Local->SetTimeout(timeout);
    auto input = c.Local->GetInputStream();
    auto reader = std::async(std::launch::async, [&] {
      char buffer[4];
      try {
        input->Read(buffer, sizeof buffer);
      } catch (const EInputStreamEof&) {
        return std::string("eof");
      } catch (const EInputStreamError&) {
        return std::string("error");
      }
      return std::string("returned");
    });
    std::this_thread::sleep_for(100ms);  // most likely blocked by now; either way it must fail
    c.Local->Close();
    if (reader.wait_for(kWakeBound) != std::future_status::ready) {
      c.Peer.ReleaseLast();  // unblocks the reader so that the test can end
      FAIL() << "Close did not wake the read";
    }
    EXPECT_EQ(reader.get(), "error");
  }
}

TEST(SocketTest, CloseFromAnotherThreadFailsAPendingWrite) {
  TConnection c;
  auto output = c.Local->GetOutputStream();
  // Far more than the two socket buffers hold: the silent peer reads nothing.
  std::vector<char> block(64 << 20, 'w');
  auto writer = std::async(std::launch::async, [&] {
    try {
      output->Write(block.data(), static_cast<int32_t>(block.size()));
    } catch (const EOutputStreamError&) {
      return true;
    }
    return false;
  });
  // The writer must still be blocked on full buffers after 200 ms, so the Close below interrupts a
  // write in progress.
  EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout);
  c.Local->Close();
  if (writer.wait_for(kWakeBound) != std::future_status::ready) {
    c.Peer.ReleaseLast();
    FAIL() << "Close did not wake the write";
  }
  EXPECT_TRUE(writer.get());
}

TEST(SocketTest, WritingToAPeerThatIsGoneFailsWithoutSigpipe) {
  TConnection c;
  c.Peer.ReleaseLast();
  auto output = c.Local->GetOutputStream();
  char block[1024] = {};
  // The first writes may still be accepted locally; the peer's reset makes a
  // later one fail. A SIGPIPE would end this test process.
  bool failed = false;
  uint32_t error = 0;
  // At most 2000 tries, 1 ms apart, about two seconds plus the write time, for the reset to reach
  // this side.
  for (int i = 0; i < 2000 && !failed; ++i) {
    try {
      output->Write(block, sizeof block);
    } catch (const EOutputStreamError& e) {
      failed = true;
      error = e.LastError();
    }
    if (!failed) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(failed);
  // Either error code is accepted.
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
  // And again: a failed connection keeps failing, still without a signal.
  EXPECT_THROW(output->Write(block, sizeof block), EOutputStreamError);
}

TEST(SocketTest, LargeWriteToASlowReaderArrivesWhole) {
  TConnection c;
  // 8 << 20 bytes. The pattern (i * 7 + i / 4096) & 0xFF shifts every 4096 bytes, so a lost or
  // repeated block shows. Example: i = 4097 gives (28679 + 1) & 0xFF = 8.
  constexpr int32_t kSize = 8 << 20;
  std::string sent(kSize, '\0');
  for (int32_t i = 0; i < kSize; ++i) sent[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  auto writer = std::async(std::launch::async, [&] { WriteAll(*c.Local, sent); });
  // The reader starts late and takes small bites, so the sender meets full
  // buffers again and again.
  std::this_thread::sleep_for(100ms);
  std::string received;
  received.reserve(kSize);
  auto input = c.Peer->GetInputStream();
  char buffer[1000];
  // The writer sends exactly kSize bytes, so the loop stops on the last one and never waits on a
  // read with nothing left to come.
  while (received.size() < sent.size()) {
    int32_t n = input->Read(buffer, sizeof buffer);
    received.append(buffer, static_cast<size_t>(n));
  }
  // get() rethrows any exception the writing thread raised.
  writer.get();
  EXPECT_TRUE(received == sent);
}

TEST(SocketTest, AcceptAfterCloseFails) {
  // Close twice and Accept twice: every Accept after the close raises ESocketError.
  auto server = MakeRef<TSocketServer>(0, kLoopback);
  server->Close();
  server->Close();
  EXPECT_THROW(server->Accept(), ESocketError);
  EXPECT_THROW(server->Accept(), ESocketError);
  server.ReleaseLast();
}

TEST(SocketTest, AcceptWithALimitReturnsNothingWhenNoConnectionCame) {
  auto server = MakeRef<TSocketServer>(0, kLoopback);
  auto started = std::chrono::steady_clock::now();
  // A 50 ms limit returns a null reference after at least 50 ms. A limit of 0 only polls.
  EXPECT_FALSE(server->Accept(50));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_FALSE(server->Accept(0));
  // A connection that is waiting is taken within the limit.
  Ref<TSocket> remote = TConnection::Connect(server->Port());
  // kWakeBound / 1ms is 20000 ms, far longer than a waiting connection needs.
  Ref<TSocket> local = server->Accept(static_cast<int32_t>(kWakeBound / 1ms));
  EXPECT_TRUE(local);
  local.ReleaseLast();
  remote.ReleaseLast();
  // A close wakes a limited wait as it wakes an unlimited one.
  auto accepter = std::async(std::launch::async, [&] {
    try {
      server->Accept(static_cast<int32_t>(kWakeBound / 1ms));
    } catch (const ESocketError&) {
      return true;
    }
    return false;
  });
  std::this_thread::sleep_for(100ms);
  server->Close();
  ASSERT_EQ(accepter.wait_for(kWakeBound), std::future_status::ready);
  EXPECT_TRUE(accepter.get());
  // Even a polling accept raises once the server is closed.
  EXPECT_THROW(server->Accept(0), ESocketError);
  server.ReleaseLast();
}

TEST(SocketTest, CloseFailsAPendingAcceptAndALaterCloseProceeds) {
  auto server = MakeRef<TSocketServer>(0, kLoopback);
  int32_t port = server->Port();
  auto accepter = std::async(std::launch::async, [&] {
    try {
      server->Accept();
    } catch (const ESocketError&) {
      return true;
    }
    return false;
  });
  std::this_thread::sleep_for(100ms);  // most likely waiting by now; either way it must fail
  server->Close();
  if (accepter.wait_for(kWakeBound) != std::future_status::ready) {
    // The temporary socket is dropped at once. The accept has still been handed its connection, so
    // accepter.wait() below returns.
    TConnection::Connect(port);  // hands the accept a connection so that the test can end
    accepter.wait();
    FAIL() << "Close did not wake the accept";
  }
  EXPECT_TRUE(accepter.get());
  // The interrupted Accept has returned: a second Close and a new server
  // proceed.
  server->Close();
  EXPECT_THROW(server->Accept(), ESocketError);
  server.ReleaseLast();
  // A new server on port 0 is created and dropped after the interrupted Accept, with no error
  // expected.
  auto next = MakeRef<TSocketServer>(0, kLoopback);
  next.ReleaseLast();
}

TEST(SocketTest, ServerAcceptsConnectionsOneAfterAnother) {
  auto server = MakeRef<TSocketServer>(0, kLoopback);
  // Twenty rounds on one server. Round i sends the single byte 'a' + i and checks it arrives on
  // the accepted socket.
  for (int i = 0; i < 20; ++i) {
    auto peer = TConnection::Connect(server->Port());
    auto local = server->Accept();
    WriteAll(*peer, std::string(1, static_cast<char>('a' + i)));
    char byte = 0;
    ReadFully(*local->GetInputStream(), &byte, 1);
    EXPECT_EQ(byte, 'a' + i);
  }
  server.ReleaseLast();
}

TEST(SocketTest, DescriptorsAreGivenBackWhenTheObjectsGo) {
  int32_t before = OpenDescriptorCount();
  // Fails when /proc/self/fd could not be read (-1).
  ASSERT_GT(before, 0);
  {
    TConnection c;
    c.Local->Close();
    c.Server->Close();
    EXPECT_EQ(OpenDescriptorCount(), before + 2);  // the two ends of the connection
  }
  // Destroying the three objects brings the count back exactly to where it started.
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(SocketTest, BindsTheLoopbackAddressOnly) {
  auto server = MakeRef<TSocketServer>(0, kLoopback);
  EXPECT_EQ(server->Address(), "127.0.0.1");
  EXPECT_GT(server->Port(), 0);
  server.ReleaseLast();
}

TEST(SocketTest, PortInUseRaisesSocketError) {
  auto server = MakeRef<TSocketServer>(0, kLoopback);
  int32_t port = server->Port();
  // Only the low 16 bits of the port count: port + 65536 is the same port.
  for (int32_t taken : {port, port + 65536}) {
    SCOPED_TRACE(taken);
    try {
      MakeRef<TSocketServer>(taken, kLoopback);
      ADD_FAILURE() << "bound a port in use";
    } catch (const ESocketError& e) {
      // The message names the port as the server reports it. For taken = port + 65536 it still
      // shows `port`, not the value passed.
      EXPECT_EQ(e.LastError(), static_cast<uint32_t>(EADDRINUSE));
      EXPECT_EQ(e.Detail(), std::string("cannot listen on ") + kLoopback + ":" +
                                std::to_string(port) + ": address already in use");
    }
  }
  server.ReleaseLast();
}

TEST(SocketTest, AddressThatIsNotDottedIpv4RaisesSocketError) {
  // A host name, an octet above 255 and a trailing blank are each refused with EINVAL before any
  // bind.
  for (const char* address : {"localhost", "256.1.1.1", "127.0.0.1 "}) {
    SCOPED_TRACE(address);
    try {
      MakeRef<TSocketServer>(0, address);
      ADD_FAILURE() << "bound " << address;
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.LastError(), static_cast<uint32_t>(EINVAL));
      EXPECT_EQ(e.Detail(),
                std::string("cannot listen on ") + address + ":0: not a dotted IPv4 address");
    }
  }
}

// Release on a new semaphore returns false, and Acquire then returns without blocking. So Release
// reports whether it raised the count, and the count never goes above one.
TEST(SocketTest, SemaphoreCountsToOne) {
  TOsSemaphore semaphore;
  EXPECT_FALSE(semaphore.Release());
  semaphore.Acquire();
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release());
}

// A read of zero bytes ends the process. The log shows the "  ErrB" line and names socket.cpp.
TEST(SocketDeathTest, ReadOfZeroBytesIsFatal) {
  std::string log = FatalLogOf([] {
    TConnection c;
    char byte;
    c.Local->GetInputStream()->Read(&byte, 0);
  });
  EXPECT_NE(log.find("  ErrB\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("socket.cpp"), std::string::npos) << log;
}

TEST(SocketDeathTest, WriteOfZeroBytesIsFatal) {
  std::string log = FatalLogOf([] {
    TConnection c;
    char byte = 0;
    c.Local->GetOutputStream()->Write(&byte, 0);
  });
  EXPECT_NE(log.find("  ErrB\r\n"), std::string::npos) << log;
}

// Dropping the socket's reference while one of its streams is still held ends the process.
TEST(SocketDeathTest, DestroyingASocketWhoseStreamIsStillHeldIsFatal) {
  std::string log = FatalLogOf([] {
    TConnection c;
    auto input = c.Local->GetInputStream();
    c.Local.Reset();
  });
  EXPECT_NE(log.find("  ErrB\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace kor
