/*
 * Drives the message box through Qt Test. Each modal test installs a shown handler that acts on
 * the visible dialog from inside ShowMsg's own loop, then checks the value ShowMsg returns. The
 * expected codes 1, 6, 7 and 2 are kResultOk, kResultYes, kResultNo and kResultCancel. Other tests
 * check which buttons each kind shows and where they sit, how CRLF text splits into lines, and
 * that an automatic answer returns without ever showing the window.
 */
#include "installer/DMsg.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

using zinst::TZDlgMsg;

class TMessageDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void Results_data();
  void Results();
  void KindsSwitchTheButtons();
  void LineBreaksStartNewLines();
  void AutomaticAnswer();
  void Keyboard_data();
  void Keyboard();
};

void TMessageDialogTest::Results_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("press");  // a button's caption, or "close"
  QTest::addColumn<bool>("okDisabled");
  QTest::addColumn<int>("result");
  // Kind 0 is kMsgOk and kind 1 is kMsgYesNo.
  QTest::newRow("OK") << 0 << "OK" << false << 1;
  QTest::newRow("Tak") << 1 << "Tak" << false << 6;
  QTest::newRow("Nie") << 1 << "Nie" << false << 7;
  QTest::newRow("close control, kind 0") << 0 << "close" << false << 2;
  QTest::newRow("close control, kind 1") << 1 << "close" << false << 2;
  // A disabled OK does not block the close control, which still ends the dialog with 2.
  QTest::newRow("close control while OK is disabled") << 0 << "close" << true << 2;
}

void TMessageDialogTest::Results() {
  QFETCH(int, kind);
  QFETCH(QString, press);
  QFETCH(bool, okDisabled);
  QFETCH(int, result);
  TZDlgMsg dialog;
  dialog.BtnOK->setEnabled(!okDisabled);
  bool shown = false;
  // The handler runs while ShowMsg's modal loop is active, so a click or close here decides the
  // value ShowMsg returns.
  dialog.SetShownHandler([&](TZDlgMsg& d) {
    shown = true;
    QCOMPARE(d.windowTitle(), QStringLiteral("Z-Instalator"));
    QCOMPARE(d.size(), QSize(336, 183));
    if (press == "close") {
      // close() reaches the dialog's reject override, which ends it with kResultCancel.
      d.close();
      return;
    }
    for (QPushButton* button : {d.BtnOK, d.BtnYes, d.BtnNo}) {
      // Captions are compared with the mnemonic '&' removed. The visibility check matters because
      // OK and Nie share one position.
      if (button->text().remove('&') == press && button->isVisible()) {
        QTest::mouseClick(button, Qt::LeftButton);
      }
    }
  });
  QCOMPARE(dialog.ShowMsg("Komunikat", kind), result);
  QVERIFY(shown);
  QVERIFY(!dialog.isVisible());
}

void TMessageDialogTest::KindsSwitchTheButtons() {
  TZDlgMsg dialog;
  // The dialog is shown so that isVisible on the buttons reflects SetKind; under a hidden parent
  // every child reports not visible.
  dialog.show();
  auto visible = [&] {
    return QList<bool>{dialog.BtnOK->isVisible(), dialog.BtnYes->isVisible(),
                       dialog.BtnNo->isVisible()};
  };
  dialog.SetKind(1);
  QCOMPARE(visible(), (QList<bool>{false, true, true}));
  dialog.SetKind(2);  // other kinds leave the buttons as they were
  QCOMPARE(visible(), (QList<bool>{false, true, true}));
  // The unknown kind is still stored, even though the buttons stay as they were.
  QCOMPARE(dialog.Kind, 2);
  dialog.SetKind(0);
  QCOMPARE(visible(), (QList<bool>{true, false, false}));
  // OK and Nie occupy one slot, with Tak wholly to its left.
  QCOMPARE(dialog.BtnNo->geometry(), dialog.BtnOK->geometry());
  QVERIFY(dialog.BtnYes->geometry().right() < dialog.BtnOK->geometry().left());
}

void TMessageDialogTest::LineBreaksStartNewLines() {
  TZDlgMsg dialog;
  // The two CRLF pairs make three blocks, with block 1 empty.
  dialog.SetMsgText("Został uruchomiony zewnętrzny program.\r\n\r\nWciśnij OK.");
  QCOMPARE(dialog.MemoMsg->document()->blockCount(), 3);
  QCOMPARE(dialog.MemoMsg->document()->findBlockByNumber(1).text(), QString());
  QCOMPARE(dialog.MemoMsg->document()->findBlockByNumber(2).text(), QStringLiteral("Wciśnij OK."));
  QVERIFY(dialog.MemoMsg->isReadOnly());
  QCOMPARE(dialog.MemoMsg->focusPolicy(), Qt::NoFocus);
}

void TMessageDialogTest::AutomaticAnswer() {
  TZDlgMsg dialog;
  // Any value >= 0 would be returned the same way; 7 is kResultNo.
  dialog.SetAutomaticAnswer(7);
  QCOMPARE(dialog.ShowMsg("Pytanie?", 1), 7);
  QCOMPARE(dialog.MsgText, QStringLiteral("Pytanie?"));
  QCOMPARE(dialog.Kind, 1);
  QVERIFY(!dialog.isVisible());
}

void TMessageDialogTest::Keyboard_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("result");
  QTest::newRow("Alt+T") << int(Qt::Key_T) << int(Qt::AltModifier) << 6;
  QTest::newRow("Alt+N") << int(Qt::Key_N) << int(Qt::AltModifier) << 7;
  // Nie holds the initial focus, so a plain Enter answers No.
  QTest::newRow("Enter: Nie, which has the focus") << int(Qt::Key_Return) << 0 << 7;
  QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << 2;
}

void TMessageDialogTest::Keyboard() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, result);
  TZDlgMsg dialog;
  dialog.SetShownHandler([&](TZDlgMsg& d) {
    // This waits until the dialog is the active window so that the synthetic key reaches it.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), d.BtnNo);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  });
  // A safety net: a key that answers nothing would leave the dialog open.
  QTimer::singleShot(10000, &dialog, [&] { dialog.done(-1); });
  // If the key answers nothing, the safety timer's done(-1) ends the loop and this comparison
  // fails instead of hanging.
  QCOMPARE(dialog.ShowMsg("Czy na pewno przerwać instalację?", 1), result);
}

QTEST_MAIN(TMessageDialogTest)
#include "DMsg_test.moc"
