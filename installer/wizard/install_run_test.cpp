/*
 * Tests the install run from the finish page backwards: most cases drive the whole wizard through
 * TWizardFixture, with a fake setup program whose behaviour is picked by the FAKE_SETUP_MODE
 * environment variable, and then check the finish page's labels, the exit code, the files left in
 * the destination, the desktop entries and the log. Other cases call TInstallRun directly with
 * TRecordingHost, which records progress values and host events instead of showing them. init and
 * cleanup surround every test: a do-nothing desktop opener is set for its duration, and the
 * environment variable is removed afterwards so that one test's mode cannot leak into the next.
 */
#include "installer/wizard/install_run.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include "installer/ZUtils.h"
#include "installer/deploy/exit_codes.h"
#include "installer/platform/desktop_entries.h"
#include "installer/platform/process_runner.h"
#include "installer/platform/shell_open.h"
#include "installer/test_support/wizard_fixture.h"

using namespace zinst;
using zinst::test::ReadAll;
using zinst::test::TWizardFixture;

namespace {

// Records what the run asks of the window.
class TRecordingHost final : public TInstallHost {
 public:
  // Every percentage is kept in order, so a test can compare the whole sequence of progress
  // values.
  void SetProgress(int percent) override { Progress << percent; }
  // Events really are processed, as the wizard would do, rather than recorded.
  void ProcessMessages() override { QCoreApplication::processEvents(); }
  void StartAnimation() override { Events << "start"; }
  void StopAnimation() override { Events << "stop"; }
  // Returns at once, so a run-in-place run with this host does not wait for the program; "wait" is
  // recorded instead.
  void WaitForStartedProgram(TStartedProcess&) override { Events << "wait"; }
  void ProgramRunning(bool running) override { Events << (running ? "running" : "ended"); }
  QList<int> Progress;
  QStringList Events;
};

// Runs the wizard from Main through Finish.
void RunWizard(TWizardFixture& w) {
  // Each Forward must change the page; QFAIL records the failure and leaves this function, so a
  // stuck wizard ends the test instead of looping for ever.
  while (w.Page() != kPageFinish) {
    const int before = w.Page();
    w.Forward();
    if (w.Page() == before) QFAIL("the wizard does not go on");
  }
}

// The entry text expected for a plain target: Exec holds the quoted target, Path its directory,
// and an Icon line appears only when an icon is given.
QString EntryText(const QString& name, const QString& target, const QString& icon) {
  QString text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" + target +
                 "\"\nPath=" + QFileInfo(target).absolutePath() + "\n";
  if (!icon.isEmpty()) text += "Icon=" + icon + "\n";
  return text;
}

}  // namespace

class TInstallRunTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // The finish page may open folders; the opener that does nothing keeps tests from starting a
    // file manager, and cleanup passes an empty one.
    SetDesktopOpener([](const QString&) {});
  }
  void cleanup() {
    SetDesktopOpener({});
    // Removed after each test so that a mode set by one row does not reach the next.
    qunsetenv("FAKE_SETUP_MODE");
  }

  void Outcomes_data();
  void Outcomes();
  void RunInPlaceFailsOnAnErrorCode();
  void RunInPlaceWithoutTheExecuteBit_data();
  void RunInPlaceWithoutTheExecuteBit();
  void CommandForAScript();
  void RunInPlaceWaitsUntilTheProgramHasEnded();
  void ClosingTheNoticeLetsTheRunGoOn();
  void ShortcutFiles_data();
  void ShortcutFiles();
  void UnresolvedShortcutFoldersAreSkipped();
  void ExecLinesReadBackAsTheTarget_data();
  void ExecLinesReadBackAsTheTarget();
  void RunStepsWithoutWidgets();
  void WizardClosedBeforeTheRunGivesCancelled();
  void WizardWritesTheLogAskedFor();
};

