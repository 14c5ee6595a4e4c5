/*
 * Drives the install wizard end to end through a test fixture and Qt Test, checking page order,
 * licence acceptance, destination and free-space rules, the folder dialog, keyboard use,
 * cancelling and closing, and how documents are shown; the pure page and summary rules are also
 * checked directly, with no window. init swaps the desktop opener for one that records each target
 * into Opened, so every test can assert exactly what it asked the desktop to open. Each
 * data-driven test pairs a _data method that adds columns and rows with a body that QFETCHes those
 * columns in the same order.
 */
#include "installer/FInstall.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "installer/ZUtils.h"
#include "installer/deploy/exit_codes.h"
#include "installer/platform/free_space.h"
#include "installer/platform/shell_open.h"
#include "installer/test_support/wizard_fixture.h"
#include "installer/widgets/copy_animation.h"
#include "installer/widgets/link_label.h"

using namespace zinst;
using zinst::test::TWizardFixture;

class TWizardTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test: empties Opened and routes desktop-open requests into it, so nothing is
  // really launched and each test sees only its own targets.
  void init() {
    Opened.clear();
    SetDesktopOpener([this](const QString& target) { Opened << target; });
  }
  // Replaces the recording opener, whose lambda captures this, with an empty one after each test.
  void cleanup() { SetDesktopOpener({}); }

  void WalkEveryPage_data();
  void WalkEveryPage();
  void LicenceMustBeAcceptedEveryTime();
  void DestinationRules();
  void FolderDialogAddsTheProgramDirectory_data();
  void FolderDialogAddsTheProgramDirectory();
  void WithoutScriptEverythingIsEmpty();
  void FrameAndMainPage();
  void KeyboardAlone();
  void CancelAsksFirst_data();
  void CancelAsksFirst();
  void ClosingDuringTheRunIsRefused();
  void HiddenLinksLeaveNoGap();
  void FolderDialogWritesNoSettings();
  void DocumentsOpenAtTheirTop_data();
  void DocumentsOpenAtTheirTop();
  void PageRules_data();
  void PageRules();
  void SummaryLines_data();
  void SummaryLines();

 private:
  // Targets handed to the desktop opener during the current test, in call order.
  QStringList Opened;
};

// Each row gives the two script flags as the strings written into the script, plus the page
// indices expected from Main to Summary. A destination flag of "0" also drops the shortcut page,
// so the last two rows share the path 0, 1, 4.
void TWizardTest::WalkEveryPage_data() {
  QTest::addColumn<QString>("destDirDlg");
  QTest::addColumn<QString>("shortcutDlg");
  QTest::addColumn<QList<int>>("pages");  // from Main to Summary
  QTest::newRow("both pages") << "1"
                              << "1" << QList<int>{0, 1, 2, 3, 4};
  QTest::newRow("no shortcut page") << "1"
                                    << "0" << QList<int>{0, 1, 2, 4};
  QTest::newRow("run in place, shortcuts forced off") << "0"
                                                      << "1" << QList<int>{0, 1, 4};
  QTest::newRow("run in place") << "0"
                                << "0" << QList<int>{0, 1, 4};
}

