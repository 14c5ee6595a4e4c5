/*
 * Qt Test cases for how TZInstallManager reads config.ini, plus the helpers it relies on (TIniFile
 * writing, SplitString, LoadDocument). Each case makes a fresh TTestHome, writes a script or file
 * into its medium directory and constructs a manager there. Construction is what reads the script,
 * or writes the template when the script is missing. Each data-driven case is a _data slot that
 * adds rows, paired with the slot of the same name that fetches one row per run.
 */
#include "installer/TZMg.h"

#include <unistd.h>

#include <QDir>
#include <QStringEncoder>
#include <QTest>
#include <QTextDocument>

#include "installer/ZUtils.h"
#include "installer/platform/ini_file.h"
#include "installer/test_support/test_env.h"

using zinst::TZInstallManager;
using zinst::test::TTestHome;

namespace {

// text in UTF-16 of the given byte order, with its byte order mark first, as
// Windows Notepad saves "Unicode" files.
QByteArray Utf16WithMark(const QString& text, QStringEncoder::Encoding encoding) {
  // WriteBom puts the byte order mark before the encoded text, and the encoding alone picks the
  // byte order, so the little- and big-endian rows differ only in byte order.
  QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
  return encoder(text);
}

}  // namespace

class TScriptTest : public QObject {
  Q_OBJECT

 private slots:
  void MissingScriptWritesTheTemplateInOrder();
  void TemplateThatCannotBeWrittenStopsTheRun();
  void SectionHeaderAloneGivesTheDefaults();
  void Flags_data();
  void Flags();
  void ExpandAppDir_data();
  void ExpandAppDir();
  void MarkerInTheInstallerDirectoryStillEnds();
  void IniRules_data();
  void IniRules();
  void WritingKeepsOrderAndReplacesInPlace();
  void SplitString_data();
  void SplitString();
  void LoadDocument();
};

// The first manager finds no script, so it writes the template and keeps empty strings and both
// flags true. The second manager, built later in the same directory, reads that template back as
// an ordinary script.
void TScriptTest::MissingScriptWritesTheTemplateInOrder() {
  TTestHome home;
  TZInstallManager first(home.Medium());
  QVERIFY(first.ProgName.isEmpty());
  QVERIFY(first.ProgDirName.isEmpty());
  QVERIFY(first.RunFile.isEmpty());
  QVERIFY(first.DestDirDlg);
  QVERIFY(first.ShortcutDlg);

  // The template ends with a newline, so splitting at '\n' leaves a final empty item, hence the ""
  // closing the expected list. Lines ending in CRLF would keep a '\r' on each item and fail the
  // comparison.
  const QStringList lines =
      QString::fromUtf8(zinst::test::ReadAll(home.Medium() + "config.ini")).split('\n');
  const QString tail =
      QStringLiteral(" (<APPDIR> to katalog z plikami instalacji zakonczony \"\\\")]");
  const QStringList expected = {
      "[INSTALL_CONFIG]",
      "prog_name=[nazwa instalowanego programu (tytuł)]",
      "prog_dir_name=[nazwa katalogu \"Program Files\"]",
      "def_dir_name=[domyślna nazwa podkatalogu]",
      "firm_addr=[dane adresowe firmy]",
      "www_addr=[adres serwisu WWW postaci np. http://www.example.com/index.html]",
      "run_file=[sciezka dostepu do uruchamianego pliku" + tail,
      "licence_file=[sciezka dostepu do pliku z licencja" + tail,
      "about_file=[sciezka dostepu do pliku about" + tail,
      "authors_file=[sciezka dostepu do pliku z danymi autorow" + tail,
      "ver_file=[sciezka dostepu do pliku z informacjami o wersji" + tail,
      "important_file=[sciezka dostepu do pliku z waznymi dodatkowymi informacjami" + tail,
      "shortcut_file_name=[nazwa pliku (w katalogu docelowym), do którego tworzony jest skrót]",
      "shortcut_descr=[opis (podpis) tworzonego skrótu]",
      "shortcut_ico=[nazwa pliku (w katalogu docelowym) z ikoną skrótu]",
      "dest_dir_dlg=[czy wyświetlać dialog wyboru katalogu docelowego - 0/1]",
      "shortcut_dlg=[czy wyświetlać dialog dodawania skrótów - 0/1]",
      "",
  };
  // Comparing whole lists checks the order of the keys, not only that each one is present.
  QCOMPARE(lines, expected);

  // The next start reads the template; its flag texts are no numbers.
  TZInstallManager second(home.Medium());
  QCOMPARE(second.ProgName, QStringLiteral("[nazwa instalowanego programu (tytuł)]"));
  QCOMPARE(second.ShortcutDescr, QStringLiteral("[opis (podpis) tworzonego skrótu]"));
  QVERIFY(second.DestDirDlg);
  QVERIFY(second.ShortcutDlg);
}