void TInstallRunTest::Outcomes_data() {
  QTest::addColumn<QString>("mode");
  QTest::addColumn<QString>("runFile");       // the script's run_file
  QTest::addColumn<QString>("destination");   // below the home; "" for the default
  QTest::addColumn<QString>("successCodes");  // the script's success_codes; "" for none
  QTest::addColumn<bool>("ok");
  QTest::addColumn<bool>("ran");
  QTest::addColumn<QString>("reason");  // the finish page's reason, in part
  // Twenty-six segments of twenty characters with twenty-five slashes make a 545-character
  // destination, which must fail without the setup program having run.
  const QString longPath = QStringList(26, "twenty-characters-xx").join('/');
  const QString setup = "<APPDIR>setup";
  // Each row sets the fake program's behaviour, run_file, the destination, success_codes, the
  // expected outcome, whether the program ran, and part of the expected reason.
  QTest::newRow("exit 0") << "exit 0" << setup << ""
                          << "" << true << true << "";
  // A setup program that stopped with an error was once reported as success.
  QTest::newRow("exit 4 is a failure") << "exit 4" << setup << ""
                                       << "" << false << true << "Kod wyjścia: 4";
  QTest::newRow("exit 3 is a failure") << "exit 3" << setup << ""
                                       << "" << false << true << "Kod wyjścia: 3";
  // With "0, 3" listed, exit code 3 counts as success.
  QTest::newRow("exit 3 listed as success") << "exit 3" << setup << ""
                                            << "0, 3" << true << true << "";
  // A list holding only 3 no longer accepts 0, so a clean exit fails with "Kod wyjścia: 0".
  QTest::newRow("exit 0 not listed") << "exit 0" << setup << ""
                                     << "3" << false << true << "Kod wyjścia: 0";
  // A list with no numbers in it falls back to 0 as the only success code.
  QTest::newRow("a list without numbers means 0") << "exit 0" << setup << ""
                                                  << "tak" << true << true << "";
  // The fake program's crash ends it by signal 6, which ProgramFailure reports from the negative
  // code.
  QTest::newRow("ended by a signal") << "crash" << setup << ""
                                     << "" << false << true << "przerwany (sygnał 6)";
  // Listing -6 does not make a signal a success.
  QTest::newRow("a signal is no success whatever the list")
      << "crash" << setup << ""
      << "-6,0" << false << true << "sygnał 6";
  // A missing run_file fails before anything runs; the reason is not checked here.
  QTest::newRow("run file missing") << "exit 0"
                                    << "<APPDIR>nothing"
                                    << ""
                                    << "" << false << false << "";
  // notes.txt is neither executable nor a script with an interpreter line, so its copy cannot be
  // started and nothing runs.
  QTest::newRow("not a program") << "exit 0"
                                 << "<APPDIR>notes.txt"
                                 << ""
                                 << "" << false << false << "";
  QTest::newRow("command line too long")
      << "exit 0" << setup << longPath << "" << false << false << "";
  // The destination lies below a regular file, so mkpath fails and the setup program is never
  // copied.
  QTest::newRow("destination cannot be made") << "exit 0" << setup << "about.txt-is-a-file/x"
                                              << "" << false << false << "";
}

