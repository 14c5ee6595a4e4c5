// The installer's command line, run through the real binary: the unattended
// install, its log, its exit codes, bad options and --help. The binary is
// copied onto a temporary medium (it reads config.ini from its own directory)
// and runs in a temporary HOME with no display at all: QT_QPA_PLATFORM,
// DISPLAY and WAYLAND_DISPLAY are removed from its environment.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "installer/deploy/exit_codes.h"
#include "installer/deploy/options.h"
#include "installer/test_support/test_env.h"

using namespace zinst;
using zinst::test::ReadAll;
using zinst::test::TTestHome;

using TKeys = QList<QPair<QString, QString>>;
// Registers TKeys with Qt's meta-type system so that QTest::addColumn and QFETCH can carry a list
// of key and value pairs as a data column.
Q_DECLARE_METATYPE(TKeys)

namespace {

// 120000 ms is two minutes. Run uses it for each installer run, and
// RunInPlaceWaitsForTheStartedProgram uses it for both of its waits.
constexpr int kProcessTimeoutMs = 120000;  // a safety net against a hanging installer

// The outcome of one installer run. ExitCode stays -1 when the run timed out or did not end
// normally, so any comparison with an expected code then fails.
struct TResult {
  int ExitCode = -1;
  QString Out;
  QString Err;
};

// A medium holding the installer, its script and the fake setup program, in a
// temporary home. "{home}" in texts stands for the home's path.
class TMedium final {
 public:
  // Copies the built installer (its path comes from ZINST_INSTALLER) next to the script and the
  // fake setup program. qFatal stops the whole test program when the copy fails, because no row
  // could run without it.
  TMedium() {
    const QString installer = Home.Medium() + "installer";
    if (!QFile::copy(QStringLiteral(ZINST_INSTALLER), installer)) qFatal("cannot copy installer");
    zinst::test::InstallFakeSetup(Home);
    Home.WriteFile("afile", "");  // a file where a directory is wanted
  }

  // The standard script (Edytor of Firma, the fake setup program, one
  // shortcut) with changes put over it; a value of "-" removes a key.
  TKeys Script(const TKeys& changes = {}) const {
    // Each change first removes every pair with its key and then appends the new pair at the end.
    // So {{"shortcut_dlg", "0"}} becomes a sixth key, and {{"run_file", "-"}} leaves four. The
    // resulting order is the order that ScriptLines expects in the log.
    TKeys keys = {{"prog_name", "Edytor"},
                  {"prog_dir_name", Home.Path("apps")},
                  {"def_dir_name", "Firma"},
                  {"run_file", "<APPDIR>setup"},
                  {"shortcut_file_name", "edytor"}};
    // No structured binding here: Clang 14 cannot capture one in a lambda.
    for (const auto& change : changes) {
      keys.removeIf([&](const auto& pair) { return pair.first == change.first; });
      if (change.second != "-") keys.append(change);
    }
    // The keys are written to the medium's script and also returned, so a test can rebuild the log
    // lines it expects from the same list.
    Home.WriteScript(keys);
    return keys;
  }

  // Drops the last character of Home.Path() before substituting it, because each text brings its
  // own "/" after {home}. Example: "{home}/dest" becomes the home path joined to "dest" by a
  // single slash.
  QString Expand(QString text) const { return text.replace("{home}", Home.Path().chopped(1)); }
  QStringList Expand(const QStringList& texts) const {
    QStringList expanded;
    for (const QString& text : texts) expanded << Expand(text);
    return expanded;
  }