void TWizardTest::WalkEveryPage() {
  QFETCH(QString, destDirDlg);
  QFETCH(QString, shortcutDlg);
  QFETCH(QList<int>, pages);
  const bool dest = destDirDlg == "1";
  // Follows the manager's rule that shortcut_dlg counts only while dest_dir_dlg is on: the row
  // "0", "1" gives no shortcuts.
  const bool shortcuts = dest && shortcutDlg == "1";
  TWizardFixture w;
  // The presser answers the fixture's message dialog; its Shown count is checked after the run.
  zinst::test::TOkPresser presser(w.Dialog);
  w.Open({{"dest_dir_dlg", destDirDlg}, {"shortcut_dlg", shortcutDlg}});

  // Forward to the summary, back to Main, forward again: the same pages.
  QList<int> forward{w.Page()};
  // Back is disabled on Main; the backward walk below stops on that.
  QVERIFY(!w.Form->BtnPrev->isEnabled());
  // Steps forward one page at a time and records each index until the summary is reached.
  while (w.Page() != kPageSummary) {
    w.Forward();
    forward << w.Page();
  }
  QCOMPARE(forward, pages);
  QCOMPARE(w.Form->BtnNext->text(), QStringLiteral("&Instaluj"));
  // The program name is upper-cased; destination lines appear only when the destination page was
  // shown, and shortcut lines only when the shortcut page was, with both boxes at their default
  // ticked state.
  QStringList expected{"+ Instalacja programu:", "  - EDYTOR"};
  if (dest)
    expected << "+ Katalog docelowy:"
             << "  - " + UpperAZ(w.Destination());
  if (shortcuts) {
    expected << "+ Skróty:"
             << "  - Tworzony skrót na pulpicie"
             << "  - Tworzona grupa w Menu Start";
  }
  QCOMPARE(w.Form->MemoParams->toPlainText().split('\n'), expected);

  QList<int> backward{w.Page()};
  // Every page reached on the way back must offer Dalej, not Instaluj.
  while (w.Form->BtnPrev->isEnabled()) {
    w.Back();
    backward << w.Page();
    QCOMPARE(w.Form->BtnNext->text(), QStringLiteral("&Dalej >>"));
  }
  // The backward walk must visit the forward pages in reverse, e.g. 4, 2, 1, 0 for the no-shortcut
  // row.
  std::reverse(pages.begin(), pages.end());
  QCOMPARE(backward, pages);
  while (w.Page() != kPageSummary) w.Forward();

  // Next on the summary starts the install run and ends on the finish page.
  w.Next();
  QCOMPARE(w.Page(), int(kPageFinish));
  QVERIFY(w.Form->LabInstallOK->isVisible());
  QVERIFY(!w.Form->LabInstallFail->isVisible());
  // After the run the gauge stands at 100, the animation is hidden and stopped, and only Koniec is
  // left.
  QCOMPARE(w.Form->InstallProgress->value(), 100);
  QVERIFY(!w.Form->Animate->isVisible() && !w.Form->Animate->Active());
  QVERIFY(w.Form->BtnFinish->isVisible() && w.Form->BtnFinish->isEnabled());
  QVERIFY(!w.Form->BtnNext->isVisible() && !w.Form->BtnPrev->isVisible() &&
          !w.Form->BtnCancel->isVisible());
  QCOMPARE(w.Form->CBShowProgramDir->isVisible(), dest);
  // Without a destination the program runs on the medium itself; ran.txt marks where it ran.
  const QString ranIn = dest ? w.Destination() : w.Home.Medium();
  QVERIFY(QFile::exists(ranIn + "/ran.txt"));
  // The setup copied to the destination is removed while the one on the medium stays.
  QVERIFY(QFile::exists(w.Home.Medium() + "setup"));    // the original stays
  QVERIFY(!QFile::exists(w.Destination() + "/setup"));  // the copy is gone
  // The message dialog is answered once in the run-in-place rows and never when a destination was
  // chosen.
  QCOMPARE(presser.Shown, dest ? 0 : 1);
  QCOMPARE(QFile::exists(w.Home.Desktop() + "/Edytor.desktop"), shortcuts);
  QCOMPARE(QFile::exists(w.Home.Applications() + "/Firma/Edytor/Edytor.desktop"), shortcuts);

  // With a destination, Koniec hands that folder to the opener; in place, nothing is opened.
  w.Form->BtnFinish->click();
  QVERIFY(!w.Form->isVisible());
  QCOMPARE(Opened, dest ? QStringList{w.Destination()} : QStringList{});
}

// Acceptance is not remembered: the box is cleared each time the licence page is entered, whether
// from DestDir going back or from Main going forward.
void TWizardTest::LicenceMustBeAcceptedEveryTime() {
  TWizardFixture w;
  w.Open();
  w.Next();
  QCOMPARE(w.Page(), int(kPageLicence));
  QVERIFY(w.Form->LicenceText->toPlainText().startsWith("Licencja programu"));
  QCOMPARE(w.Form->LicenceText->toolTip(),
           QStringLiteral("Aby przejść dalej należy zaakceptować warunki licencji"));
  // Dalej stays disabled until the box is ticked and is disabled again when it is unticked.
  QVERIFY(!w.Form->BtnNext->isEnabled());
  w.Form->CBAccept->click();
  QVERIFY(w.Form->BtnNext->isEnabled());
  w.Form->CBAccept->click();
  QVERIFY(!w.Form->BtnNext->isEnabled());
  w.Form->CBAccept->click();
  w.Next();
  QCOMPARE(w.Page(), int(kPageDestDir));
  w.Back();
  QCOMPARE(w.Page(), int(kPageLicence));
  QVERIFY(!w.Form->CBAccept->isChecked());
  QVERIFY(!w.Form->BtnNext->isEnabled());
  w.Back();
  w.Next();
  QVERIFY(!w.Form->CBAccept->isChecked());
  QVERIFY(!w.Form->BtnNext->isEnabled());
}

