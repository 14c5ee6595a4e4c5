// korserver: the engine's TCP server program.
//
//   korserver [--bind=ADDRESS] [--port=N] DIR
//   korserver --help | --version
//
// Changes to DIR, builds the engine in server mode from "CONFIG.ZSR" there
// (and the structure and counter files it names), and serves the protocol on
// INETPORT (or N, which overrides it), on every local interface or only on
// ADDRESS (dotted IPv4), until SIGINT, SIGTERM or SIGHUP. Then it shuts down
// in order: closes every connection, waits for every thread, releases the
// engine and proves that no engine object is left (a leak ends the process
// through the fatal report). The log is "KORLIB.OUT" in DIR.
//
// Exit codes: 0 after an orderly shut-down, and for --help and --version; 1
// when the server cannot be built (configuration, database files, a database
// in use, port or address); 2 for wrong arguments or a DIR that cannot be
// entered; 70 for the fatal report.
//
// The protocol has no authentication: whoever reaches the port can read and
// change every table. Keep the port behind a firewall or bind to loopback.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/os_file.h"
#include "engine/platform/socket.h"

#include "engine/base/exceptions.h"
#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/object.h"
#include "engine/base/ref.h"

#include "engine/streams/buffered_stream.h"
#include "engine/streams/text_stream_reader.h"

#include "engine/storage/file.h"

#include "engine/server/server.h"

namespace kor {
namespace {

constexpr const char* kConfigFileName = "CONFIG.ZSR";
constexpr int32_t kConfigBufferSize = 1024;

constexpr int kExitBuildFailed = 1;
constexpr int kExitUsage = 2;

// The ports --port accepts: the same as INETPORT in the configuration.
constexpr int32_t kMinPort = 1024;
constexpr int32_t kMaxPort = 16383;

constexpr const char* kUsage = "usage: korserver [--bind=ADDRESS] [--port=N] DIR\n";

constexpr const char* kHelp =
    "Serves the Kor database in DIR (its CONFIG.ZSR) over TCP until SIGINT,\n"
    "SIGTERM or SIGHUP, then closes every connection and every table in order.\n"
    "\n"
    "  --bind=ADDRESS  listen on ADDRESS only (dotted IPv4, such as 127.0.0.1);\n"
    "                  without it, on every local interface\n"
    "  --port=N        listen on port N (1024 to 16383) instead of INETPORT\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "The log is KORLIB.OUT in DIR: start, stop, and every connection accepted,\n"
    "ended (and why) or refused, with the client's address and port.\n"
    "Exit codes: 0 stopped in order; 1 cannot start (configuration, database\n"
    "files, database in use by another process, port or address); 2 wrong\n"
    "arguments or a DIR that cannot be entered; 70 fatal report.\n"
    "\n"
    "The protocol has no authentication: whoever reaches the port can read and\n"
    "change every table. Bind to 127.0.0.1 or keep the port behind a firewall.\n";

enum class TAction { Serve, Help, Version, Usage };

struct TOptions {
  std::string Dir;
  std::string BindAddress;      // empty: every local interface
  std::optional<int32_t> Port;  // none: INETPORT
};

// A port number in the accepted range, or none.
std::optional<int32_t> ParsePort(std::string_view text) {
  int32_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < kMinPort || port > kMaxPort) return std::nullopt;
  return port;
}

TAction ParseOptions(int argc, char** argv, TOptions& options) {
  constexpr std::string_view kBind = "--bind=";
  constexpr std::string_view kPort = "--port=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") return TAction::Help;
    if (arg == "--version") return TAction::Version;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kBind.size()) == kBind) {
      options.BindAddress = arg.substr(kBind.size());
      if (options.BindAddress.empty()) return TAction::Usage;
    } else if (arg.substr(0, kPort.size()) == kPort) {
      options.Port = ParsePort(arg.substr(kPort.size()));
      if (!options.Port) {
        fprintf(stderr, "korserver: --port needs a number from %d to %d\n", kMinPort, kMaxPort);
        return TAction::Usage;
      }
    } else if (!arg.empty() && arg[0] != '-' && options.Dir.empty()) {
      options.Dir = arg;
    } else {
      return TAction::Usage;
    }
  }
  return options.Dir.empty() ? TAction::Usage : TAction::Serve;
}

