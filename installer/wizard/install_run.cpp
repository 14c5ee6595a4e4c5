/*
 * Carries out the install itself for the wizard or an unattended run. PerformInstall clears the
 * previous result, runs RunSteps inside a catch for std::exception, and then always stops the
 * animation, sets 100 % and logs the outcome. RunSteps either copies run_file into the destination
 * and runs the copy with ExecAndWait, or starts run_file in place through TStartedProcess and
 * leaves the wait to the host. After a successful program it makes the chosen desktop and menu
 * shortcuts. Each step writes a line through Note, and Fail keeps only the first reason given, so
 * the finish page shows the step that broke the run first.
 */
#include "installer/wizard/install_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "installer/TZMg.h"
#include "installer/ZUtils.h"
#include "installer/platform/desktop_entries.h"
#include "installer/platform/free_space.h"
#include "installer/platform/process_runner.h"
#include "installer/wizard/install_log.h"
#include "installer/wizard/page_rules.h"

namespace zinst {

namespace {

// Slice length in milliseconds that ExecAndWait gets in copy-and-run mode.
constexpr int kRunSliceMs = 1000;

// The directory holding path, without a trailing slash: "/home/u/dest/setup" gives "/home/u/dest",
// which is the form ProgramDir takes.
QString DirectoryOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// A shortcut name becomes a file name: '/' would make a directory.
QString LinkFileName(QString name) {
  // For example, "Firma/Edytor" becomes "Firma_Edytor.desktop".
  return name.replace(QLatin1Char('/'), QLatin1Char('_')) + QLatin1String(".desktop");
}

// The finish page's reason for a setup program that did not succeed; error
// is the system's reason when it could not be started.
QString ProgramFailure(const QString& target, int code, const QString& error) {
  // The bare file name is used for programs that started; the cannot-start message below shows the
  // full target path instead.
  const QString name = QFileInfo(target).fileName();
  if (code == kCannotStart) {
    QString reason = error.isEmpty() ? QStringLiteral("nieznana przyczyna") : error;
    // A file without execute permission is the usual cause on removable media, so the message says
    // so next to the system's reason.
    if (!QFileInfo(target).isExecutable()) reason += QStringLiteral(" (brak prawa wykonania)");
    return QStringLiteral("Nie można uruchomić programu instalacyjnego %1: %2").arg(target, reason);
  }
  // A negative code reports a signal: code -6 gives "przerwany (sygnał 6)".
  if (code < 0) {
    return QStringLiteral("Program instalacyjny %1 został przerwany (sygnał %2).")
        .arg(name)
        .arg(-code);
  }
  // Any other code, including 0 when 0 is not among the success codes, is shown on its own line,
  // e.g. "Kod wyjścia: 4".
  return QStringLiteral("Program instalacyjny %1 zakończył się błędem.\nKod wyjścia: %2")
      .arg(name)
      .arg(code);
}

// Why QDir::mkpath(path) failed, from the deepest part of path that exists.
QString WhyNoDirectory(const QString& path) {
  // cleanPath drops trailing slashes and ".." parts, so each climb below really moves to the
  // parent.
  QFileInfo part(QDir::cleanPath(path));
  // Climbs towards the root until a part exists; at "/" absoluteFilePath equals absolutePath and
  // the loop stops. For "/home/u/about.txt-is-a-file/x" it stops at the regular file and reports
  // that it is not a directory.
  while (!part.exists() && part.absoluteFilePath() != part.absolutePath()) {
    part = QFileInfo(part.absolutePath());
  }
  if (!part.isDir()) return part.absoluteFilePath() + QStringLiteral(" nie jest katalogiem");
  if (!part.isWritable()) {
    return QStringLiteral("brak prawa zapisu w katalogu ") + part.absoluteFilePath();
  }
  // The deepest existing part is a writable directory, so no cause can be named.
  return QStringLiteral("odmowa systemu");
}

}  // namespace

bool TInstallRun::PerformInstall(const QString& dest, bool desktop, bool startMenu) {
  Host.ProcessMessages();
  // Both are cleared because Fail keeps only the first reason: a reason left from an earlier call
  // would otherwise hide the new one, and a stale ProgramDir would survive a failed run.
  ProgramDir.clear();
  Failure.clear();
  bool result = false;
  try {
    result = RunSteps(dest, desktop, startMenu);
  } catch (const std::exception& error) {
    // Any error inside the run counts as a failed installation, which the
    // finish page reports; nothing else is to be done with it.
    Fail(QStringLiteral("Błąd: ") + QString::fromUtf8(error.what()));
    // RunSteps threw before returning, so result is forced to failure whatever it held.
    result = false;
  }
  // Reached on success, failure and exception alike; in run-in-place mode the animation was never
  // started and StopAnimation is called anyway.
  Host.StopAnimation();
  Host.SetProgress(100);
  // Newlines in the reason become spaces so that it takes a single log line, e.g. "…błędem. Kod
  // wyjścia: 4".
  if (!result && !Failure.isEmpty()) {
    Note(QStringLiteral("Przyczyna: ") +
         QString(Failure).replace(QLatin1Char('\n'), QLatin1Char(' ')));
  }
  Note(result ? QStringLiteral("Wynik: instalacja zakończona pomyślnie")
              : QStringLiteral("Wynik: instalacja nieudana"));
  return result;
}

bool TInstallRun::RunSteps(const QString& dest, bool desktop, bool startMenu) {
  Host.SetProgress(0);
  const QString file = Manager.ExpandAppDir(Manager.RunFile);
  QString target = file;
  // DestDirDlg selects copy-and-run mode; otherwise run_file is used where it lies.
  if (Manager.DestDirDlg) {
    NoteDestination(dest);
    Host.StartAnimation();
    target = CopyRunFile(file, dest);
    // CopyRunFile has already logged the step and recorded the reason.
    if (target.isEmpty()) return false;
  } else {
    Note(QStringLiteral("Katalog docelowy: brak (dest_dir_dlg=0, program uruchamiany w miejscu)"));
  }
  // In run-in-place mode this is the first check of run_file at all; a directory or a missing path
  // fails here.
  if (!QFileInfo(target).isFile()) {
    Note(QStringLiteral("Brak pliku do uruchomienia: ") + target);
    Fail(QStringLiteral("Brak programu instalacyjnego: ") + target);
    return false;
  }
  Host.SetProgress(40);
  Host.ProcessMessages();
  // The setup program runs with its own directory as the current one; the return value of
  // setCurrent is not checked.
  QDir::setCurrent(DirectoryOf(target));
  Host.SetProgress(45);
  Host.ProcessMessages();
  // On failure the copy is removed without a further reason, since Failure already holds the
  // program's.
  if (!RunInstallProgram(target)) {
    // The copy is of no use once the setup has failed.
    if (Manager.DestDirDlg) DeleteRunFile(target);
    return false;
  }
  Host.SetProgress(95);
  Host.ProcessMessages();
  // After a successful program, a copy that cannot be deleted fails the whole run.
  if (Manager.DestDirDlg && !DeleteRunFile(target)) {
    Fail(QStringLiteral("Nie można usunąć kopii programu instalacyjnego: ") + target);
    return false;
  }
  // In run-in-place mode the shortcuts point into the directory of run_file itself, while
  // ProgramDir stays empty, so the finish page has no program directory to offer.
  CreateChosenShortcuts(DirectoryOf(target), desktop, startMenu);
  if (Manager.DestDirDlg) ProgramDir = DirectoryOf(target);
  return true;
}

void TInstallRun::CreateChosenShortcuts(const QString& programDir, bool desktop, bool startMenu) {
  // The skip message names dest_dir_dlg=0 in run-in-place mode and shortcut_dlg=0 otherwise.
  if (!Manager.ShortcutDlg) {
    Note(Manager.DestDirDlg ? QStringLiteral("Skróty pominięte: shortcut_dlg=0")
                            : QStringLiteral("Skróty pominięte: dest_dir_dlg=0"));
    return;
  }
  if (desktop) {
    CreateDesktopShortcuts(programDir);
  } else {
    Note(QStringLiteral("Skróty na pulpicie pominięte: nie wybrano"));
  }
  if (startMenu) {
    CreateStartMenuShortcuts(programDir);
  } else {
    Note(QStringLiteral("Skróty w menu pominięte: nie wybrano"));
  }
}

void TInstallRun::NoteDestination(const QString& dest) {
  // The free space is read again only for the log: the wizard and the
  // unattended run have checked it before the run.
  if (Log == nullptr || !Log->IsOpen()) return;
  const QString drive = MountPointOf(dest);
  // When no mount point is found the log shows 0 MB and "(brak dysku)".
  const int64_t megabytes = drive.isEmpty() ? 0 : FreeMegabytes(FreeBytesForUser(drive));
  Note(QStringLiteral("Katalog docelowy: %1, wolne miejsce: %2 MB na %3")
           .arg(dest)
           .arg(megabytes)
           .arg(drive.isEmpty() ? QStringLiteral("(brak dysku)") : drive));
}

void TInstallRun::Fail(const QString& reason) {
  // Later failures, such as deleting the copy after a failed program, leave the first reason in
  // place.
  if (Failure.isEmpty()) Failure = reason;
}

void TInstallRun::Note(const QString& text) {
  if (Log != nullptr) Log->Line(text);
}

QString TInstallRun::CopyRunFile(const QString& file, const QString& dest) {
  const QFileInfo source(file);
  // An empty run_file gets its own wording, "(run_file pusty)", rather than an empty path.
  if (file.isEmpty() || !source.isFile()) {
    Note(QStringLiteral("Kopiowanie nieudane: brak pliku ") + file);
    Fail(QStringLiteral("Brak programu instalacyjnego: ") +
         (file.isEmpty() ? QStringLiteral("(run_file pusty)") : file));
    return {};
  }
  // mkpath also succeeds for an existing directory; an empty dest fails before mkpath is called.
  if (dest.isEmpty() || !QDir().mkpath(dest)) {
    Note(QStringLiteral("Kopiowanie nieudane: nie można utworzyć katalogu ") + dest);
    Fail(QStringLiteral("Nie można utworzyć katalogu docelowego %1: %2")
             .arg(dest, WhyNoDirectory(dest)));
    return {};
  }
  // IncludeTrailingSlash joins dest and the file name with exactly one separator, e.g. "…/dest/" +
  // "setup".
  const QString copy = IncludeTrailingSlash(dest) + source.fileName();
  const QFileInfo copyInfo(copy);
  // Copying a file onto itself would lose it when the copy is deleted.
  if (copyInfo.exists() && copyInfo.canonicalFilePath() == source.canonicalFilePath()) {
    Note(QStringLiteral("Kopiowanie nieudane: ") + copy + QStringLiteral(" to plik źródłowy"));
    Fail(QStringLiteral("Katalog docelowy zawiera sam program instalacyjny: ") + copy);
    return {};
  }
  QFile old(copy);
  // QFile::copy refuses to overwrite an existing file, so an old copy is removed first.
  if (copyInfo.exists() && !old.remove()) {
    Note(QStringLiteral("Kopiowanie nieudane: nie można zastąpić pliku ") + copy);
    Fail(QStringLiteral("Nie można zastąpić pliku %1: %2").arg(copy, old.errorString()));
    return {};
  }
  QFile original(file);
  if (!original.copy(copy)) {
    Note(QStringLiteral("Kopiowanie nieudane: ") + file + QStringLiteral(" -> ") + copy);
    Fail(QStringLiteral("Nie można skopiować programu instalacyjnego do %1: %2")
             .arg(copy, original.errorString()));
    return {};
  }
  // A medium may not keep the execute bit; the copy is there to be run.
  QFile(copy).setPermissions(QFile(copy).permissions() | QFile::ReadOwner | QFile::WriteOwner |
                             QFile::ExeOwner | QFile::ExeUser);
  Note(QStringLiteral("Skopiowano: ") + file + QStringLiteral(" -> ") + copy);
  return copy;
}

bool TInstallRun::RunInstallProgram(const QString& target) {
  if (Manager.DestDirDlg) {
    Note(QStringLiteral("Uruchamianie: ") + target);
    QString error;
    // CommandFor gives the argument list: the path alone, or an interpreter and its argument
    // followed by the path for a non-executable script with a "#!" line.
    const QStringList command = CommandFor(target);
    Host.ProgramRunning(true);
    // error receives the system's reason when the program cannot be started, for ProgramFailure.
    const int code = ExecAndWait(command.first(), command.mid(1), kShowHidden, kRunSliceMs, &error);
    Host.ProgramRunning(false);
    const bool success = Manager.IsSuccessCode(code);
    Note(QStringLiteral("Kod wyjścia: %1 (%2)")
             .arg(code)
             .arg(success ? QStringLiteral("powodzenie") : QStringLiteral("niepowodzenie")));
    // Only the first failing step's reason is kept, so this one is dropped if an earlier step
    // already failed.
    if (!success) Fail(ProgramFailure(target, code, error));
    return success;
  }
  Note(QStringLiteral("Uruchamianie w miejscu: ") + target);
  // A medium may have lost the execute bit: a script then runs through its
  // interpreter (CommandFor).
  const QStringList command = CommandFor(target);
  // More than one element means an interpreter was put in front of the target.
  if (command.size() > 1) Note(QStringLiteral("Przez interpreter: ") + command.first());
  TStartedProcess process(command.first(), command.mid(1));
  // Nothing was started, so the host is neither told of a running program nor asked to wait.
  if (!process.Valid()) {
    Note(QStringLiteral("Nie można uruchomić: ") + target);
    Fail(ProgramFailure(target, kCannotStart, process.Error()));
    return false;
  }
  Host.ProgramRunning(true);
  // Returns when the host decides the wait is over, which may be before the program ends.
  Host.WaitForStartedProgram(process);
  Host.ProgramRunning(false);
  // A program still running when the user goes on is taken as successful:
  // its outcome cannot be known.
  if (process.StillActive()) {
    Note(QStringLiteral("Program nadal działa; instalacja trwa dalej"));
    return true;
  }
  const int code = process.ExitCode();
  Note(QStringLiteral("Program zakończony, kod wyjścia: %1").arg(code));
  // Reached only once the program has ended, so its exit code is final.
  if (Manager.IsSuccessCode(code)) return true;
  Fail(ProgramFailure(target, code, QString()));
  return false;
}

bool TInstallRun::DeleteRunFile(const QString& target) {
  QFile file(target);
  // The result of setPermissions is ignored; only the outcome of remove is reported and returned.
  file.setPermissions(file.permissions() | QFile::WriteOwner | QFile::WriteUser);
  const bool deleted = file.remove();
  Note((deleted ? QStringLiteral("Usunięto kopię: ") : QStringLiteral("Nie można usunąć kopii: ")) +
       target);
  return deleted;
}

void TInstallRun::CreateDesktopShortcuts(const QString& programDir) {
  // GetSpecialFolder gives an empty path when the desktop cannot be determined, for instance with
  // HOME and the XDG variables unset.
  const QString desktop = GetSpecialFolder(kFolderDesktop);
  if (desktop.isEmpty()) {
    Note(QStringLiteral("Skróty na pulpicie pominięte: nie można ustalić katalogu pulpitu"));
    return;
  }
  CreateShortcuts(desktop, programDir);
}

void TInstallRun::CreateStartMenuShortcuts(const QString& programDir) {
  const QString programs = GetSpecialFolder(kFolderPrograms);
  if (programs.isEmpty()) {
    Note(QStringLiteral("Skróty w menu pominięte: nie można ustalić katalogu menu programów"));
    return;
  }
  // Empty parts are dropped, so "Firma/" and "Edytor" still give ["Firma", "Edytor"], and both
  // empty give no group, the entries then going straight into the programs folder.
  const QStringList group = (Manager.DefDirName + QLatin1Char('/') + Manager.ProgName)
                                .split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const QString folder = programs + (group.isEmpty() ? QString() : group.join(QLatin1Char('/')));
  const QStringList entries = CreateShortcuts(folder, programDir);
  // Without a group, or with no entry written, no menu group is saved.
  if (group.isEmpty() || entries.isEmpty()) return;
  QStringList relative;
  // Each entry becomes a path relative to the programs folder, e.g. "Firma/Edytor/Program
  // A.desktop".
  for (const QString& entry : entries) relative << QDir(programs).relativeFilePath(entry);
  const QString name = group.join(QLatin1Char('/'));
  Note((WriteMenuGroup(group, relative) ? QStringLiteral("Grupa menu zapisana: ")
                                        : QStringLiteral("Grupa menu niezapisana: ")) +
       name);
}

QStringList TInstallRun::CreateShortcuts(const QString& folder, const QString& programDir) {
  const QString linkFolder = IncludeTrailingSlash(folder);
  QStringList files, names, icons, written;
  // The three lists are matched by position: "a.exe|bin\\b.exe" with "Program A" gives two
  // entries, the second without a name of its own.
  SplitString(files, Manager.ShortcutFileName, QStringLiteral("|"));
  SplitString(names, Manager.ShortcutDescr, QStringLiteral("|"));
  SplitString(icons, Manager.ShortcutIco, QStringLiteral("|"));
  // The skip is logged once per folder; the loop below then does nothing and an empty list is
  // returned.
  if (files.isEmpty()) {
    Note(QStringLiteral("Skróty w %1 pominięte: shortcut_file_name jest pusty").arg(linkFolder));
  }
  const QString dir = IncludeTrailingSlash(programDir);
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QString target = dir + files[i];
    // An empty name would make a hidden ".desktop" file: fall back to the
    // program's name, then to the target's own name.
    QString name = i < names.size() ? names[i] : QString();
    // A short names list is allowed: with names ["Program A"] and two files, the second entry
    // takes prog_name.
    if (name.isEmpty()) name = Manager.ProgName;
    if (name.isEmpty()) name = QFileInfo(files[i]).completeBaseName();
    // Icons are relative to the program directory; an item past the end of the icons list gives an
    // entry without an icon.
    const QString icon = i < icons.size() ? dir + icons[i] : QString();
    const QString linkFile = linkFolder + LinkFileName(name);
    // The desktop or menu folder is made on demand; a folder that cannot be made skips only this
    // entry, and the loop goes on with the next.
    if (!QDir().mkpath(DirectoryOf(linkFile))) {
      Note(QStringLiteral("Skrót pominięty: ") + linkFile +
           QStringLiteral(" (nie można utworzyć katalogu)"));
      continue;
    }
    if (!CreateShellLink(target, icon, linkFile)) {
      Note(QStringLiteral("Skrót pominięty: ") + linkFile +
           QStringLiteral(" (nie można zapisać pliku)"));
      continue;
    }
    Note(QStringLiteral("Skrót zapisany: ") + linkFile + QStringLiteral(" -> ") + target);
    written << linkFile;
  }
  // Only entries actually written are returned, so the menu group lists exactly those.
  return written;
}

bool TInstallRun::CreateShellLink(const QString& target, const QString& icon,
                                  const QString& linkFile) {
  // A plain pass-through to WriteDesktopEntry, which takes the target, the icon (empty for none)
  // and the entry's path.
  return WriteDesktopEntry(target, icon, linkFile);
}

}  // namespace zinst