void TWizardTest::DestinationRules() {
  TWizardFixture w;
  w.Open();
  // The default is in place, and checked for space, already on the Main page.
  QCOMPARE(w.Form->DestDirName->text(), w.Destination());
  QVERIFY(w.Form->BtnNext->isEnabled());
  w.Forward();
  w.Forward();
  QCOMPARE(w.Page(), int(kPageDestDir));

  QLineEdit* field = w.Form->DestDirName;
  // Clearing the field puts the default destination back.
  field->clear();
  QCOMPARE(field->text(), w.Destination());
  // LabCurrDrive names the mount point holding the home, and LabFreeSpace reads "N MB" with N
  // above zero.
  QCOMPARE(w.Form->LabCurrDrive->text(), MountPointOf(w.Home.Path()));
  QVERIFY(!w.Form->LabCurrDrive->text().isEmpty());
  const QRegularExpressionMatch space =
      QRegularExpression("^(\\d+) MB$").match(w.Form->LabFreeSpace->text());
  QVERIFY(space.hasMatch());
  QVERIFY(space.captured(1).toLongLong() > 0);
  QVERIFY(w.Form->BtnNext->isEnabled());

  // A relative path names no drive: 0 MB and no way on.
  QTest::keyClicks(field, "x");
  field->setText("relative/dir");
  // A relative path yields an empty drive, 0 MB and a disabled Dalej.
  QCOMPARE(w.Form->LabCurrDrive->text(), QString());
  QCOMPARE(w.Form->LabFreeSpace->text(), QStringLiteral("0 MB"));
  QVERIFY(!w.Form->BtnNext->isEnabled());

  // A directory yet to be made is measured on the nearest existing one.
  field->setText(w.Home.Path("not/yet/there"));
  // For "not/yet/there" under the home the nearest existing directory is the home, so its mount
  // point is shown and Dalej stays enabled.
  QCOMPARE(w.Form->LabCurrDrive->text(), MountPointOf(w.Home.Path()));
  QVERIFY(w.Form->BtnNext->isEnabled());

  // An existing destination warns in the summary and does not stop the run.
  QDir().mkpath(w.Home.Path("exists"));
  field->setText(w.Home.Path("exists"));
  // Two Next steps go DestDir, Shortcut, Summary.
  w.Next();
  w.Next();
  QCOMPARE(w.Page(), int(kPageSummary));
  // The warning follows the destination line and comes before the shortcut section.
  QVERIFY(w.Form->MemoParams->toPlainText().contains(
      "\n  - UWAGA! Katalog o podanej nazwie już istnieje.\n+ Skróty:"));
  w.Next();
  QVERIFY(w.Form->LabInstallOK->isVisible());
  // The run still goes ahead and runs inside the existing directory.
  QVERIFY(QFile::exists(w.Home.Path("exists/ran.txt")));
}

// Both columns are relative to the fixture's home. Rows: the program name Edytor is appended, a
// trailing slash is not doubled, a path already containing Edytor (as Edytor2 does) is left alone,
// and the containment test is case-sensitive, so edytor still gets /Edytor.
void TWizardTest::FolderDialogAddsTheProgramDirectory_data() {
  QTest::addColumn<QString>("picked");  // below the home
  QTest::addColumn<QString>("field");
  QTest::newRow("program name added") << "Apps"
                                      << "Apps/Edytor";
  QTest::newRow("trailing slash kept once") << "Apps/"
                                            << "Apps/Edytor";
  QTest::newRow("name already in the path") << "Edytor2"
                                            << "Edytor2";
  QTest::newRow("the test is case-sensitive") << "edytor"
                                              << "edytor/Edytor";
}