void TInstallRunTest::Outcomes() {
  QFETCH(QString, mode);
  QFETCH(QString, runFile);
  QFETCH(QString, destination);
  QFETCH(QString, successCodes);
  QFETCH(bool, ok);
  QFETCH(bool, ran);
  QFETCH(QString, reason);
  TWizardFixture w;
  // The regular file that the last row's destination has to pass through.
  w.Home.WriteFile("about.txt-is-a-file", "");
  w.Home.WriteFile("medium/notes.txt", "no program here\n");
  qputenv("FAKE_SETUP_MODE", mode.toUtf8());
  // An empty successCodes column is written to the script as "-".
  w.Open({{"run_file", runFile}, {"success_codes", successCodes.isEmpty() ? "-" : successCodes}});
  // An empty destination column means the fixture's default destination; otherwise the path is
  // placed below the test home.
  const QString dest = destination.isEmpty() ? w.Destination() : w.Home.Path(destination);
  w.Form->DestDirName->setText(dest);
  RunWizard(w);
  QCOMPARE(w.Form->LabInstallOK->isVisible(), ok);
  QCOMPARE(w.Form->LabInstallFail->isVisible(), !ok);
  if (!reason.isEmpty()) {
    QVERIFY(w.Form->LabFailReason->isVisible());
    QVERIFY2(w.Form->LabFailReason->text().contains(reason),
             qPrintable(w.Form->LabFailReason->text()));
  }
  if (ok) QVERIFY(!w.Form->LabFailReason->isVisible());
  QCOMPARE(w.Form->CBShowProgramDir->isVisible(), ok);
  // ProgramDir is set only by a successful copy-and-run install.
  QCOMPARE(w.Form->ProgramDir.isEmpty(), !ok);
  QCOMPARE(w.Form->ExitCode(), int(ok ? kExitInstalled : kExitRunFailed));
  QCOMPARE(w.Form->InstallProgress->value(), 100);
  QVERIFY(!w.Form->Animate->Active());
  QVERIFY(w.Form->BtnFinish->isEnabled());
  // ran.txt appears in dest only when the setup program ran there, its current directory being
  // dest.
  QCOMPARE(QFile::exists(dest + "/ran.txt"), ran);
  // Shortcuts are made only after a successful program, so the desktop entry tracks the outcome.
  QCOMPARE(QFile::exists(w.Home.Desktop() + "/Edytor.desktop"), ok);
  // The copy of the setup program goes, whether the run succeeded or not.
  QVERIFY(!QFile::exists(dest + "/setup"));
  // In the "not a program" row the copy was made and then failed to start; it must be gone as
  // well.
  QVERIFY(!QFile::exists(dest + "/notes.txt"));
}

void TInstallRunTest::RunInPlaceFailsOnAnErrorCode() {
  TWizardFixture w;
  qputenv("FAKE_SETUP_MODE", "exit 4");
  // OK is enabled once the program has ended.
  zinst::test::TOkPresser presser(w.Dialog);
  // dest_dir_dlg=0 selects run-in-place mode.
  w.Open({{"dest_dir_dlg", "0"}});
  RunWizard(w);
  // The notice was shown exactly once, for the single started program.
  QCOMPARE(presser.Shown, 1);
  QVERIFY(w.Form->LabInstallFail->isVisible());
  QVERIFY(w.Form->LabFailReason->text().contains("Kod wyjścia: 4"));
  QCOMPARE(w.Form->ExitCode(), int(kExitRunFailed));
}

void TInstallRunTest::RunInPlaceWithoutTheExecuteBit_data() {
  QTest::addColumn<QByteArray>("script");  // "" for the fake setup program, a binary
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("reason");
  QTest::newRow("a shell script") << QByteArray("#!/bin/sh\necho ran > ran.txt\n") << true << "";
  QTest::newRow("an interpreter with its argument")
      << QByteArray("#! /bin/sh -e\necho ran > ran.txt\nexit 0\n") << true << "";
  QTest::newRow("a script that fails")
      << QByteArray("#!/bin/sh\necho ran > ran.txt\nexit 4\n") << false << "Kod wyjścia: 4";
  // A binary without the execute bit has no interpreter line, so it cannot be started; the reason
  // names its full path on the medium.
  QTest::newRow("a binary") << QByteArray() << false
                            << "Nie można uruchomić programu instalacyjnego {medium}setup: ";
}

