// korserver as a process: started on a database directory, serving over
// 127.0.0.1, stopped by a signal; and each way it refuses to start.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/ref.h"

#include "engine/server/socket.h"

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_client.h"

namespace kor {
namespace {

// A database with relative file names, as an installed one has: the program
// changes to its directory first.
void WriteDatabase(const test::TTempDir& dir, int32_t port) {
  test::WriteWholeFile(dir.File("COUNTERS.ZSR"), "TIME $1\r\n");
  test::WriteWholeFile(dir.File("STRUCT.ZSR"),
                       "COMPFUNC BYNUMBER INTEGERCOMPFUNC\n"
                       "TABLE ITEMS FILENAME 'ITEMS.TBL'\n"
                       "  RECORDTYPE FIELD ID INTEGER 8 FIELD NAME STRING 20 END\n"
                       "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END\n"
                       "ENDTABLE\nEND\n");
  test::WriteWholeFile(dir.File("CONFIG.ZSR"),
                       "TIMEAUTOINCID TIME\nINDEXFILENAME 'INDEX.TMP'\nINDEXFILECLUSTERSHL 12\n"
                       "INDEXFILEMINBUFFER 16\nSTRUCTFILENAME 'STRUCT.ZSR'\nINETPORT " +
                           std::to_string(port) +
                           "\nAUTOINCFILENAME 'COUNTERS.ZSR'\nINPUTTIMEOUT 0\n");
}

// korserver started with `args`.
class TServerProcess : public test::TServerProcess {
 public:
  explicit TServerProcess(const std::vector<std::string>& args)
      : test::TServerProcess(KORSERVER_PATH, args) {}
};

TEST(KorserverTest, ServesUntilASignalThenShutsDownInOrder) {
  struct TCase {
    std::vector<std::string> Options;
    std::string Address;
    int Signal;
    const char* SignalName;
  };
  const TCase cases[] = {
      {{"--bind=127.0.0.1"}, "127.0.0.1", SIGTERM, "SIGTERM"},
      {{}, "0.0.0.0", SIGINT, "SIGINT"},  // every interface by default
      // A closed terminal stops it in order too, tables closed cleanly.
      {{"--bind=127.0.0.1"}, "127.0.0.1", SIGHUP, "SIGHUP"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SignalName);
    test::TTempDir dir;
    int32_t port = test::FreeConfigurablePort();
    ASSERT_GT(port, 0);
    WriteDatabase(dir, port);
    std::vector<std::string> args = c.Options;
    args.push_back(dir.Path());
    TServerProcess server(args);
    EXPECT_EQ(server.ReadLine(),
              "korserver: listening on " + c.Address + ":" + std::to_string(port));

    {
      // One client in a session with a live transaction, one idle.
      test::TWireClient busy(port);
      test::TWireClient idle(port);
      ASSERT_TRUE(busy.ReadGreeting());
      ASSERT_TRUE(idle.ReadGreeting());
      busy.Request(3);  // begin transaction
      EXPECT_EQ(busy.In().ReadInteger(), 0);
      EXPECT_EQ(busy.In().ReadInteger(), 1);

      server.Signal(c.Signal);
      EXPECT_TRUE(busy.ServerClosed());
      EXPECT_TRUE(idle.ServerClosed());
    }
    EXPECT_EQ(server.ReadLine(), "korserver: stopped");
    EXPECT_EQ(server.Wait(), 0);
    std::string log = test::ReadWholeFile(dir.File("KORLIB.OUT"));
    for (std::string line : {"KORSERVER UP listening on " + c.Address + ":" + std::to_string(port),
                             std::string("KORSERVER stopping on ") + c.SignalName,
                             std::string("KORSERVER DOWN success")}) {
      EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
    }
    // The index file is temporary: gone with the engine.
    EXPECT_FALSE(access(dir.File("INDEX.TMP").c_str(), F_OK) == 0);
  }
}

TEST(KorserverTest, RefusesToStartAndSaysWhy) {
  test::TTempDir dir;
  int32_t port = test::FreeConfigurablePort();
  ASSERT_GT(port, 0);
  test::TTempDir empty;
  WriteDatabase(dir, port);
  // A table file whose size is no whole number of the declared blocks (49
  // bytes) was written with another record layout.
  test::TTempDir changed;
  WriteDatabase(changed, port);
  test::WriteWholeFile(changed.File("ITEMS.TBL"), std::string(17 * 49 + 3, '\0'));
  auto taken = MakeRef<TSocketServer>(port, "");
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Output;  // the start of the program's message
    std::string LogDir;  // the directory whose log tells why; empty: no log
    std::string Reason;  // what the output and the log say went wrong
  };
  const TCase cases[] = {
      {{}, 2, "usage: korserver", "", ""},
      {{"--bind=", dir.Path()}, 2, "usage: korserver", "", ""},
      {{"--port=1", dir.Path()}, 2, "korserver: --port needs a number from 1024 to 16383", "", ""},
      {{"--port=16384", dir.Path()}, 2, "korserver: --port needs a number from 1024", "", ""},
      {{"--port=7000x", dir.Path()}, 2, "korserver: --port needs a number from 1024", "", ""},
      {{"--port=", dir.Path()}, 2, "korserver: --port needs a number from 1024", "", ""},
      {{"--verbose", dir.Path()}, 2, "usage: korserver [--bind=ADDRESS] [--port=N] DIR", "", ""},
      {{dir.Path(), dir.Path()}, 2, "usage: korserver", "", ""},
      {{dir.File("missing")}, 2, "korserver: cannot enter", "", ""},
      {{empty.Path()}, 1, "korserver: cannot start: ", empty.Path(), "EFileOpenError"},
      {{changed.Path()},
       1,
       "korserver: cannot start: ",
       changed.Path(),
       "EUnsafeStartError  LastError: 0: table ITEMS: ITEMS.TBL holds 836 bytes, not a whole "
       "number of its blocks"},
      // A port, or an address, that cannot be had is told in words.
      {{dir.Path()},
       1,
       "korserver: ",
       dir.Path(),
       "cannot listen on 0.0.0.0:" + std::to_string(port) + ": address already in use"},
      {{"--bind=10.1.2.3.4", dir.Path()},
       1,
       "korserver: ",
       dir.Path(),
       "cannot listen on 10.1.2.3.4:" + std::to_string(port) + ": not a dotted IPv4 address"},
      {{"--bind=192.0.2.1", dir.Path()},  // a documentation address, never ours
       1,
       "korserver: ",
       dir.Path(),
       "cannot listen on 192.0.2.1:" + std::to_string(port) + ": cannot assign requested address"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output + c.Reason + " " + (c.Args.empty() ? "" : c.Args[0]));
    TServerProcess server(c.Args);
    std::string output = server.ReadLine();
    EXPECT_EQ(output.substr(0, c.Output.size() + c.Reason.size()), c.Output + c.Reason) << output;
    EXPECT_EQ(server.Wait(), c.ExitCode);
    if (!c.LogDir.empty()) {
      std::string log = test::ReadWholeFile(c.LogDir + "/KORLIB.OUT");
      EXPECT_NE(log.find("KORSERVER UP failed: " + c.Reason), std::string::npos) << log;
    }
  }
  taken.ReleaseLast();
}

TEST(KorserverTest, HelpAndVersionPrintAndExitWithZero) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"--bind=", "--help"}, {"x", "--help"}}) {
    SCOPED_TRACE(args.back());
    TServerProcess help(args);
    EXPECT_EQ(help.ReadLine(), "usage: korserver [--bind=ADDRESS] [--port=N] DIR");
    // At the end of the output every read gives an empty line at once.
    std::string text;
    for (int line = 0; line < 40; ++line) text += help.ReadLine() + "\n";
    for (const char* part : {"--bind=ADDRESS", "--port=N", "1024 to 16383", "SIGHUP", "KORLIB.OUT",
                             "--version", "Exit codes"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(help.Wait(), 0);
  }
  TServerProcess version({"--version"});
  EXPECT_EQ(version.ReadLine(), std::string("korserver ") + KOR_VERSION + " (protocol V 0.3)");
  EXPECT_EQ(version.Wait(), 0);
}

TEST(KorserverTest, PortOptionOverridesInetport) {
  test::TTempDir dir;
  int32_t configured = test::FreeConfigurablePort();
  ASSERT_GT(configured, 0);
  // INETPORT is taken: a server that used it would not start.
  auto taken = MakeRef<TSocketServer>(configured, "");
  WriteDatabase(dir, configured);
  int32_t port = test::FreeConfigurablePort();
  ASSERT_GT(port, 0);
  TServerProcess server({"--port=" + std::to_string(port), "--bind=127.0.0.1", dir.Path()});
  EXPECT_EQ(server.ReadLine(), "korserver: listening on 127.0.0.1:" + std::to_string(port));
  {
    test::TWireClient client(port);
    EXPECT_TRUE(client.ReadGreeting());
  }
  EXPECT_EQ(server.Stop(), 0);
  taken.ReleaseLast();
}

TEST(KorserverTest, ADatabaseInUseIsRefusedWithoutAWordInItsLog) {
  test::TTempDir dir;
  int32_t port = test::FreeConfigurablePort();
  ASSERT_GT(port, 0);
  WriteDatabase(dir, port);
  TServerProcess running({"--bind=127.0.0.1", dir.Path()});
  ASSERT_EQ(running.ReadLine(), "korserver: listening on 127.0.0.1:" + std::to_string(port));
  const std::string logBefore = test::ReadWholeFile(dir.File("KORLIB.OUT"));

  TServerProcess second({"--bind=127.0.0.1", dir.Path()});
  EXPECT_EQ(second.ReadLine(), "korserver: the database in " +
                                   std::filesystem::canonical(dir.Path()).string() +
                                   " is in use by another process");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(test::ReadWholeFile(dir.File("KORLIB.OUT")), logBefore);

  // The running server is untouched by the attempt.
  {
    test::TWireClient client(port);
    EXPECT_TRUE(client.ReadGreeting());
  }
  EXPECT_EQ(running.Stop(), 0);
}

// The unit file's settings ("Key=value" lines).
std::vector<std::string> UnitSettings(const std::string& key) {
  std::vector<std::string> values;
  std::istringstream unit(test::ReadWholeFile(KORSERVER_UNIT));
  for (std::string line; std::getline(unit, line);) {
    if (line.substr(0, key.size() + 1) == key + "=") values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

TEST(KorserverTest, UnitFileRunsItAsItsOwnUserOnLoopbackAndRestartsItOnFailure) {
  EXPECT_EQ(UnitSettings("User"), std::vector<std::string>{"kor"});
  EXPECT_EQ(UnitSettings("Restart"), std::vector<std::string>{"on-failure"});
  EXPECT_EQ(UnitSettings("KillSignal"), std::vector<std::string>{"SIGTERM"});
  const std::vector<std::string> exec = UnitSettings("ExecStart");
  ASSERT_EQ(exec.size(), 1u);
  // The program takes the unit's options: run with them on a database of
  // the test's own, it listens on loopback and stops in order on the
  // unit's stop signal.
  std::istringstream words(exec.front());
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], "--bind=127.0.0.1");
  test::TTempDir dir;
  int32_t port = test::FreeConfigurablePort();
  ASSERT_GT(port, 0);
  WriteDatabase(dir, port);
  TServerProcess server({args[1], dir.Path()});
  EXPECT_EQ(server.ReadLine(), "korserver: listening on 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace kor