void TWizardTest::FolderDialogAddsTheProgramDirectory() {
  QFETCH(QString, picked);
  QFETCH(QString, field);
  TWizardFixture w;
  w.Open();
  QString title, start;
  // The stub records the dialog's title and start directory and answers with the picked path under
  // the home.
  w.Form->SetFolderDialog([&](QWidget*, const QString& t, const QString& s) {
    title = t;
    start = s;
    return w.Home.Path(picked);
  });
  w.Form->DestDirNameButton->click();
  QCOMPARE(title, QStringLiteral("Wybór katalogu docelowego"));
  // The dialog opens at the field's current value.
  QCOMPARE(start, w.Destination());
  QCOMPARE(w.Form->DestDirName->text(), w.Home.Path(field));

  // A cancelled dialog changes nothing.
  w.Form->SetFolderDialog([](QWidget*, const QString&, const QString&) { return QString(); });
  w.Form->DestDirNameButton->click();
  QCOMPARE(w.Form->DestDirName->text(), w.Home.Path(field));
}

void TWizardTest::WithoutScriptEverythingIsEmpty() {
  TWizardFixture w;
  w.OpenWizard();
  // With no script on the medium the manager writes the template config.ini.
  QVERIFY(QFile::exists(w.Home.Medium() + "config.ini"));
  // The title has nothing after "programu", the fields are empty, free space is 0 MB, Dalej is
  // disabled and all four links are hidden.
  QCOMPARE(w.Form->windowTitle(), QStringLiteral("   Instalacja programu "));
  QCOMPARE(w.Form->LabelTitle->text(), QString());
  QCOMPARE(w.Form->DestDirName->text(), QString());
  QCOMPARE(w.Form->LabCurrDrive->text(), QString());
  QCOMPARE(w.Form->LabFreeSpace->text(), QStringLiteral("0 MB"));
  QVERIFY(!w.Form->BtnNext->isEnabled());
  for (TLinkLabel* link :
       {w.Form->LabAbout, w.Form->LabAuthors, w.Form->LabVersion, w.Form->LabImportant}) {
    QVERIFY(!link->isVisible());
  }
}

void TWizardTest::FrameAndMainPage() {
  TWizardFixture w;
  // Making wersja.txt a directory lets LoadDocument find the path yet fail to read it.
  QDir().mkpath(w.Home.Medium() + "wersja.txt");  // exists, but cannot be read
  // important_file names a missing file, so LabImportant is hidden.
  w.Open({{"ver_file", "<APPDIR>wersja.txt"}, {"important_file", "<APPDIR>missing.txt"}});
  TFrmInstall& f = *w.Form;
  QCOMPARE(f.size(), QSize(532, 353));
  QCOMPARE(f.InstallPages->size(), QSize(352, 242));
  QCOMPARE(f.windowTitle(), QStringLiteral("   Instalacja programu Edytor"));
  QCOMPARE(f.LabelTitle->text(), QStringLiteral("Edytor"));
  QCOMPARE(f.LabelTitle->font().pixelSize(), 23);
  QCOMPARE(f.LabelAddr->text(), QStringLiteral("Firma Przykładowa, ul. Źródlana 1, Łódź"));
  QCOMPARE(f.LabWWW->Caption(), QStringLiteral("www.example.com"));
  QCOMPARE(w.Page(), int(kPageMain));
  QCOMPARE(f.MainText->toPlainText(), QStringLiteral("O programie Edytor: zażółć gęślą jaźń."));
  QVERIFY(f.LabAbout->isVisible() && f.LabAuthors->isVisible() && f.LabVersion->isVisible());
  QVERIFY(!f.LabImportant->isVisible());

  // Each link replaces MainText with its document.
  f.LabAuthors->clicked();
  QCOMPARE(f.MainText->toPlainText(), QStringLiteral("Autorzy: Jan Żółtowski"));
  // The read failure of the version file is reported as "Failed to Load Stream" and answered with
  // OK; MainText is left empty because LoadDocument clears the document first.
  w.Dialog.SetAutomaticAnswer(kResultOk);
  f.LabVersion->clicked();
  QCOMPARE(w.Dialog.MsgText, QStringLiteral("Failed to Load Stream"));
  QVERIFY(f.MainText->toPlainText().isEmpty());
  f.LabAbout->clicked();
  QVERIFY(f.MainText->toPlainText().startsWith("O programie"));

  // Hovering gives a link a shadow of size 1, and leaving takes it back to 0.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(f.LabAbout, &enter);
  QCOMPARE(f.LabAbout->ShadowSize(), 1);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(f.LabAbout, &leave);
  QCOMPARE(f.LabAbout->ShadowSize(), 0);

  // Clicking the web address opens the full URL and leaves no override cursor behind.
  QTest::mouseClick(f.LabWWW, Qt::LeftButton);
  QCOMPARE(Opened, QStringList{"http://www.example.com/kor/index.html"});
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);

  // Anuluj asks first; answering Tak closes the window.
  w.Dialog.SetAutomaticAnswer(kResultYes);  // Czy na pewno przerwać instalację?
  f.BtnCancel->click();
  QVERIFY(!f.isVisible());
}