  // Starts the installer without waiting and returns the medium's own QProcess, so the pointer is
  // valid only while this TMedium lives. Removing the three display variables forces the installer
  // to run with no display. FAKE_SETUP_MODE (for example "exit 4", "crash" or "wait") is passed
  // through to the fake setup program. The working directory is the home, so a relative --dest or
  // --log resolves inside it.
  QProcess* Start(const QStringList& arguments, const QString& setupMode) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      environment.remove(name);
    }
    environment.insert("FAKE_SETUP_MODE", setupMode);
    Process.setProcessEnvironment(environment);
    Process.setWorkingDirectory(Home.Path());
    Process.start(Home.Medium() + "installer", Expand(arguments));
    return &Process;
  }

  // Runs the installer to its end and collects exit code, standard output and standard error. On a
  // timeout, or on an end that is not normal, only standard error is kept, so the test can still
  // show what was printed.
  TResult Run(const QStringList& arguments, const QString& setupMode = "exit 0") {
    Start(arguments, setupMode);
    TResult result;
    if (!Process.waitForFinished(kProcessTimeoutMs) ||
        Process.exitStatus() != QProcess::NormalExit) {
      // The kill is followed by a wait so that the process has ended before its standard error is
      // read.
      Process.kill();
      Process.waitForFinished();
      result.Err = QString::fromLocal8Bit(Process.readAllStandardError());
      return result;
    }
    result.ExitCode = Process.exitCode();
    result.Out = QString::fromLocal8Bit(Process.readAllStandardOutput());
    result.Err = QString::fromLocal8Bit(Process.readAllStandardError());
    return result;
  }

  // The log's lines without their time stamps (each checked for its form);
  // the free megabytes and the mount point of the destination line, which
  // depend on the machine, become "N MB".
  QStringList LogLines(const QString& path = "{home}/install.log") const {
    // Each log line must begin with "YYYY-MM-DD HH:MM:SS" followed by two blanks; only the text
    // after them is kept.
    static const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.*)$");
    // Example: ", wolne miejsce: 1234 MB na /home" becomes ", wolne miejsce: N MB". A line reading
    // "wolne miejsce: 0 MB" with no " na /" after it is left as it is.
    static const QRegularExpression space("(, wolne miejsce: )\\d+ MB na /.*$");
    QStringList lines;
    const QString text = QString::fromUtf8(ReadAll(Expand(path)));
    // SkipEmptyParts drops the empty piece after the final newline, along with any blank lines.
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
      const QRegularExpressionMatch match = stamp.match(line);
      // The first line without a time stamp replaces the whole result, so the comparison fails and
      // shows that line.
      if (!match.hasMatch()) return {"no time stamp: " + line};
      lines << match.captured(1).replace(space, "\\1N MB");
    }
    // A log that does not end with a newline gets an extra marker line, so the comparison fails.
    if (!text.isEmpty() && !text.endsWith('\n')) lines << "no line end";
    return lines;
  }

  // The path goes through Expand first, so "{home}/..." texts can be checked directly.
  bool Exists(const QString& path) const { return QFileInfo::exists(Expand(path)); }

  // The temporary home holding the medium, the script and the user's directories; it is created
  // when the medium is created.
  TTestHome Home;
  // One process per medium, used by both Start and Run.
  QProcess Process;
};

// The script's lines of the log for the keys written, unknown named apart.
QStringList ScriptLines(const TKeys& keys, const QString& unknown, const QString& flags) {
  QStringList names;
  for (const auto& pair : keys) {
    if (pair.first != unknown) names << pair.first;
  }
  QStringList lines = {"Skrypt: {home}/medium/config.ini", "Klucze skryptu: " + names.join(", ")};
  if (!unknown.isEmpty()) lines << "Nieznane klucze skryptu: " + unknown;
  lines << "Ustawienia: " + flags;
  for (const auto& [key, value] : keys) {
    if (key == "run_file") lines << "run_file: " + value + " -> {home}/medium/setup";
  }
  return lines;
}

// The arguments of a complete unattended install into {home}/dest; the rows add to them or replace
// them.
const QStringList kInstall = {"--silent", "--accept-licence", "--dest={home}/dest"};

}  // namespace

// Each test function builds a new TMedium, so no row sees the files, the log or the shortcuts left
// by another row.
class TDeployTest : public QObject {
  Q_OBJECT

 private slots:
  void Outcomes_data();
  void Outcomes();
  void LogLines_data();
  void LogLines();
  void BadOptionsAndScripts_data();
  void BadOptionsAndScripts();
  void RunInPlaceWaitsForTheStartedProgram();
  void HelpIsPrintedInPolish_data();
  void HelpIsPrintedInPolish();
};