// Removable media often lose the execute bit.
void TInstallRunTest::RunInPlaceWithoutTheExecuteBit() {
  QFETCH(QByteArray, script);
  QFETCH(bool, ok);
  QFETCH(QString, reason);
  TWizardFixture w;
  zinst::test::TOkPresser presser(w.Dialog);
  w.Open({{"dest_dir_dlg", "0"}});
  // Script rows replace the fake setup binary with the script text.
  if (!script.isEmpty()) {
    QFile::remove(w.Home.Medium() + "setup");
    w.Home.WriteFile("medium/setup", script);
  }
  // Every execute bit is cleared, as on a medium that does not keep it.
  QVERIFY(QFile::setPermissions(w.Home.Medium() + "setup",
                                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  RunWizard(w);
  QCOMPARE(w.Form->LabInstallOK->isVisible(), ok);
  // In run-in-place mode the current directory is the medium's, so ran.txt lands there when the
  // script ran; the binary never starts.
  QCOMPARE(QFile::exists(w.Home.Medium() + "ran.txt"), !script.isEmpty());
  QCOMPARE(w.Form->ExitCode(), int(ok ? kExitInstalled : kExitRunFailed));
  const QString text = w.Form->LabFailReason->text();
  // For rows without a reason the empty string is contained in any text, so only the outcome is
  // checked.
  QVERIFY2(text.contains(reason.replace("{medium}", w.Home.Medium())), qPrintable(text));
  if (script.isEmpty()) {
    QVERIFY2(text.contains("(brak prawa wykonania)"), qPrintable(text));
    // Nothing was started, so the notice never appeared.
    QCOMPARE(presser.Shown, 0);  // nothing started, nothing to wait for
  }
}

void TInstallRunTest::CommandForAScript() {
  zinst::test::TTestHome home;
  const QString path = home.Path("s");
  // The extra spaces around and after the interpreter are dropped: the command is the interpreter,
  // its single argument, then the script's path.
  home.WriteFile("s", "#!/usr/bin/env  python3 \nprint()\n");
  QCOMPARE(CommandFor(path), (QStringList{"/usr/bin/env", "python3", path}));
  QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
  // With the execute bit set the interpreter line is ignored.
  QCOMPARE(CommandFor(path), QStringList{path});  // executable: run as it is
  home.WriteFile("t", "no interpreter line\n");
  // A file without "#!", a bare "#!" line and a missing file all give the path alone.
  QCOMPARE(CommandFor(home.Path("t")), QStringList{home.Path("t")});
  home.WriteFile("u", "#!\n");
  QCOMPARE(CommandFor(home.Path("u")), QStringList{home.Path("u")});
  QCOMPARE(CommandFor(home.Path("missing")), QStringList{home.Path("missing")});
}

void TInstallRunTest::RunInPlaceWaitsUntilTheProgramHasEnded() {
  TWizardFixture w;
  // In "wait" mode, as this test uses it, the fake program keeps running until medium/go exists
  // and then writes done.txt.
  qputenv("FAKE_SETUP_MODE", "wait");
  bool okEnabledWhileRunning = true;
  bool doneWhenOkEnabled = false;
  // Runs when the notice appears: records whether OK was enabled while the program still ran, then
  // lets the program end.
  zinst::test::TOkPresser presser(w.Dialog, [&](TZDlgMsg& d) {
    okEnabledWhileRunning = d.BtnOK->isEnabled();
    QCOMPARE(d.Kind, kMsgOk);
    w.Home.WriteFile("medium/go", "");  // now the program may end
  });
  // At the moment OK is clicked done.txt must exist, which shows that OK is enabled only after the
  // program has ended.
  QObject::connect(w.Dialog.BtnOK, &QPushButton::clicked,
                   [&] { doneWhenOkEnabled = QFile::exists(w.Home.Medium() + "done.txt"); });
  w.Open({{"dest_dir_dlg", "0"}});
  RunWizard(w);
  QCOMPARE(presser.Shown, 1);
  QCOMPARE(presser.LastText, QStringLiteral("Został uruchomiony zewnętrzny program.\r\n\r\n"
                                            "Wciśnij OK po zakończeniu jego działania."));
  QVERIFY(!okEnabledWhileRunning);
  QVERIFY(presser.OkWasDisabled);
  QVERIFY(doneWhenOkEnabled);
  QVERIFY(w.Dialog.BtnOK->isEnabled());
  // The wizard's timer is stopped once the wait is over.
  QVERIFY(!w.Form->Timer.isActive());
  QVERIFY(w.Form->LabInstallOK->isVisible());
  // Run-in-place leaves ProgramDir empty, so the checkbox offering the program directory stays
  // hidden.
  QVERIFY(!w.Form->CBShowProgramDir->isVisible());
  // No shortcut was written, so not even the desktop directory was made.
  QVERIFY(!QDir(w.Home.Desktop()).exists());
}

void TInstallRunTest::ClosingTheNoticeLetsTheRunGoOn() {
  TWizardFixture w;
  qputenv("FAKE_SETUP_MODE", "wait");
  // Closing the notice, rather than pressing OK, ends the wait while the program still runs.
  w.Dialog.SetShownHandler([](TZDlgMsg& d) { d.close(); });
  w.Open({{"dest_dir_dlg", "0"}});
  RunWizard(w);
  // The still-running program counts as a success.
  QVERIFY(w.Form->LabInstallOK->isVisible());
  QVERIFY(!QFile::exists(w.Home.Medium() + "done.txt"));  // still waiting for "go"
  // Let the program end before its directory goes.
  w.Home.WriteFile("medium/go", "");
  // Waits up to 30 seconds for the program to finish before the temporary home is removed.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(w.Home.Medium() + "done.txt"), 30000);
}

void TInstallRunTest::ShortcutFiles_data() {
  QTest::addColumn<bool>("desktop");
  QTest::addColumn<bool>("start");
  QTest::newRow("desktop and menu") << true << true;
  QTest::newRow("desktop only") << true << false;
  QTest::newRow("menu only") << false << true;
}

void TInstallRunTest::ShortcutFiles() {
  QFETCH(bool, desktop);
  QFETCH(bool, start);
  TWizardFixture w;
  // Two targets with one name and one icon: the second entry falls back to prog_name "Edytor" and
  // has no icon, and "bin\\b.exe" ends up as bin/b.exe below the destination.
  w.Open({{"shortcut_file_name", "a.exe|bin\\b.exe"},
          {"shortcut_descr", "Program A"},
          {"shortcut_ico", "a.png"}});
  // These three steps bring the wizard to the shortcut page, which the next line checks.
  w.Next();
  w.Forward();
  w.Next();
  QCOMPARE(w.Page(), int(kPageShortcut));
  w.Form->CBShrtDesktop->setChecked(desktop);
  w.Form->CBShrtStart->setChecked(start);
  RunWizard(w);
  QVERIFY(w.Form->LabInstallOK->isVisible());

  const QString dest = w.Destination();
  const QString a = EntryText("Program A", dest + "/a.exe", dest + "/a.png");
  const QString b = EntryText("Edytor", dest + "/bin/b.exe", "");
  const QString menu = w.Home.Applications() + "/Firma/Edytor/";
  // An entry that was not chosen must not exist, so reading it gives the empty text.
  QCOMPARE(QString::fromUtf8(ReadAll(w.Home.Desktop() + "/Program A.desktop")), desktop ? a : "");
  QCOMPARE(QString::fromUtf8(ReadAll(w.Home.Desktop() + "/Edytor.desktop")), desktop ? b : "");
  QCOMPARE(QString::fromUtf8(ReadAll(menu + "Program A.desktop")), start ? a : "");
  QCOMPARE(QString::fromUtf8(ReadAll(menu + "Edytor.desktop")), start ? b : "");
  if (desktop) {
    // The desktop entry is made executable by its owner.
    QVERIFY(QFileInfo(w.Home.Desktop() + "/Program A.desktop").permissions() & QFile::ExeOwner);
  }

  // A chosen menu also writes one .directory file per group level and a merged menu that lists the
  // group's entries.
  const QString directories = w.Home.Path(".local/share/desktop-directories/");
  const QString merged = w.Home.Path(".config/menus/applications-merged/zinst-Firma-Edytor.menu");
  QCOMPARE(QString::fromUtf8(ReadAll(directories + "zinst-Firma.directory")),
           start ? "[Desktop Entry]\nType=Directory\nName=Firma\n" : "");
  QCOMPARE(QString::fromUtf8(ReadAll(directories + "zinst-Firma-Edytor.directory")),
           start ? "[Desktop Entry]\nType=Directory\nName=Edytor\n" : "");
  QCOMPARE(QString::fromUtf8(ReadAll(merged)),
           !start ? QString()
                  : QString::fromLatin1(kMenuDoctype) +
                        "<Menu>\n"
                        "  <Name>Applications</Name>\n"
                        "  <Menu>\n"
                        "    <Name>Firma</Name>\n"
                        "    <Directory>zinst-Firma.directory</Directory>\n"
                        "    <Menu>\n"
                        "      <Name>Edytor</Name>\n"
                        "      <Directory>zinst-Firma-Edytor.directory</Directory>\n"
                        "      <Include>\n"
                        "        <Filename>Firma-Edytor-Program A.desktop</Filename>\n"
                        "        <Filename>Firma-Edytor-Edytor.desktop</Filename>\n"
                        "      </Include>\n"
                        "    </Menu>\n"
                        "  </Menu>\n"
                        "</Menu>\n");
}

void TInstallRunTest::ExecLinesReadBackAsTheTarget_data() {
  QTest::addColumn<QString>("dir");  // below the home
  // Each destination holds characters that a desktop entry's Exec line must escape: '%' and field
  // codes, or quotes, dollar, backquote and backslash.
  QTest::newRow("a percent sign") << "apps/100% Firma";
  QTest::newRow("a field code") << "apps/%f %U %%";
  QTest::newRow("quotes, dollar, backquote, backslash") << "apps/a\"b$c`d\\e";
}

// A '%' in the destination once gave entries that validate but that GNOME
// cannot start. The Exec line is read back here as a launcher reads it: the
// string escapes, then the quoted argument, then "%%" as '%'.
void TInstallRunTest::ExecLinesReadBackAsTheTarget() {
  QFETCH(QString, dir);
  zinst::test::TTestHome home;
  const QString target = home.Path(dir) + "/edytor";
  const QString link = home.Path("Desktop/Edytor.desktop");
  QVERIFY(WriteDesktopEntry(target, QString(), link));
  QString exec;
  // The last Exec= line counts, as the value after "Exec=".
  for (const QString& line : QString::fromUtf8(ReadAll(link)).split('\n')) {
    if (line.startsWith("Exec=")) exec = line.mid(5);
  }
  QString value;  // the string escapes
  // First pass: "\s" becomes a space, "\n" a newline, and a backslash before any other character
  // keeps that character.
  for (qsizetype i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) {
      const QChar next = exec[++i];
      value += next == 's' ? QChar(' ') : next == 'n' ? QChar('\n') : next;
    } else {
      value += exec[i];
    }
  }
  // The whole command must be a single quoted argument.
  QVERIFY2(value.startsWith('"') && value.endsWith('"'), qPrintable(value));
  QString argument;  // the quoted argument, its field codes
  // Second pass, inside the quotes: a backslash takes the next character literally and "%%" is the
  // only field code allowed, read as '%'.
  for (qsizetype i = 1; i + 1 < value.size(); ++i) {
    const QChar c = value[i];
    if (c == '\\') {
      argument += value[++i];
    } else if (c == '%') {
      QCOMPARE(value[++i], QChar('%'));  // any other field code would be expanded
      argument += c;
    } else {
      QVERIFY2(c != '"' && c != '`' && c != '$', qPrintable(value));  // must be escaped
      argument += c;
    }
  }
  // Read back this way, the argument must be exactly the target path.
  QCOMPARE(argument, target);
}

void TInstallRunTest::UnresolvedShortcutFoldersAreSkipped() {
  zinst::test::TTestHome home;
  home.WriteScript({{"prog_name", "ZinstSkipTest"},
                    {"def_dir_name", "ZinstSkipGroup"},
                    {"shortcut_file_name", "a.exe"}});
  TZInstallManager manager(home.Medium());
  // Without these variables neither the desktop nor the programs folder can be determined, as the
  // next two checks confirm.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"}) {
    qunsetenv(name);
  }
  QCOMPARE(GetSpecialFolder(kFolderDesktop), QString());
  QCOMPARE(GetSpecialFolder(kFolderPrograms), QString());
  TRecordingHost host;
  TInstallRun run(manager, host);
  run.CreateDesktopShortcuts(home.Path("dest"));
  run.CreateStartMenuShortcuts(home.Path("dest"));
  // Nothing may be written at the filesystem root, where entries would land if the empty folder
  // were used as a prefix.
  QVERIFY(!QFile::exists("/ZinstSkipTest.desktop"));
  QVERIFY(!QFile::exists("/ZinstSkipGroup"));
  QVERIFY(!QFile::exists("/applications"));
}

