#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>

namespace zinst {

// Exit code given when the process cannot be started, and when a command line
// is longer than a setup program's command line may be.
constexpr int kCannotStart = -1;
// Exit code of a process ended because its wait ran out (the Windows WAIT_TIMEOUT).
constexpr int kKilledExitCode = 258;
// Longest command line accepted: a buffer of 512 characters with its terminator.
constexpr int kMaxCommandLine = 511;

// Starts program with arguments, without a shell, in the current directory
// with the current environment, and waits for it in slices of sliceMs
// milliseconds (0: one endless slice), the event loop running all the while.
// When a slice runs out and kill is set, the process is ended and
// kKilledExitCode returned. Returns the exit code; a process ended by a
// signal gives minus the signal number; kCannotStart when it cannot be started
// or the command line (program and arguments joined by blanks) is longer than
// kMaxCommandLine.
// error, when given, receives the system's reason when the process cannot be
// started.
int RunAndWait(const QString& program, const QStringList& arguments, int sliceMs, bool kill,
               QString* error = nullptr);

// The command that starts the program file path: the file itself, or, when
// the file may not be executed (a medium that lost the execute bit, a noexec
// mount) and begins with a "#!" line, that line's interpreter with its one
// optional argument, then the file, as the kernel would run it. Never empty.
QStringList CommandFor(const QString& path);

// A program started without waiting for it (the run-in-place mode). The
// process is not ended when this object goes: a setup program keeps running
// when the user stops waiting for it.
class TStartedProcess final {
 public:
  // Starts program without a shell; Valid() tells whether it runs, Error()
  // why not.
  explicit TStartedProcess(const QString& program, const QStringList& arguments = {});
  TStartedProcess(const TStartedProcess&) = delete;
  TStartedProcess& operator=(const TStartedProcess&) = delete;
  ~TStartedProcess();

  bool Valid() const { return Pid > 0; }
  // The system's reason the process could not be started; "" when it runs.
  const QString& Error() const { return StartError; }
  // True until the process has ended; reaps it then.
  bool StillActive();
  // Blocks until the process has ended and reaps it (the unattended install,
  // which has no window to keep alive).
  void Wait();
  // Once ended: its exit code, or minus the signal number that ended it (the
  // rule of RunAndWait); kCannotStart before.
  int ExitCode() const { return Code; }

 private:
  void Reaped(int status);

  pid_t Pid = -1;
  bool Ended = false;
  int Code = kCannotStart;
  QString StartError;
};

}  // namespace zinst