// The medium directory does not exist, so writing the template must fail. QFAIL is reached only
// when the constructor returns normally.
void TScriptTest::TemplateThatCannotBeWrittenStopsTheRun() {
  TTestHome home;
  const QString medium = home.Path("no/such/medium/");
  try {
    TZInstallManager manager(medium);
    QFAIL("no error");
  } catch (const zinst::EInstallError& error) {
    // The message carries the full script path, medium plus "config.ini".
    QCOMPARE(QString::fromUtf8(error.what()), "Unable to write to " + medium + "config.ini");
  }
}

void TScriptTest::SectionHeaderAloneGivesTheDefaults() {
  TTestHome home;
  // No keys, so the script holds only the section header.
  home.WriteScript({});
  TZInstallManager manager(home.Medium());
  QVERIFY(manager.ProgName.isEmpty());
  QVERIFY(manager.DefDirName.isEmpty());
  QVERIFY(manager.WwwAddr.isEmpty());
  // An empty prog_dir_name falls back to DefaultProgDirName, while the other strings stay empty.
  QCOMPARE(manager.ProgDirName, zinst::DefaultProgDirName());
  // geteuid() of 0 is root, which gets "/opt/"; any other user gets ~/.local/opt/.
  QCOMPARE(manager.ProgDirName,
           geteuid() == 0 ? QStringLiteral("/opt/") : QDir::homePath() + "/.local/opt/");
  QVERIFY(manager.DestDirDlg);
  QVERIFY(manager.ShortcutDlg);
}

// The rows show the flag rules. A value that reads as zero (decimal, 0x or 0X, $ hex, or quoted)
// turns a flag off, and any other number, negative included, keeps it on. Text that is not wholly
// a number, such as "yes", "0abc" or "", keeps the default true. dest_dir_dlg=0 also forces
// ShortcutDlg off even when shortcut_dlg=1. Traced example: in "hex $10, 0X0", $10 is 16 and
// nonzero, so dest stays true; 0X0 is zero, so shortcut is false.
void TScriptTest::Flags_data() {
  QTest::addColumn<QString>("destDirDlg");  // "-" leaves the key out
  QTest::addColumn<QString>("shortcutDlg");
  QTest::addColumn<bool>("dest");
  QTest::addColumn<bool>("shortcut");
  QTest::newRow("both missing") << "-"
                                << "-" << true << true;
  QTest::newRow("1 0") << "1"
                       << "0" << true << false;
  QTest::newRow("0 forces shortcut off") << "0"
                                         << "1" << false << false;
  QTest::newRow("0x0 is zero") << "0x0"
                               << "1" << false << false;
  QTest::newRow("yes is the default") << "yes"
                                      << "1" << true << true;
  QTest::newRow("hex $10, 0X0") << "$10"
                                << "0X0" << true << false;
  QTest::newRow("negative is true") << "-1"
                                    << "2" << true << true;
  QTest::newRow("trailing junk is the default") << "0abc"
                                                << "" << true << true;
  QTest::newRow("quoted zero") << "\"0\""
                               << "1" << false << false;
}

void TScriptTest::Flags() {
  QFETCH(QString, destDirDlg);
  QFETCH(QString, shortcutDlg);
  QFETCH(bool, dest);
  QFETCH(bool, shortcut);
  TTestHome home;
  QList<QPair<QString, QString>> keys;
  // A key is written only when its column is not "-", so "both missing" yields a header-only
  // script.
  if (destDirDlg != "-") keys.append({"dest_dir_dlg", destDirDlg});
  if (shortcutDlg != "-") keys.append({"shortcut_dlg", shortcutDlg});
  home.WriteScript(keys);
  TZInstallManager manager(home.Medium());
  QCOMPARE(manager.DestDirDlg, dest);
  QCOMPARE(manager.ShortcutDlg, shortcut);
}

