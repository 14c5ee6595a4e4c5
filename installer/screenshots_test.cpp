// Writes a picture of every wizard page and of the message dialog into the
// build directory (screenshots/), for a look at the layout and at the Polish
// letters.
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <memory>

#include "installer/platform/qt_translations.h"
#include "installer/platform/shell_open.h"
#include "installer/test_support/wizard_fixture.h"

using namespace zinst;
using zinst::test::TWizardFixture;

class TScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  // The pictures are taken under Qt's Polish translation, as the installer runs.
  void initTestCase() {
    QVERIFY(QDir().mkpath(ZINST_SCREENSHOTS));
    QVERIFY(InstallQtPolish(*QCoreApplication::instance()));
  }
  void QtSpeaksPolish();
  void EveryPage();
  void MessageDialog();

 private:
  static void Save(QWidget& widget, const QString& name) {
    const QPixmap picture = widget.grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(QStringLiteral(ZINST_SCREENSHOTS "/") + name + ".png"));
  }
};

// The folder dialog and the context menus once spoke English in the Polish
// installer.
void TScreenshotTest::QtSpeaksPolish() {
  // Qt's file dialog keeps its state in $XDG_CONFIG_HOME/QtProject.conf: a
  // temporary home keeps the user's own out of the test.
  const zinst::test::TTestHome home;
  QLineEdit edit;
  const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    texts << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
  }
  QVERIFY2(texts.contains("Zaznacz wszystko"), qPrintable(texts.join(", ")));

  QFileDialog dialog(nullptr, "Wybór katalogu docelowego");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  const QDialogButtonBox* buttons = dialog.findChild<QDialogButtonBox*>();
  QVERIFY(buttons != nullptr);
  QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), QStringLiteral("Anuluj"));
  dialog.show();
  Save(dialog, "10-folder-dialog");
}

void TScreenshotTest::EveryPage() {
  SetDesktopOpener([](const QString&) {});
  TWizardFixture w;
  w.Open({{"important_file", "<APPDIR>about.txt"}, {"ver_file", "<APPDIR>about.txt"}});
  // The window's font must have the Polish letters, or they would show as boxes.
  QVERIFY(!w.Form->Picture->pixmap().isNull());
  QVERIFY(!w.Form->BtnCancel->icon().isNull());
  const QFontMetrics metrics(w.Form->font());
  for (QChar c : QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ")) QVERIFY(metrics.inFont(c));

  const QStringList names{"1-main", "2-licence", "3-destdir", "4-shortcut", "5-summary"};
  for (const QString& name : names) {
    Save(*w.Form, name);
    w.Forward();
  }
  QCOMPARE(w.Page(), int(kPageFinish));
  Save(*w.Form, "6-finish-ok");

  TWizardFixture failing;
  failing.Open({{"run_file", "<APPDIR>nothing"}});
  while (failing.Page() != kPageFinish) failing.Forward();
  Save(*failing.Form, "7-finish-fail");
  SetDesktopOpener({});
}

void TScreenshotTest::MessageDialog() {
  TZDlgMsg dialog;
  dialog.SetShownHandler([](TZDlgMsg& d) {
    Save(d, d.Kind == kMsgOk ? "8-message-ok" : "9-message-yes-no");
    d.close();
  });
  dialog.ShowMsg(
      "Został uruchomiony zewnętrzny program.\r\n\r\nWciśnij OK po zakończeniu jego działania.",
      kMsgOk);
  dialog.ShowMsg("Problemy z dostępem do wskazanego dysku.\r\nSpróbować jeszcze raz?", kMsgYesNo);
  QVERIFY(QFile::exists(ZINST_SCREENSHOTS "/8-message-ok.png"));
  QVERIFY(QFile::exists(ZINST_SCREENSHOTS "/9-message-yes-no.png"));
}

QTEST_MAIN(TScreenshotTest)
#include "screenshots_test.moc"