Ref<TZServer> LoadServer(const TOptions& options) {
  // Unlike the library, the server does not create a missing configuration:
  // a wrong DIR is the likelier cause, and an empty file would only fail
  // later with a vaguer message.
  auto file = MakeRef<TFile>(kConfigFileName, TCreationDisposition::OpenExisting);
  auto stream =
      MakeRef<TBufferedInputStream>(MakeRef<TFileInputStream>(std::move(file)), kConfigBufferSize);
  return TZServer::LoadFromConfiguration(
      MakeRef<TTextStreamReader>(std::move(stream), kConfigFileName), options.BindAddress,
      options.Port);
}

// The edge of the program for a server that could not be built: the reason
// goes to the log and the operator, in words where the exception has them (a
// port or address that cannot be had), otherwise described in full.
int StartFailed(const EZException& e) {
  const bool inWords = dynamic_cast<const ESocketError*>(&e) != nullptr && !e.Detail().empty();
  const std::string reason = inWords ? e.Detail() : e.Describe();
  LogLine("KORSERVER UP failed: " + reason);
  fprintf(stderr, "korserver: %s%s\n", inWords ? "" : "cannot start: ", reason.c_str());
  SocketShutdown();
  return kExitBuildFailed;
}

// Blocks the stop signals in this thread and, through inheritance, in every
// thread it starts, so that they wait for WaitForStopSignal instead of
// interrupting anything.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A closed terminal, or an operator's habit: stop in order too, rather
  // than die with tables left open.
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

const char* WaitForStopSignal(const sigset_t& signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

int Run(const TOptions& options) {
  if (chdir(options.Dir.c_str()) != 0) {
    fprintf(stderr, "korserver: cannot enter %s: %s\n", options.Dir.c_str(), strerror(errno));
    return kExitUsage;
  }
  SetLogFile("KORLIB.OUT");
  InstallUnhandledExceptionHandler();
  // A peer that is gone must never end the server; sends use MSG_NOSIGNAL
  // as well, this covers any other write.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals = BlockStopSignals();
  SocketStartup();

  Ref<TZServer> server;
  try {
    server = LoadServer(options);
  } catch (const EFileOpenError& e) {
    if (!OsFileLockedError(e.LastError())) return StartFailed(e);
    // The edge of the program. Another process (another korserver, most
    // likely) holds the database's files, and the log is that process's
    // log: the refusal goes to the operator alone.
    fprintf(stderr, "korserver: the database in %s is in use by another process\n",
            std::filesystem::current_path().c_str());
    SocketShutdown();
    return kExitBuildFailed;
  } catch (const EZException& e) {
    return StartFailed(e);
  }
  server->Start();
  std::string where = server->Address() + ":" + std::to_string(server->Port());
  LogLine("KORSERVER UP listening on " + where);
  printf("korserver: listening on %s\n", where.c_str());
  fflush(stdout);

  const char* stopSignal = WaitForStopSignal(stopSignals);
  LogLine(std::string("KORSERVER stopping on ") + stopSignal);
  server.ReleaseLast();
  CheckNoLiveObjects();
  SocketShutdown();
  LogLine("KORSERVER DOWN success");
  printf("korserver: stopped\n");
  return 0;
}

}  // namespace
}  // namespace kor

int main(int argc, char** argv) {
  kor::TOptions options;
  switch (kor::ParseOptions(argc, argv, options)) {
    case kor::TAction::Help:
      printf("%s\n%s", kor::kUsage, kor::kHelp);
      return 0;
    case kor::TAction::Version:
      printf("korserver %s (protocol V 0.3)\n", KOR_VERSION);
      return 0;
    case kor::TAction::Usage:
      fprintf(stderr, "%s", kor::kUsage);
      fprintf(stderr, "Try 'korserver --help' for more.\n");
      return kor::kExitUsage;
    case kor::TAction::Serve:
      break;
  }
  return kor::Run(options);
}
