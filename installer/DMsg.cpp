/*
 * Builds the fixed-size message box: a picture panel on the left, a borderless read-only text area
 * beside it, and a bottom bar where OK and Nie share one slot. SetKind chooses which buttons show
 * and SetMsgText fills the text. ShowMsg calls both, then returns the automatic answer or centres
 * the dialog and runs it modally. Each button ends the modal loop with its own result code, and a
 * shown handler, if set, is queued to run once the dialog is visible.
 */
#include "installer/DMsg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "installer/widgets/copy_animation.h"

namespace zinst {

namespace {

constexpr int kWidth = 336;
constexpr int kHeight = 183;
constexpr int kPanelWidth = 111;
constexpr int kBarHeight = 41;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

}  // namespace

TZDlgMsg::TZDlgMsg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Z-Instalator"));
  setFixedSize(kWidth, kHeight);
  setModal(true);

  auto* picture = new QLabel(this);
  picture->setGeometry(0, 0, kPanelWidth, kHeight - kBarHeight);
  picture->setPixmap(Artwork());
  picture->setScaledContents(true);

  MemoMsg = new QPlainTextEdit(this);
  MemoMsg->setGeometry(kPanelWidth + 8, 8, kWidth - kPanelWidth - 16, kHeight - kBarHeight - 12);
  MemoMsg->setReadOnly(true);
  MemoMsg->setFocusPolicy(Qt::NoFocus);
  MemoMsg->setFrameShape(QFrame::NoFrame);
  MemoMsg->setBackgroundRole(QPalette::Window);
  MemoMsg->viewport()->setBackgroundRole(QPalette::Window);
  MemoMsg->viewport()->setAutoFillBackground(false);

  // Centres the buttons in the bottom bar: 183 - 41 + (41 - 25) / 2 = 150. The rightmost slot
  // starts at 336 - 8 - 75 = 253, and Tak sits 8 pixels further left at 170.
  const int buttonTop = kHeight - kBarHeight + (kBarHeight - kButtonHeight) / 2;
  const int right = kWidth - 8 - kButtonWidth;
  BtnOK = new QPushButton(QStringLiteral("OK"), this);
  BtnOK->setGeometry(right, buttonTop, kButtonWidth, kButtonHeight);
  BtnNo = new QPushButton(QStringLiteral("&Nie"), this);
  // Nie takes exactly OK's place; SetKind never shows both of them.
  BtnNo->setGeometry(right, buttonTop, kButtonWidth, kButtonHeight);
  // Tak is made after Nie, so Nie comes first in the default focus chain and takes the initial
  // focus.
  BtnYes = new QPushButton(QStringLiteral("&Tak"), this);
  BtnYes->setGeometry(right - 8 - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
  connect(BtnOK, &QPushButton::clicked, this, &TZDlgMsg::BtnOKClick);
  connect(BtnYes, &QPushButton::clicked, this, &TZDlgMsg::BtnYesClick);
  connect(BtnNo, &QPushButton::clicked, this, &TZDlgMsg::BtnNoClick);
  // Without this call all three buttons would appear, overlapping, when the dialog is first shown.
  SetKind(kMsgOk);
}

void TZDlgMsg::SetMsgText(const QString& text) {
  MsgText = text;
  MemoMsg->clear();
  QString lines = text;
  // Each CRLF pair becomes one newline, so "a\r\n\r\nb" gives three blocks with an empty middle
  // one.
  lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  MemoMsg->setPlainText(lines);
}

void TZDlgMsg::SetKind(int kind) {
  Kind = kind;
  if (kind == kMsgOk) {
    BtnYes->hide();
    BtnNo->hide();
    BtnOK->show();
  } else if (kind == kMsgYesNo) {
    BtnYes->show();
    BtnNo->show();
    BtnOK->hide();
  }
}

int TZDlgMsg::ShowMsg(const QString& text, int kind) {
  SetMsgText(text);
  SetKind(kind);
  // This returns only after the text and kind are stored, so MsgText and Kind still reflect this
  // call even though nothing is shown.
  if (AutomaticAnswer >= 0) return AutomaticAnswer;
  // With no primary screen the dialog keeps its current position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  return exec();
}

void TZDlgMsg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (ShownHandler) {
    // The handler is deferred to the event loop, so it runs once exec's loop is active and can end
    // it with done. The second visibility check skips it if the dialog closed in the meantime.
    QTimer::singleShot(0, this, [this] {
      if (isVisible() && ShownHandler) ShownHandler(*this);
    });
  }
}

}  // namespace zinst