void TDeployTest::Outcomes_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<TKeys>("changes");
  QTest::addColumn<QString>("mode");  // FAKE_SETUP_MODE
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("ranIn");  // where the setup program ran; "" nowhere
  QTest::addColumn<bool>("desktop");
  QTest::addColumn<bool>("menu");
  const QString dest = "{home}/dest";
  // The standard script with no changes: the setup program is copied to {home}/dest and run there,
  // and both kinds of shortcut are written.
  QTest::newRow("installed") << kInstall << TKeys{} << "exit 0" << 0 << dest << true << true;
  // With no --dest, the destination is prog_dir_name, then def_dir_name, then prog_name from the
  // standard script: {home}/apps, Firma, Edytor.
  QTest::newRow("default destination")
      << QStringList{"--silent", "--accept-licence"} << TKeys{} << "exit 0" << 0
      << "{home}/apps/Firma/Edytor" << true << true;
  // The relative destination is resolved against the working directory, which Start sets to the
  // home.
  QTest::newRow("relative destination")
      << QStringList{"--silent", "--accept-licence", "--dest=rel/dest"} << TKeys{} << "exit 0" << 0
      << "{home}/rel/dest" << true << true;
  QTest::newRow("no shortcuts chosen") << kInstall + QStringList{"--no-desktop", "--no-menu"}
                                       << TKeys{} << "exit 0" << 0 << dest << false << false;
  QTest::newRow("desktop only") << kInstall + QStringList{"--no-menu"} << TKeys{} << "exit 0" << 0
                                << dest << true << false;
  // shortcut_dlg=0 in the script turns both kinds of shortcut off, even though no --no-desktop or
  // --no-menu is given.
  QTest::newRow("shortcut page off")
      << kInstall << TKeys{{"shortcut_dlg", "0"}} << "exit 0" << 0 << dest << false << false;
  // A setup program that stopped with an error was once reported as success.
  QTest::newRow("exit code 4 is a failure")
      << kInstall << TKeys{} << "exit 4" << 1 << dest << false << false;
  // success_codes replaces the set of codes counted as success. The next row shows that "3" alone
  // turns a 0 from the setup program into a failure.
  QTest::newRow("exit code 3 listed in success_codes")
      << kInstall << TKeys{{"success_codes", "0,3"}} << "exit 3" << 0 << dest << true << true;
  QTest::newRow("exit code 0 not listed in success_codes")
      << kInstall << TKeys{{"success_codes", "3"}} << "exit 0" << 1 << dest << false << false;
  QTest::newRow("setup ended by a signal")
      << kInstall << TKeys{} << "crash" << 1 << dest << false << false;
  // The run file does not exist, so nothing runs anywhere and no shortcut is written.
  QTest::newRow("run file missing") << kInstall << TKeys{{"run_file", "<APPDIR>nothing"}}
                                    << "exit 0" << 1 << "" << false << false;
  // afile is the plain file made by TMedium's constructor, so no directory can be created under
  // it.
  QTest::newRow("destination cannot be made")
      << QStringList{"--silent", "--accept-licence", "--dest={home}/afile/x"} << TKeys{} << "exit 0"
      << 1 << "" << false << false;
  // dest_dir_dlg=0 runs the setup program from the medium itself, with no copy and no shortcuts.
  QTest::newRow("run in place, exit 0") << kInstall << TKeys{{"dest_dir_dlg", "0"}} << "exit 0" << 0
                                        << "{home}/medium" << false << false;
  QTest::newRow("run in place, exit 5 is a failure")
      << kInstall << TKeys{{"dest_dir_dlg", "0"}} << "exit 5" << 1 << "{home}/medium" << false
      << false;
  // Without --accept-licence nothing runs, and the installer exits with 2 rather than the failure
  // code 1.
  QTest::newRow("licence not accepted") << QStringList{"--silent", "--dest={home}/dest"} << TKeys{}
                                        << "exit 0" << 2 << "" << false << false;
  // The destination lies in /proc; the installer refuses with exit code 2 before running anything.
  QTest::newRow("no free space at the destination")
      << QStringList{"--silent", "--accept-licence", "--dest=/proc/zinst-dest"} << TKeys{}
      << "exit 0" << 2 << "" << false << false;
}