namespace {

// Presses key in the widget that has the keyboard focus, as a user does.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // A key press needs a focused widget to go to.
  QWidget* focused = QApplication::focusWidget();
  QVERIFY(focused != nullptr);
  QTest::keyClick(focused, Qt::Key(key), modifiers);
}

void Activate(QWidget& window) {
  // Focus and key events reach the form only once its window is active, so this waits for that.
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace

// The whole install with the keyboard only: Enter, Tab, Space, mnemonics, Escape.
void TWizardTest::KeyboardAlone() {
  TWizardFixture w;
  w.Open();
  TFrmInstall& f = *w.Form;
  Activate(f);
  // On Main the text viewer is the first control to get the focus.
  QTRY_COMPARE(QApplication::focusWidget(), f.MainText);
  QVERIFY(f.BtnNext->isDefault());
  Press(Qt::Key_Tab);
  // Tab skips the disabled Wróć.
  QCOMPARE(QApplication::focusWidget(), f.BtnNext);  // Wróć is disabled on Main
  Press(Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), f.BtnCancel);
  // The flat Anuluj shows its focus.
  const QImage focusedCancel = f.BtnCancel->grab().toImage();
  Press(Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), f.MainText);
  QVERIFY(f.BtnCancel->grab().toImage() != focusedCancel);

  // Return presses the default Dalej.
  Press(Qt::Key_Return);
  QCOMPARE(w.Page(), int(kPageLicence));
  QCOMPARE(QApplication::focusWidget(), f.LicenceText);
  Press(Qt::Key_Return);  // not accepted yet: Dalej is disabled
  QCOMPARE(w.Page(), int(kPageLicence));
  // Alt+L is the accept box's mnemonic; QTRY_ waits until the box and Dalej have both changed.
  Press(Qt::Key_L, Qt::AltModifier);
  QTRY_VERIFY(f.CBAccept->isChecked() && f.BtnNext->isEnabled());
  Press(Qt::Key_Return);
  QCOMPARE(w.Page(), int(kPageDestDir));
  QCOMPARE(QApplication::focusWidget(), f.DestDirName);
  // Return in the line edit goes to the default button, not to the field.
  Press(Qt::Key_Return);  // from the field: Dalej
  QCOMPARE(w.Page(), int(kPageShortcut));
  QCOMPARE(QApplication::focusWidget(), f.CBShrtDesktop);
  // Space unticks the focused desktop box, Alt+P ticks it again and Alt+M unticks the Start menu
  // group, so only the desktop shortcut is made.
  Press(Qt::Key_Space);
  QVERIFY(!f.CBShrtDesktop->isChecked());
  Press(Qt::Key_P, Qt::AltModifier);
  QTRY_VERIFY(f.CBShrtDesktop->isChecked());
  Press(Qt::Key_M, Qt::AltModifier);
  QTRY_VERIFY(!f.CBShrtStart->isChecked());
  Press(Qt::Key_Return);
  QCOMPARE(w.Page(), int(kPageSummary));
  QCOMPARE(f.BtnNext->text(), QStringLiteral("&Instaluj"));
  QCOMPARE(QApplication::focusWidget(), f.MemoParams);
  // Alt+W and Alt+D are the mnemonics of Wróć and Dalej.
  Press(Qt::Key_W, Qt::AltModifier);  // << Wróć
  QTRY_COMPARE(w.Page(), int(kPageShortcut));
  Press(Qt::Key_D, Qt::AltModifier);  // Dalej >>
  QTRY_COMPARE(w.Page(), int(kPageSummary));

  // Return on the summary runs the install, after which Koniec has the focus.
  Press(Qt::Key_Return);  // Instaluj
  QCOMPARE(w.Page(), int(kPageFinish));
  QVERIFY(f.LabInstallOK->isVisible());
  QCOMPARE(QApplication::focusWidget(), f.BtnFinish);
  QVERIFY(QFile::exists(w.Home.Desktop() + "/Edytor.desktop"));
  QVERIFY(!QFile::exists(w.Home.Applications() + "/Firma/Edytor/Edytor.desktop"));
  // Escape after the run acts as Koniec: the window closes and the destination is opened.
  Press(Qt::Key_Escape);  // after the run Escape is Koniec
  QVERIFY(!f.isVisible());
  QCOMPARE(Opened, QStringList{w.Destination()});
}