// The medium directory ends in '/'. Replacing the marker together with the separator after it
// leaves exactly one '/' in every form. Backslashes read from the script have already become '/'.
void TScriptTest::ExpandAppDir_data() {
  QTest::addColumn<QString>("value");     // as written in the script
  QTest::addColumn<QString>("expanded");  // "@" stands for the installer directory
  QTest::newRow("backslash form") << "<APPDIR>\\docs\\licence.rtf"
                                  << "@docs/licence.rtf";
  QTest::newRow("bare form") << "<APPDIR>docs\\licence.rtf"
                             << "@docs/licence.rtf";
  QTest::newRow("slash form") << "<APPDIR>/docs/licence.rtf"
                              << "@docs/licence.rtf";
  QTest::newRow("lower case is not the marker") << "<appdir>docs"
                                                << "<appdir>docs";
  QTest::newRow("no marker") << "/srv/setup"
                             << "/srv/setup";
  // Each occurrence is expanded, not only the first.
  QTest::newRow("twice") << "<APPDIR>a|<APPDIR>\\b"
                         << "@a|@b";
}

void TScriptTest::ExpandAppDir() {
  QFETCH(QString, value);
  QFETCH(QString, expanded);
  TTestHome home;
  home.WriteScript({{"licence_file", value}});
  TZInstallManager manager(home.Medium());
  // replace acts on the fetched copy, turning each "@" into the medium directory before the
  // comparison.
  QCOMPARE(manager.ExpandAppDir(manager.LicenceFile), expanded.replace("@", home.Medium()));
}

// The replacement here contains the marker itself. A repeat-until-unchanged replacement would
// never finish, so the test checks that the call returns and expands the marker only once.
void TScriptTest::MarkerInTheInstallerDirectoryStillEnds() {
  TTestHome home;
  // Path() builds a name inside the test home, and mkpath creates it because the manager will
  // write its template there.
  const QString medium = home.Path("<APPDIR>/");
  QDir().mkpath(medium);
  TZInstallManager manager(medium);
  QCOMPARE(manager.ExpandAppDir("<APPDIR>setup"), medium + "setup");
}

// Each row is the raw bytes of config.ini and the ProgName expected from them. Without a byte
// order mark, the rows expect UTF-8 only when the bytes are valid UTF-8 and every character lies
// within Latin Extended-A. Anything else is read as code page 1250, which is why the last two rows
// decode byte by byte.
void TScriptTest::IniRules_data() {
  QTest::addColumn<QByteArray>("script");
  QTest::addColumn<QString>("progName");
  const QByteArray long3000(3000, 'x');
  // A 3000-character value comes back cut to 2047 characters.
  QTest::newRow("3000 characters read as 2047") << "[INSTALL_CONFIG]\nprog_name=" + long3000 + "\n"
                                                << QString(2047, 'x');
  QTest::newRow("names without regard to case")
      << QByteArray("[install_config]\nPROG_NAME=Edytor\n") << "Edytor";
  // Only the outer pair of double quotes is removed; the single quotes inside it stay.
  QTest::newRow("trimmed, one pair of quotes removed")
      << QByteArray("[INSTALL_CONFIG]\n  prog_name =  \"'Edytor'\"  \n") << "'Edytor'";
  QTest::newRow("other sections and comments ignored")
      << QByteArray("[OTHER]\nprog_name=A\n[INSTALL_CONFIG]\n;prog_name=B\nprog_name=C\n") << "C";
  // Also shows that a '\r' before the line break is not kept in the value.
  QTest::newRow("first key wins, CRLF lines")
      << QByteArray("[INSTALL_CONFIG]\r\nprog_name=first\r\nprog_name=second\r\n") << "first";
  QTest::newRow("UTF-8") << QByteArray("[INSTALL_CONFIG]\nprog_name=Zażółć gęślą\n")
                         << "Zażółć gęślą";
  QTest::newRow("code page 1250")
      << QByteArray(
             "[INSTALL_CONFIG]\nprog_name=Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 \xa3\xd3\x8c\x8f\n")
      << "Zażółć gęślą ŁÓŚŹ";
  const QString notepad = "[INSTALL_CONFIG]\r\nprog_name=Zażółć gęślą\r\n";
  QTest::newRow("Notepad's Unicode: UTF-16 little-endian with its mark")
      << Utf16WithMark(notepad, QStringEncoder::Utf16LE) << "Zażółć gęślą";
  QTest::newRow("UTF-16 big-endian with its mark")
      << Utf16WithMark(notepad, QStringEncoder::Utf16BE) << "Zażółć gęślą";
  QTest::newRow("Notepad's UTF-8 with its mark")
      << "\xEF\xBB\xBF" + notepad.toUtf8() << "Zażółć gęślą";
  QTest::newRow("a mark and a key at the start")
      << QByteArray("\xEF\xBB\xBF[INSTALL_CONFIG]\nprog_name=Ed\n") << "Ed";
  // \xD3\xA3 ("ÓŁ" in code page 1250) is also valid UTF-8, for U+04E3.
  QTest::newRow("Notepad's ANSI that is valid UTF-8 by chance")
      << QByteArray("[INSTALL_CONFIG]\r\nprog_name=SP\xD3\xA3KA\r\n") << "SPÓŁKA";
  QTest::newRow("a Linux editor's UTF-8 with Latin-1 letters")
      << QByteArray("[INSTALL_CONFIG]\nprog_name=Café Müller Łódź\n") << "Café Müller Łódź";
  QTest::newRow("UTF-8 beyond Latin Extended-A is read as code page 1250")
      << QByteArray("[INSTALL_CONFIG]\nprog_name=\xE2\x80\x9E\n") << "â€ž";
}