void TDeployTest::Outcomes() {
  QFETCH(QStringList, arguments);
  QFETCH(TKeys, changes);
  QFETCH(QString, mode);
  QFETCH(int, exitCode);
  QFETCH(QString, ranIn);
  QFETCH(bool, desktop);
  QFETCH(bool, menu);
  TMedium medium;
  medium.Script(changes);
  const TResult result = medium.Run(arguments, mode);
  QCOMPARE(result.ExitCode, exitCode);
  QCOMPARE(result.Out, QString());
  // Standard error is empty exactly when the expected code equals kExitInstalled.
  QCOMPARE(result.Err.isEmpty(), exitCode == kExitInstalled);
  // Only for rows whose setup program ran and ended with its own code. mode.mid(5) skips "exit ",
  // so "exit 4" gives "4".
  if (exitCode == kExitRunFailed && !ranIn.isEmpty() && mode.startsWith("exit ")) {
    // The setup program's own code is reported, not just a failure.
    QVERIFY2(result.Err.contains("Kod wyjścia: " + mode.mid(5)), qPrintable(result.Err));
  }
  // ran.txt in a directory is taken as the sign that the setup program ran there. An empty ranIn
  // expects no ran.txt at "/ran.txt".
  QCOMPARE(medium.Exists(ranIn + "/ran.txt"), !ranIn.isEmpty());
  // The destination exists only in the rows where the setup program ran in it. A refusal, a failed
  // creation and a run in place all leave it absent.
  QCOMPARE(medium.Exists("{home}/dest"), ranIn == "{home}/dest");
  if (!ranIn.isEmpty() && ranIn != "{home}/medium") {
    QVERIFY(!medium.Exists(ranIn + "/setup"));  // the copy is gone, even after a failure
  }
  // The setup program on the medium is never removed, even in rows where a copy of it was deleted.
  QVERIFY(medium.Exists("{home}/medium/setup"));
  QCOMPARE(medium.Exists("{home}/Desktop/Edytor.desktop"), desktop);
  // The menu entry and the merged menu file both follow the same column: either both are written
  // or neither is.
  QCOMPARE(medium.Exists("{home}/.local/share/applications/Firma/Edytor/Edytor.desktop"), menu);
  QCOMPARE(medium.Exists("{home}/.config/menus/applications-merged/zinst-Firma-Edytor.menu"), menu);
  // No --log option is given, so no log file may appear.
  QVERIFY(!medium.Exists("{home}/install.log"));  // no log unless asked for
}

