/*
 * Starts and waits for external programs in two ways. RunAndWait uses QProcess with an event loop
 * that keeps running while it waits, and can optionally kill the program after a slice of time.
 * TStartedProcess uses posix_spawn and leaves the program running; StillActive or Wait reaps it
 * with waitpid and records its code through Reaped. The code is read with ExitCode only after
 * Ended has been set. CommandFor builds a command for a script whose file may not be executed,
 * running it through the interpreter named on its "#!" line.
 */
#include "installer/platform/process_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <cstring>
#include <vector>

extern char** environ;

namespace zinst {

int RunAndWait(const QString& program, const QStringList& arguments, int sliceMs, bool kill,
               QString* error) {
  // Example: program "setup" with one argument "abc" joins to "setup abc", which is 9 characters.
  if ((QStringList{program} + arguments).join(QLatin1Char(' ')).size() > kMaxCommandLine) {
    if (error != nullptr) {
      *error = QStringLiteral("wiersz polecenia dłuższy niż %1 znaków").arg(kMaxCommandLine);
    }
    return kCannotStart;
  }
  QProcess process;
  // The program's output goes straight to the installer's own streams. Standard input reads
  // nothing.
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProgram(program);
  process.setArguments(arguments);
  process.start();
  if (!process.waitForStarted(-1)) {
    if (error != nullptr) *error = process.errorString();
    return kCannotStart;
  }

  QEventLoop loop;
  // The loop ends when the process finishes; the slice timer can end it only by killing the
  // process.
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer slice;
  bool killed = false;
  if (sliceMs > 0) {
    // The timer repeats. Without kill, each timeout does nothing and the wait simply goes on into
    // the next slice.
    QObject::connect(&slice, &QTimer::timeout, &loop, [&] {
      if (!kill) return;
      killed = true;
      process.kill();
    });
    slice.start(sliceMs);
  }
  // When the process has already ended, the loop is not entered, because no finished signal would
  // arrive to quit it.
  if (process.state() != QProcess::NotRunning) loop.exec();
  slice.stop();
  if (process.state() != QProcess::NotRunning) process.waitForFinished(-1);
  QCoreApplication::processEvents();
  if (killed) return kKilledExitCode;
  if (process.exitStatus() == QProcess::CrashExit) {
    // On a crash, the exit code is taken as the signal number. Example: 6 gives -6; a value that
    // is not positive gives kCannotStart.
    return process.exitCode() > 0 ? -process.exitCode() : kCannotStart;
  }
  return process.exitCode();
}

QStringList CommandFor(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // A file that may be executed is run as it is, with no interpreter.
  if (access(name.constData(), X_OK) == 0) return {path};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {path};
  // The kernel reads at most this much of the "#!" line.
  constexpr qint64 kMaxInterpreterLine = 256;
  const QByteArray line = file.readLine(kMaxInterpreterLine);
  if (!line.startsWith("#!")) return {path};
  // As the kernel does: the interpreter ends at the first blank, the rest of
  // the line (trimmed) is one argument.
  const QString rest = QFile::decodeName(line.mid(2)).trimmed();
  const qsizetype blank = rest.indexOf(QRegularExpression(QStringLiteral("[ \t]")));
  if (rest.isEmpty()) return {path};
  // Example: "#! /usr/bin/env  bash -e " trims to "/usr/bin/env  bash -e", which gives
  // {"/usr/bin/env", "bash -e", path}. A line "#!/bin/sh" gives {"/bin/sh", path}.
  if (blank < 0) return {rest, path};
  return {rest.left(blank), rest.mid(blank + 1).trimmed(), path};
}

TStartedProcess::TStartedProcess(const QString& program, const QStringList& arguments) {
  // The byte arrays must outlive argv, which points into their buffers; argv ends with a null
  // pointer as posix_spawn requires.
  std::vector<QByteArray> texts{QFile::encodeName(program)};
  for (const QString& argument : arguments) texts.push_back(QFile::encodeName(argument));
  std::vector<char*> argv;
  for (QByteArray& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so program must be a path. It returns its error number
  // instead of setting errno.
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  if (result == 0) {
    Pid = pid;
  } else {
    StartError = QString::fromLocal8Bit(strerror(result));
  }
  posix_spawn_file_actions_destroy(&actions);
}

TStartedProcess::~TStartedProcess() {
  // A process that has ended is reaped here; one still running is left alone
  // (it is reaped by the system when the installer ends).
  if (Valid() && !Ended) StillActive();
}

bool TStartedProcess::StillActive() {
  if (!Valid() || Ended) return false;
  int status = 0;
  // WNOHANG makes waitpid return 0 at once while the child is still running.
  const pid_t result = waitpid(Pid, &status, WNOHANG);
  if (result == 0) return true;
  if (result == Pid) {
    Reaped(status);
  } else {
    Ended = true;  // not our child any more (ECHILD): nothing left to wait for
  }
  return false;
}

void TStartedProcess::Wait() {
  if (!Valid() || Ended) return;
  int status = 0;
  pid_t result = -1;
  do {
    result = waitpid(Pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result == Pid) {
    Reaped(status);
  } else {
    Ended = true;
  }
}

void TStartedProcess::Reaped(int status) {
  Ended = true;
  // A normal end stores the exit status; an end by a signal stores minus the signal number.
  if (WIFEXITED(status)) Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) Code = -WTERMSIG(status);
}

}  // namespace zinst
