#pragma once

#include <QString>
#include <QStringList>

namespace zinst {

class TInstallLog;
class TStartedProcess;
class TZInstallManager;

// What the install run needs of the wizard window.
class TInstallHost {
 public:
  virtual ~TInstallHost() = default;
  virtual void SetProgress(int percent) = 0;
  virtual void ProcessMessages() = 0;
  virtual void StartAnimation() = 0;
  virtual void StopAnimation() = 0;
  // The setup program runs (true) or has ended (false); its progress is
  // unknown meanwhile, so a gauge shows that it works rather than a figure.
  virtual void ProgramRunning(bool) {}
  // Run-in-place mode: wait until the started program has ended (the wizard:
  // until the user says so in the message dialog).
  virtual void WaitForStartedProgram(TStartedProcess& process) = 0;
};

// The install run, on the user-interface thread:
//  1. pending messages are handled, ProgramDir emptied;
//  2. progress 0; the file is run_file expanded;
//  3. copy-and-run mode (dest_dir_dlg): the animation runs and the file is
//     copied into the destination, the copy being the target;
//  4. a target that does not exist fails the run;
//  5. progress 40, the current directory becomes the target's, progress 45;
//  6. the target is run (see RunInstallProgram); an exit code that is not
//     one of the script's success codes fails the run, and in copy-and-run
//     mode the copy is deleted then too;
//  7. progress 95; in copy-and-run mode the copy is deleted, failure fails the run;
//  8. shortcuts are made when chosen (their failures are silent);
//  9. in copy-and-run mode ProgramDir becomes the target's directory;
// and always at the end the animation stops and the progress is 100.
// Every step, and why a step failed or was skipped, goes to the install log
// when one is given and open; the first failing step's reason, with the
// system's reason where there is one, is kept in Failure for the user.
class TInstallRun final {
 public:
  TInstallRun(const TZInstallManager& manager, TInstallHost& host, TInstallLog* log = nullptr)
      : Manager(manager), Host(host), Log(log) {}

  // dest ends in '/'. desktop and startMenu are the shortcut page's choices.
  bool PerformInstall(const QString& dest, bool desktop, bool startMenu);

  // The copy of file in dest, or "" when file is missing, dest cannot be
  // made, the copy fails or would overwrite file itself.
  QString CopyRunFile(const QString& file, const QString& dest);
  // Copy-and-run mode: runs target without a shell, waited for in slices of
  // 1000 ms; success for one of the script's success codes (0 by default).
  // Run-in-place: starts target and waits in the message dialog; success for
  // a success code once the program has ended, and when the user goes on
  // while it still runs (its outcome cannot be known then).
  bool RunInstallProgram(const QString& target);
  // Makes target writable by its owner, then deletes it.
  bool DeleteRunFile(const QString& target);

  // Shortcut folders that cannot be resolved are skipped.
  void CreateDesktopShortcuts(const QString& programDir);
  // Entries under applications/<def_dir_name>/<prog_name>/ and the menu group for them.
  void CreateStartMenuShortcuts(const QString& programDir);
  // One entry per item of shortcut_file_name, named by the item of
  // shortcut_descr at the same place (else prog_name), with the icon of
  // shortcut_ico at the same place (else none). Returns the entries written.
  QStringList CreateShortcuts(const QString& folder, const QString& programDir);
  bool CreateShellLink(const QString& target, const QString& icon, const QString& linkFile);

  QString ProgramDir;
  // Why the last run failed, in Polish, for the user: the step and its
  // reason ("Kod wyjścia: 4"); empty after a successful run.
  QString Failure;

 private:
  // Records the reason of a failing step for the finish page and the log.
  void Fail(const QString& reason);
  // Steps 2 to 9; false at the first failing step.
  bool RunSteps(const QString& dest, bool desktop, bool startMenu);
  void CreateChosenShortcuts(const QString& programDir, bool desktop, bool startMenu);
  void NoteDestination(const QString& dest);
  void Note(const QString& text);

  const TZInstallManager& Manager;
  TInstallHost& Host;
  TInstallLog* Log;
};

}  // namespace zinst