void TScriptTest::IniRules() {
  QFETCH(QByteArray, script);
  QFETCH(QString, progName);
  TTestHome home;
  // The bytes are written directly rather than through WriteScript so that marks and encodings
  // reach the file unchanged. The temporary manager reads them on construction.
  home.WriteFile("medium/config.ini", script);
  QCOMPARE(TZInstallManager(home.Medium()).ProgName, progName);
}

// Section and key names match without regard to case. An existing key is replaced on its own line
// and takes the new spelling ("x=1" becomes "X=4"). A new key goes after the section's last key,
// before its blank line. A new section is appended after a blank line, and the leading comment
// survives.
void TScriptTest::WritingKeepsOrderAndReplacesInPlace() {
  TTestHome home;
  home.WriteFile("a.ini", "; note\n[ONE]\nx=1\n\n[TWO]\ny=2\n");
  const zinst::TIniFile ini(home.Path("a.ini"));
  QVERIFY(ini.WriteString("one", "z", "3"));
  QVERIFY(ini.WriteString("ONE", "X", "4"));
  QVERIFY(ini.WriteString("THREE", "w", "5"));
  QCOMPARE(zinst::test::ReadAll(home.Path("a.ini")),
           QByteArray("; note\n[ONE]\nX=4\nz=3\n\n[TWO]\ny=2\n\n[THREE]\nw=5\n"));
}

void TScriptTest::SplitString_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("items");
  QTest::newRow("empty") << "" << QStringList{};
  QTest::newRow("one") << "a.exe" << QStringList{"a.exe"};
  QTest::newRow("a|b") << "a|b" << QStringList{"a", "b"};
  QTest::newRow("a||b") << "a||b" << QStringList{"a", "", "b"};
  QTest::newRow("|a") << "|a" << QStringList{"", "a"};
  QTest::newRow("a|") << "a|" << QStringList{"a", ""};
  QTest::newRow("not trimmed") << " a | b " << QStringList{" a ", " b "};
}

void TScriptTest::SplitString() {
  QFETCH(QString, text);
  QFETCH(QStringList, items);
  // The list starts non-empty, so each row also checks that SplitString clears it first. The
  // "empty" row must end with no item at all.
  QStringList list{"left over"};
  zinst::SplitString(list, text, "|");
  QCOMPARE(list, items);
}

// A missing file returns false yet still empties the document, since "old" was set before. A code
// page 1250 text and a UTF-16 text with a mark both decode to the same string. A directory named
// folder.rtf exists but cannot be read as a file, so loading it throws.
void TScriptTest::LoadDocument() {
  TTestHome home;
  home.WriteScript({});
  home.WriteFile("medium/about.txt", "O programie: \xbf\xf3\xb3w");  // code page 1250
  QDir().mkpath(home.Medium() + "folder.rtf");
  TZInstallManager manager(home.Medium());
  QTextDocument document;
  document.setPlainText("old");
  QVERIFY(!manager.LoadDocument("<APPDIR>missing.rtf", document));
  QVERIFY(document.isEmpty());
  QVERIFY(manager.LoadDocument("<APPDIR>\\about.txt", document));
  QCOMPARE(document.toPlainText(), QStringLiteral("O programie: żółw"));
  home.WriteFile("medium/about16.txt", Utf16WithMark("O programie: żółw", QStringEncoder::Utf16LE));
  QVERIFY(manager.LoadDocument("<APPDIR>about16.txt", document));
  QCOMPARE(document.toPlainText(), QStringLiteral("O programie: żółw"));
  QVERIFY_THROWS_EXCEPTION(zinst::EInstallError,
                           manager.LoadDocument("<APPDIR>folder.rtf", document));
}

// QTEST_MAIN creates the application object and runs every private slot in turn. The .moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TScriptTest)
#include "TZMg_test.moc"