void TDeployTest::LogLines_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<TKeys>("changes");
  QTest::addColumn<QString>("mode");
  QTest::addColumn<int>("exitCode");
  // In the row that uses it, this column names a key that the script line lists apart from the
  // known keys.
  QTest::addColumn<QString>("unknown");  // the misspelt key of the script, if any
  QTest::addColumn<QString>("flags");
  QTest::addColumn<QStringList>("lines");  // after the script's lines
  const QString silent = "Instalacja bez okien (--silent)";
  const QString accepted = "Licencja zaakceptowana (--accept-licence)";
  // The lines common to every row that copies the setup program to {home}/dest and runs it there.
  const QStringList run = {
      accepted,
      "Katalog docelowy: {home}/dest/, wolne miejsce: N MB",
      "Skopiowano: {home}/medium/setup -> {home}/dest/setup",
      "Uruchamianie: {home}/dest/setup",
  };
  const QString deleted = "Usunięto kopię: {home}/dest/setup";
  const QString desktopEntry =
      "Skrót zapisany: {home}/Desktop/Edytor.desktop -> {home}/dest/edytor";
  const QString menuEntry =
      "Skrót zapisany: {home}/.local/share/applications/Firma/Edytor/Edytor.desktop -> "
      "{home}/dest/edytor";
  const QString success = "Wynik: instalacja zakończona pomyślnie";
  const QString failure = "Wynik: instalacja nieudana";
  // The settings line for a script that sets neither key.
  const QString on = "dest_dir_dlg=1, shortcut_dlg=1";

  QTest::newRow("installed") << kInstall << TKeys{} << "exit 0" << 0 << "" << on
                             << run + QStringList{"Kod wyjścia: 0 (powodzenie)",
                                                  deleted,
                                                  desktopEntry,
                                                  menuEntry,
                                                  "Grupa menu zapisana: Firma/Edytor",
                                                  success,
                                                  "Kod wyjścia instalatora: 0"};
  QTest::newRow("shortcuts not chosen")
      << kInstall + QStringList{"--no-desktop", "--no-menu"} << TKeys{} << "exit 0" << 0 << "" << on
      << run + QStringList{"Kod wyjścia: 0 (powodzenie)",
                           deleted,
                           "Skróty na pulpicie pominięte: nie wybrano",
                           "Skróty w menu pominięte: nie wybrano",
                           success,
                           "Kod wyjścia instalatora: 0"};
  QTest::newRow("shortcut page off")
      << kInstall << TKeys{{"shortcut_dlg", "0"}} << "exit 0" << 0 << ""
      << "dest_dir_dlg=1, shortcut_dlg=0"
      << run + QStringList{"Kod wyjścia: 0 (powodzenie)", deleted,
                           "Skróty pominięte: shortcut_dlg=0", success,
                           "Kod wyjścia instalatora: 0"};
  // shortcut_file_name is removed and a misspelt key is added in its place. The installer then
  // reports each shortcut directory as skipped and lists shortcut_fil_name as unknown.
  QTest::newRow("no shortcut files, a misspelt key")
      << kInstall << TKeys{{"shortcut_file_name", "-"}, {"shortcut_fil_name", "edytor"}} << "exit 0"
      << 0 << "shortcut_fil_name" << on
      << run + QStringList{"Kod wyjścia: 0 (powodzenie)",
                           deleted,
                           "Skróty w {home}/Desktop/ pominięte: shortcut_file_name jest pusty",
                           "Skróty w {home}/.local/share/applications/Firma/Edytor/ pominięte: "
                           "shortcut_file_name jest pusty",
                           success,
                           "Kod wyjścia instalatora: 0"};
  // The "crash" mode ends the setup program by signal 6, logged as exit code -6, minus the signal
  // number.
  QTest::newRow("setup ended by a signal")
      << kInstall << TKeys{} << "crash" << 1 << "" << on
      << run + QStringList{"Kod wyjścia: -6 (niepowodzenie)", deleted,
                           "Przyczyna: Program instalacyjny setup został przerwany (sygnał 6).",
                           failure, "Kod wyjścia instalatora: 1"};
  // The destination cannot be created, so no copy, run or deletion lines follow the destination
  // line.
  QTest::newRow("copy fails") << QStringList{"--silent", "--accept-licence",
                                             "--dest={home}/afile/x"}
                              << TKeys{} << "exit 0" << 1 << "" << on
                              << QStringList{accepted,
                                             "Katalog docelowy: {home}/afile/x/, wolne miejsce: "
                                             "N MB",
                                             "Kopiowanie nieudane: nie można utworzyć katalogu "
                                             "{home}/afile/x/",
                                             "Przyczyna: Nie można utworzyć katalogu docelowego "
                                             "{home}/afile/x/: {home}/afile nie jest katalogiem",
                                             failure,
                                             "Kod wyjścia instalatora: 1"};
  // With dest_dir_dlg=0 the settings line also reports shortcut_dlg=0, although the script sets
  // only dest_dir_dlg. --dest is logged as ignored, and the run is from the medium.
  QTest::newRow("run in place, failing")
      << kInstall << TKeys{{"dest_dir_dlg", "0"}} << "exit 5" << 1 << ""
      << "dest_dir_dlg=0, shortcut_dlg=0"
      << QStringList{accepted,
                     "--dest pominięte: program uruchamiany w miejscu (dest_dir_dlg=0)",
                     "Katalog docelowy: brak (dest_dir_dlg=0, program uruchamiany w miejscu)",
                     "Uruchamianie w miejscu: {home}/medium/setup",
                     "Program zakończony, kod wyjścia: 5",
                     "Przyczyna: Program instalacyjny setup zakończył się błędem. Kod wyjścia: 5",
                     failure,
                     "Kod wyjścia instalatora: 1"};
  // The refusal comes before any licence or destination line; after it there is only the
  // installer's exit code.
  QTest::newRow("licence not accepted")
      << QStringList{"--silent", "--dest={home}/dest"} << TKeys{} << "exit 0" << 2 << "" << on
      << QStringList{
             "Odmowa: instalacja przerwana: warunki licencji nie zostały zaakceptowane "
             "(brak --accept-licence)",
             "Kod wyjścia instalatora: 2"};
  // The free space is logged as "0 MB" with no mount point, so LogLines leaves it unchanged.
  QTest::newRow("no free space")
      << QStringList{"--silent", "--accept-licence", "--dest=/proc/zinst-dest"} << TKeys{}
      << "exit 0" << 2 << "" << on
      << QStringList{accepted, "Katalog docelowy: /proc/zinst-dest, wolne miejsce: 0 MB",
                     "Odmowa: instalacja przerwana: brak wolnego miejsca albo dostępu do dysku "
                     "katalogu docelowego",
                     "Kod wyjścia instalatora: 2"};
  // A script without run_file is refused with exit code 3. ScriptLines then adds no run_file line,
  // because the key is absent from keys.
  QTest::newRow("no run file in the script")
      << kInstall << TKeys{{"run_file", "-"}} << "exit 0" << 3 << "" << on
      << QStringList{"Odmowa: skrypt {home}/medium/config.ini nie podaje programu (run_file)",
                     "Kod wyjścia instalatora: 3"};
}