// Every way of cancelling is tried with Nie and with Tak; the last row closes the message without
// an answer, which must also keep the wizard open.
void TWizardTest::CancelAsksFirst_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("answer");
  for (const char* how : {"Escape", "Alt+A", "Anuluj", "close control"}) {
    QTest::addRow("%s, Nie", how) << how << int(kResultNo);
    QTest::addRow("%s, Tak", how) << how << int(kResultYes);
  }
  QTest::newRow("Escape, the message closed") << "Escape" << int(kResultCancel);
}

// Anuluj once quit at the first Space without a word.
void TWizardTest::CancelAsksFirst() {
  QFETCH(QString, how);
  QFETCH(int, answer);
  TWizardFixture w;
  w.Open();
  Activate(*w.Form);
  w.Next();
  QCOMPARE(w.Page(), int(kPageLicence));
  w.Dialog.SetAutomaticAnswer(answer);
  if (how == "Escape") Press(Qt::Key_Escape);
  if (how == "Alt+A") Press(Qt::Key_A, Qt::AltModifier);
  if (how == "Anuluj") w.Form->BtnCancel->click();
  if (how == "close control") w.Form->close();
  // Every way of cancelling asks the same yes/no question.
  QTRY_COMPARE(w.Dialog.MsgText, QStringLiteral("Czy na pewno przerwać instalację?"));
  QCOMPARE(w.Dialog.Kind, kMsgYesNo);
  // Only Tak closes the window; otherwise the licence page stays, and the exit code stays
  // kExitCancelled since no run was made.
  QCOMPARE(w.Form->isVisible(), answer != kResultYes);
  QCOMPARE(w.Page(), int(kPageLicence));
  QCOMPARE(w.Form->ExitCode(), int(kExitCancelled));
}

// Closing the window during the run once hid it while the setup went on.
void TWizardTest::ClosingDuringTheRunIsRefused() {
  TWizardFixture w;
  // In this mode the setup keeps running until the poll below writes the go file.
  qputenv("FAKE_SETUP_MODE", "wait");
  w.Open();
  Activate(*w.Form);
  // The refusal messages are answered with OK.
  w.Dialog.SetAutomaticAnswer(kResultOk);
  int refusals = 0;
  bool visibleAfter = false;
  bool busyWhileRunning = false;
  // Polls every 20 ms while the run keeps events flowing; ran.txt shows the setup has started.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!QFile::exists(w.Destination() + "/ran.txt")) return;
    poll.stop();
    // Both the close control and Escape must be refused; MsgText is cleared between them so each
    // refusal is counted on its own.
    w.Form->close();  // the window's close control
    refusals += w.Dialog.MsgText.startsWith("Trwa instalacja") ? 1 : 0;
    w.Dialog.MsgText.clear();
    QTest::keyClick(w.Form.get(), Qt::Key_Escape);
    refusals += w.Dialog.MsgText.startsWith("Trwa instalacja") ? 1 : 0;
    visibleAfter = w.Form->isVisible();
    // A QProgressBar with maximum 0 shows a busy indicator instead of a percentage.
    busyWhileRunning = w.Form->InstallProgress->maximum() == 0;  // the gauge moves
    w.Home.WriteFile("apps/Firma/Edytor/go", "");                // now the setup may end
  });
  poll.start(20);
  while (w.Page() != kPageFinish) w.Forward();
  qunsetenv("FAKE_SETUP_MODE");
  QCOMPARE(refusals, 2);
  QVERIFY(visibleAfter);
  QVERIFY(busyWhileRunning);
  // After the run the gauge goes back to a 0 to 100 range, standing at 100.
  QCOMPARE(w.Form->InstallProgress->maximum(), 100);
  QCOMPARE(w.Form->InstallProgress->value(), 100);
  QVERIFY(w.Form->isVisible());
  QVERIFY(w.Form->LabInstallOK->isVisible());
  // done.txt is written only after the go file, so the setup ended on its own rather than being
  // killed.
  QVERIFY(QFile::exists(w.Destination() + "/done.txt"));  // the setup was not killed
  QCOMPARE(w.Form->ExitCode(), int(kExitInstalled));
  w.Form->close();  // after the run: no question
  QVERIFY(!w.Form->isVisible());
}