void TInstallRunTest::RunStepsWithoutWidgets() {
  zinst::test::TTestHome home;
  home.WriteScript({{"prog_name", "Edytor"}, {"run_file", "<APPDIR>setup"}});
  // Puts the fake setup program on the test medium as run_file.
  zinst::test::InstallFakeSetup(home);
  TZInstallManager manager(home.Medium());
  TRecordingHost host;
  TInstallRun run(manager, host);
  // No shortcuts are chosen, so the run ends after deleting the copy.
  QVERIFY(run.PerformInstall(home.Path("dest/"), false, false));
  // The exact progress sequence of a copy-and-run install.
  QCOMPARE(host.Progress, (QList<int>{0, 40, 45, 95, 100}));
  // Copy-and-run mode waits inside ExecAndWait, so the host is told of the running program but
  // never asked to wait.
  QCOMPARE(host.Events, (QStringList{"start", "running", "ended", "stop"}));
  // ProgramDir has no trailing slash even though dest was given with one.
  QCOMPARE(run.ProgramDir, home.Path("dest"));
  // The run leaves the current directory at the destination.
  QCOMPARE(QDir::currentPath(), home.Path("dest"));

  // The destination is where the run file lies: copying it onto itself and
  // deleting "the copy" would lose the original.
  QVERIFY(!run.PerformInstall(home.Medium(), false, false));
  QVERIFY(QFile::exists(home.Medium() + "setup"));
  // Called directly, CopyRunFile refuses the same case and gives an empty path.
  QCOMPARE(run.CopyRunFile(home.Medium() + "setup", home.Medium()), QString());
}