void TDeployTest::LogLines() {
  QFETCH(QStringList, arguments);
  QFETCH(TKeys, changes);
  QFETCH(QString, mode);
  QFETCH(int, exitCode);
  QFETCH(QString, unknown);
  QFETCH(QString, flags);
  QFETCH(QStringList, lines);
  TMedium medium;
  const TKeys keys = medium.Script(changes);
  // The relative log path resolves in the home, which is where LogLines reads it by default.
  const TResult result = medium.Run(arguments + QStringList{"--log=install.log"}, mode);
  QCOMPARE(result.ExitCode, exitCode);
  // Every log starts with the --silent line and the script's lines, then the row's own lines.
  const QStringList expected =
      QStringList{"Instalacja bez okien (--silent)"} + ScriptLines(keys, unknown, flags) + lines;
  // Both sides are expanded, so the expected "{home}" texts match the real paths in the log.
  QCOMPARE(medium.LogLines(), medium.Expand(expected));
}

void TDeployTest::BadOptionsAndScripts_data() {
  QTest::addColumn<QStringList>("arguments");
  // "none" writes no script, and "empty" writes a file holding only a comment line.
  QTest::addColumn<QString>("script");  // "standard", "none", "empty"
  QTest::addColumn<QString>("error");   // the first line on standard error
  const QString log = "--log={home}/install.log";
  QTest::newRow("unknown option") << QStringList{"--silent", "--bogus", log} << "standard"
                                  << "nieznana opcja: --bogus";
  // Qt's own -platform option is rejected like any other unknown option.
  QTest::newRow("an option of Qt's") << QStringList{"-platform", "offscreen"} << "standard"
                                     << "nieznana opcja: -platform";
  QTest::newRow("a bare argument") << QStringList{"--silent", "dest"} << "standard"
                                   << "nieoczekiwany argument: dest";
  // --dest takes its value only as --dest=KATALOG, so the following argument does not count as its
  // value.
  QTest::newRow("value missing") << QStringList{"--silent", "--dest", log} << "standard"
                                 << "opcja --dest wymaga wartości: --dest=KATALOG";
  QTest::newRow("empty value") << QStringList{"--silent", "--log="} << "standard"
                               << "opcja --log wymaga wartości: --log=PLIK";
  QTest::newRow("a flag with a value") << QStringList{"--silent=1"} << "standard"
                                       << "opcja --silent nie przyjmuje wartości";
  QTest::newRow("given twice") << QStringList{"--silent", "--no-menu", "--no-menu"} << "standard"
                               << "opcja --no-menu podana więcej niż raz";
  QTest::newRow("licence without --silent") << QStringList{"--accept-licence", log} << "standard"
                                            << "opcja --accept-licence działa tylko z --silent";
  QTest::newRow("destination without --silent") << QStringList{"--dest={home}/dest"} << "standard"
                                                << "opcja --dest działa tylko z --silent";
  QTest::newRow("log cannot be written, silent")
      << QStringList{"--silent", "--accept-licence", "--log={home}/no-dir/install.log"}
      << "standard"
      << "nie można zapisać dziennika {home}/no-dir/install.log";
  // A log that cannot be written is rejected with the bad-options code even without --silent.
  QTest::newRow("log cannot be written, wizard")
      << QStringList{"--log={home}/no-dir/install.log"} << "standard"
      << "nie można zapisać dziennika {home}/no-dir/install.log";
  QTest::newRow("no script") << kInstall << "none"
                             << "brak skryptu instalacji {home}/medium/config.ini";
  QTest::newRow("script without its section")
      << kInstall << "empty"
      << "skrypt {home}/medium/config.ini nie podaje programu (run_file)";
}