// The folder dialog once wrote ~/.config/QtProject.conf.
void TWizardTest::FolderDialogWritesNoSettings() {
  TWizardFixture w;
  w.Open();
  w.Forward();
  w.Forward();
  QCOMPARE(w.Page(), int(kPageDestDir));
  const QString before = w.Form->DestDirName->text();
  bool shown = false;
  // A zero-delay timer fires inside the modal dialog's event loop; it checks that dialog's title
  // and closes it with Escape.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    shown = dialog != nullptr && dialog->windowTitle() == "Wybór katalogu docelowego";
    if (dialog != nullptr) QTest::keyClick(dialog, Qt::Key_Escape);
  });
  // click returns only once the dialog has been closed.
  w.Form->DestDirNameButton->click();  // the real dialog, answered above
  QVERIFY(shown);
  QCOMPARE(w.Form->DestDirName->text(), before);
  // The fixture home's .config must stay empty after the real dialog was shown.
  QVERIFY(!QFile::exists(w.Home.Path(".config/QtProject.conf")));
  QVERIFY(
      QDir(w.Home.Path(".config")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TWizardTest::HiddenLinksLeaveNoGap() {
  TWizardFixture w;
  w.Open();  // no ver_file: Wersja is hidden
  TFrmInstall& f = *w.Form;
  QVERIFY(f.LabVersion->isHidden());
  // With Wersja hidden, Autorzy moves to the right edge; a right of left minus 21 leaves a
  // 20-pixel gap, since right() is left plus width minus 1.
  QCOMPARE(f.LabAuthors->geometry().right(), f.InstallPages->width() - 1);
  QCOMPARE(f.LabAbout->geometry().right(), f.LabAuthors->geometry().left() - 21);

  TWizardFixture all;
  // A readable ver_file shows Wersja, which then takes the right edge.
  all.Open({{"ver_file", "<APPDIR>about.txt"}});
  TFrmInstall& g = *all.Form;
  QCOMPARE(g.LabVersion->geometry().right(), g.InstallPages->width() - 1);
  QCOMPARE(g.LabAuthors->geometry().right(), g.LabVersion->geometry().left() - 21);
}

void TWizardTest::DocumentsOpenAtTheirTop_data() {
  QTest::addColumn<bool>("rtf");
  QTest::newRow("plain text") << false;
  QTest::newRow("RTF") << true;
}

// Long documents once opened scrolled to their last line.
void TWizardTest::DocumentsOpenAtTheirTop() {
  QFETCH(bool, rtf);
  QByteArray lines;
  // Writes 200 numbered lines; in RTF each ends in \par, so both forms give the same plain text.
  for (int i = 1; i <= 200; ++i)
    lines += "Wiersz " + QByteArray::number(i) + (rtf ? "\\par\n" : "\n");
  const QByteArray text = rtf ? "{\\rtf1\\ansi " + lines + "}" : lines;
  TWizardFixture w;
  w.Home.WriteFile("medium/dlugi.txt", text);
  w.Open({{"about_file", "<APPDIR>dlugi.txt"},
          {"authors_file", "<APPDIR>dlugi.txt"},
          {"licence_file", "<APPDIR>dlugi.txt"}});
  const auto atTop = [](QTextEdit* viewer) {
    QCoreApplication::processEvents();
    QVERIFY(viewer->toPlainText().startsWith("Wiersz 1\n"));
    QVERIFY(viewer->verticalScrollBar()->maximum() > 0);  // the document is longer than the view
    QCOMPARE(viewer->verticalScrollBar()->value(), 0);
    QCOMPARE(viewer->textCursor().position(), 0);
  };
  atTop(w.Form->MainText);
  // Scrolled down first, so the next document must be brought back to the top.
  w.Form->MainText->verticalScrollBar()->setValue(50);
  w.Form->LabAuthors->clicked();
  atTop(w.Form->MainText);
  w.Next();
  QCOMPARE(w.Page(), int(kPageLicence));
  atTop(w.Form->LicenceText);
  w.Back();
  // Re-entering the licence page must also scroll back to the top.
  w.Form->LicenceText->verticalScrollBar()->setValue(50);
  w.Next();
  atTop(w.Form->LicenceText);
}

// Entries are page indices: next of Finish is 6 and prior of Main is -1. Skipped pages still map,
// e.g. without a shortcut page next of 3 is 4 and prior of 3 is 2. The rows with a shortcut but no
// destination test the pure rule, which the manager never produces.
void TWizardTest::PageRules_data() {
  QTest::addColumn<bool>("dest");
  QTest::addColumn<bool>("shortcut");
  QTest::addColumn<QList<int>>("next");   // NextPage of pages 0 to 5
  QTest::addColumn<QList<int>>("prior");  // PriorPage of pages 0 to 5
  QTest::newRow("all") << true << true << QList<int>{1, 2, 3, 4, 5, 6}
                       << QList<int>{-1, 0, 1, 2, 3, 4};
  QTest::newRow("no shortcut") << true << false << QList<int>{1, 2, 4, 4, 5, 6}
                               << QList<int>{-1, 0, 1, 2, 2, 4};
  QTest::newRow("no destination") << false << true << QList<int>{1, 3, 3, 4, 5, 6}
                                  << QList<int>{-1, 0, 1, 1, 3, 4};
  QTest::newRow("neither") << false << false << QList<int>{1, 4, 4, 4, 5, 6}
                           << QList<int>{-1, 0, 1, 1, 1, 4};
}

void TWizardTest::PageRules() {
  QFETCH(bool, dest);
  QFETCH(bool, shortcut);
  QFETCH(QList<int>, next);
  QFETCH(QList<int>, prior);
  QList<int> gotNext, gotPrior;
  // Checks NextPage and PriorPage alone, for each of the kPageCount pages.
  for (int page = 0; page < kPageCount; ++page) {
    gotNext << NextPage(page, dest, shortcut);
    gotPrior << PriorPage(page, dest, shortcut);
  }
  QCOMPARE(gotNext, next);
  QCOMPARE(gotPrior, prior);
}

void TWizardTest::SummaryLines_data() {
  QTest::addColumn<bool>("dest");
  QTest::addColumn<bool>("exists");
  QTest::addColumn<bool>("shortcut");
  QTest::addColumn<bool>("desktop");
  QTest::addColumn<bool>("start");
  QTest::addColumn<QStringList>("lines");
  // UpperAZ turns only a to z to capitals: "Edytor Łódź 2" becomes "EDYTOR ŁóDź 2", with Ł, ó and
  // ź unchanged.
  const QStringList head{"+ Instalacja programu:", "  - EDYTOR ŁóDź 2"};
  const QStringList dir{"+ Katalog docelowy:", "  - /OPT/FIRMA/EDYTOR"};
  // With neither dialog shown only the head remains, whatever the shortcut boxes say.
  QTest::newRow("nothing chosen") << false << false << false << true << true << head;
  QTest::newRow("destination") << true << false << false << true << true << head + dir;
  QTest::newRow("existing destination")
      << true << true << false << true << true
      << head + dir + QStringList{"  - UWAGA! Katalog o podanej nazwie już istnieje."};
  QTest::newRow("both shortcuts") << true << false << true << true << true
                                  << head + dir +
                                         QStringList{"+ Skróty:", "  - Tworzony skrót na pulpicie",
                                                     "  - Tworzona grupa w Menu Start"};
  // Unticked boxes still get lines under Skróty, saying nothing is made.
  QTest::newRow("no shortcuts ticked")
      << true << false << true << false << false
      << head + dir +
             QStringList{"+ Skróty:", "  - Skrót na pulpicie nie jest tworzony",
                         "  - Grupa w Menu Start nie jest tworzona"};
}

void TWizardTest::SummaryLines() {
  QFETCH(bool, dest);
  QFETCH(bool, exists);
  QFETCH(bool, shortcut);
  QFETCH(bool, desktop);
  QFETCH(bool, start);
  QFETCH(QStringList, lines);
  // Builds the choices by hand, so the summary text is checked without a window.
  TSummaryChoices choices;
  choices.ProgName = "Edytor Łódź 2";  // only a to z are upper-cased
  choices.DestDirDlg = dest;
  choices.Destination = "/opt/Firma/Edytor";
  choices.DestinationExists = exists;
  choices.ShortcutDlg = shortcut;
  choices.DesktopShortcut = desktop;
  choices.StartMenuGroup = start;
  QCOMPARE(zinst::SummaryLines(choices), lines);
}

// QTEST_MAIN supplies main with a QApplication; the moc include is needed since the Q_OBJECT class
// is declared in this file.
QTEST_MAIN(TWizardTest)
#include "FInstall_test.moc"