void TInstallRunTest::WizardClosedBeforeTheRunGivesCancelled() {
  TWizardFixture w;
  w.Open();
  w.Next();
  QCOMPARE(w.Page(), int(kPageLicence));
  QCOMPARE(w.Form->ExitCode(), int(kExitCancelled));
  // Answers the confirmation asked before cancelling.
  w.Dialog.SetAutomaticAnswer(kResultYes);  // Czy na pewno przerwać instalację?
  w.Form->BtnCancel->click();
  QVERIFY(!w.Form->isVisible());
  QCOMPARE(w.Form->ExitCode(), int(kExitCancelled));
  // The wizard closed before the run, so the setup program never ran.
  QVERIFY(!QFile::exists(w.Home.Medium() + "ran.txt"));
}

void TInstallRunTest::WizardWritesTheLogAskedFor() {
  TWizardFixture w;
  TInstallLog log;
  QVERIFY(log.Open(w.Home.Path("wizard.log")));
  w.Log = &log;
  // A shortcut_file_name of "-" leaves the shortcut list empty, as the two skip lines in the log
  // show.
  w.Open({{"shortcut_file_name", "-"}});
  RunWizard(w);
  QCOMPARE(w.Form->ExitCode(), int(kExitInstalled));
  QStringList lines;
  for (const QByteArray& line : ReadAll(w.Home.Path("wizard.log")).split('\n')) {
    // The first 21 bytes of each log line are the time stamp.
    if (!line.isEmpty()) lines << QString::fromUtf8(line.mid(21));  // after the time stamp
  }
  const QString dest = w.Destination();
  // Exactly eight lines: nothing else may be logged for this run.
  QCOMPARE(lines.size(), 8);
  // The free space varies, so only the start of the destination line is compared.
  QVERIFY(lines[0].startsWith("Katalog docelowy: " + dest + "/, wolne miejsce: "));
  QCOMPARE(lines.mid(1),
           (QStringList{
               "Skopiowano: " + w.Home.Medium() + "setup -> " + dest + "/setup",
               "Uruchamianie: " + dest + "/setup",
               "Kod wyjścia: 0 (powodzenie)",
               "Usunięto kopię: " + dest + "/setup",
               "Skróty w " + w.Home.Desktop() + "/ pominięte: shortcut_file_name jest pusty",
               "Skróty w " + w.Home.Applications() +
                   "/Firma/Edytor/ pominięte: shortcut_file_name jest pusty",
               "Wynik: instalacja zakończona pomyślnie",
           }));
}

QTEST_MAIN(TInstallRunTest)
#include "install_run_test.moc"