void TDeployTest::BadOptionsAndScripts() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, script);
  QFETCH(QString, error);
  TMedium medium;
  if (script == "standard") medium.Script();
  if (script == "empty") medium.Home.WriteFile("medium/config.ini", "; nothing here\n");
  // This snapshot is compared at the end, which shows that the installer left the script, or its
  // absence, untouched.
  const QByteArray scriptBefore = ReadAll(medium.Expand("{home}/medium/config.ini"));
  const TResult result = medium.Run(arguments);
  QCOMPARE(result.ExitCode, int(kExitBadOptions));
  // Only the first line of standard error is checked, and it must carry the "installer: " prefix.
  QCOMPARE(result.Err.split('\n').value(0), "installer: " + medium.Expand(error));
  QCOMPARE(result.Out, QString());
  // Nothing was done: no run, no shortcut, no template written for a
  // missing script, no log for options that were not understood.
  QVERIFY(!medium.Exists("{home}/dest"));
  QVERIFY(!medium.Exists("{home}/medium/ran.txt"));
  QVERIFY(!medium.Exists("{home}/Desktop"));
  QCOMPARE(ReadAll(medium.Expand("{home}/medium/config.ini")), scriptBefore);
  QVERIFY(!medium.Exists("{home}/install.log"));
}

void TDeployTest::RunInPlaceWaitsForTheStartedProgram() {
  TMedium medium;
  // dest_dir_dlg=0 makes the setup program run from the medium. The "wait" mode keeps it running
  // until {home}/medium/go appears.
  medium.Script({{"dest_dir_dlg", "0"}});
  QProcess* installer =
      medium.Start({"--silent", "--accept-licence", "--log={home}/install.log"}, "wait");
  // The program has started and waits for "go": the installer must still be
  // waiting for it.
  QTRY_VERIFY_WITH_TIMEOUT(medium.Exists("{home}/medium/ran.txt"), kProcessTimeoutMs);
  // The installer is still running at this point, so it has not yet returned from its wait for the
  // setup program.
  QCOMPARE(installer->state(), QProcess::Running);
  QVERIFY(!medium.Exists("{home}/medium/done.txt"));
  // Writing go releases the fake setup program, which then writes done.txt and ends.
  medium.Home.WriteFile("medium/go", "");
  QVERIFY(installer->waitForFinished(kProcessTimeoutMs));
  QCOMPARE(installer->exitStatus(), QProcess::NormalExit);
  QCOMPARE(installer->exitCode(), int(kExitInstalled));
  QVERIFY(medium.Exists("{home}/medium/done.txt"));
  // The log records the setup program's end with its code, 0.
  QVERIFY(medium.LogLines().contains("Program zakończony, kod wyjścia: 0"));
}

void TDeployTest::HelpIsPrintedInPolish_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::newRow("alone") << QStringList{"--help"};
  // --help wins over the other options given with it, which here include --silent.
  QTest::newRow("with other options") << QStringList{"--silent", "--help", "--no-menu"};
}

void TDeployTest::HelpIsPrintedInPolish() {
  QFETCH(QStringList, arguments);
  TMedium medium;  // no script: --help reads none and writes no template
  const TResult result = medium.Run(arguments);
  // Printing help exits with the same code as a successful install.
  QCOMPARE(result.ExitCode, int(kExitInstalled));
  QCOMPARE(result.Err, QString());
  // The output is compared with HelpText() character for character. The checks that follow confirm
  // its first line and the options it must name.
  QCOMPARE(result.Out, HelpText());
  QVERIFY(result.Out.startsWith("Użycie: installer [opcje]\n"));
  for (const char* option :
       {"--silent", "--accept-licence", "--dest=KATALOG", "--no-desktop", "--no-menu", "--log=PLIK",
        "--help", "Kody wyjścia", "success_codes"}) {
    QVERIFY2(result.Out.contains(QString::fromUtf8(option)), option);
  }
  // No script was written, and help does not create one.
  QVERIFY(!medium.Exists("{home}/medium/config.ini"));
}

// Runs without a QApplication, so the test program itself needs no display.
QTEST_GUILESS_MAIN(TDeployTest)
#include "silent_install_test.moc"
