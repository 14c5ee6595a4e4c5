/*
 * Implements the installer's wizard window. BuildPages lays six pages into one stacked widget
 * whose index is the page number. Wróć and Dalej call InstallationNavigator's Back and Next, and
 * the page methods here take a page number to load documents, reset the licence box, fill the
 * summary and, on the finish page, run the installation. The run goes through a TInstallRun made
 * with this window, while the progress, animation and process-wait methods drive the gauge and the
 * shared TZDlgMsg. The Running and Installed fields feed closeEvent and ExitCode, and
 * ProcessHandle with Timer ties a started external program to the message box's OK button.
 */
#include "installer/FInstall.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>

#include "installer/DMsg.h"
#include "installer/TZMg.h"
#include "installer/ZUtils.h"
#include "installer/deploy/exit_codes.h"
#include "installer/platform/free_space.h"
#include "installer/platform/process_runner.h"
#include "installer/widgets/copy_animation.h"
#include "installer/widgets/link_label.h"

namespace zinst {

namespace {

// The pages start 2 pixels to the right of the base form's side panel.
constexpr int kPagesLeft = TFrmBase::kPanelWidth + 2;
constexpr int kPagesTop = 64;
constexpr int kPagesWidth = 352;
constexpr int kPagesHeight = 242;
// This is the period at which TimerTimer polls a started external program.
constexpr int kTimerMs = 1000;

const char* const kNavy = "color: #000080;";

QLabel* Note(const QString& text, QWidget* parent, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setStyleSheet(QString::fromLatin1(kNavy));
  label->setGeometry(geometry);
  return label;
}

QLabel* Label(const QString& text, QWidget* parent, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(geometry);
  return label;
}

// Tab moves focus away instead of typing into the viewer. The always-on scroll bar keeps the text
// width the same for short and long documents.
QTextEdit* Viewer(QWidget* parent, const QRect& geometry) {
  auto* viewer = new QTextEdit(parent);
  viewer->setReadOnly(true);
  viewer->setTabChangesFocus(true);
  viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewer->setGeometry(geometry);
  return viewer;
}

// Loading goes through the document, so the viewer's cursor is carried along
// to the end of the inserted text and the view would open at its last line:
// the cursor and the view are put back at the top.
void ShowFromTop(QTextEdit& viewer) {
  viewer.moveCursor(QTextCursor::Start);
  viewer.verticalScrollBar()->setValue(0);
  viewer.horizontalScrollBar()->setValue(0);
}

}  // namespace

// closeEvent shows this question when CloseRule answers kCloseAsk; only Tak lets the window close.
const char* const TFrmInstall::kConfirmCancel = "Czy na pewno przerwać instalację?";
const char* const TFrmInstall::kRunRefusesClose =
    "Trwa instalacja programu i nie można jej teraz przerwać.\r\n\r\nOkno można zamknąć po "
    "jej zakończeniu.";

TFrmInstall::TFrmInstall(const TZInstallManager& manager, TZDlgMsg& dlgMsg, TInstallLog* log,
                         QWidget* parent)
    : TFrmBase(manager, parent), ZDlgMsg(dlgMsg), InstallationNavigator(*this) {
  // Run holds a reference to this window, so it is made after the base form and before any page is
  // built.
  Run = std::make_unique<TInstallRun>(manager, *this, log);
  BtnFinish = new QPushButton(QStringLiteral("&Koniec"), this);
  // Koniec takes Dalej's exact place; PageEnter for the finish page hides Dalej and shows Koniec,
  // so only one of them is ever on the bar.
  BtnFinish->setGeometry(BtnNext->geometry());
  BtnNext->setDefault(true);  // Enter presses it (keyPressEvent)
  BtnFinish->setDefault(true);
  BtnFinish->hide();
  connect(BtnNext, &QPushButton::clicked, this, [this] { InstallationNavigator.Next(); });
  connect(BtnPrev, &QPushButton::clicked, this, [this] { InstallationNavigator.Back(); });
  connect(BtnFinish, &QPushButton::clicked, this, &TFrmInstall::BtnFinishClick);
  Timer.setInterval(kTimerMs);
  connect(&Timer, &QTimer::timeout, this, &TFrmInstall::TimerTimer);
  // The folder picker is stored as a callable, and DestDirNameButtonClick always goes through it.
  FolderDialog = [](QWidget* parentWidget, const QString& title, const QString& start) {
    // Qt's own folder dialog keeps its state in QtProject.conf in the user's
    // configuration directory; an installer leaves nothing there, so while it
    // is open the user's settings live in a directory removed afterwards.
    const QTemporaryDir scratch;
    // The QTemporaryDir removes its directory when the lambda returns, after the picker has
    // closed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    const QString picked = QFileDialog::getExistingDirectory(parentWidget, title, start);
    // This sets the path to the generic configuration location, not back to whatever path was in
    // force before the call.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return picked;
  };
  // BuildPages must run before SetTabOrder, Start and UpdateInfoLabels, because all of them use
  // the widgets it creates.
  BuildPages();
  SetTabOrder();
  // A flat button draws no focus of its own in every style.
  BtnCancel->setStyleSheet(
      QStringLiteral("QPushButton:focus { border: 1px dotted palette(window-text); }"));
  InstallationNavigator.Start(kPageMain);

  // Any step below may throw; a throw skips every later step, including the default destination
  // fill-in.
  try {
    ProgramDir.clear();
    UpdateInfoLabels();
    Manager.LoadDocument(Manager.AboutFile, *MainText->document());
    ShowFromTop(*MainText);
    // A null handle makes TimerTimer do nothing until WaitForStartedProgram sets one.
    ProcessHandle = nullptr;
    {
      // The blocker keeps clear() from firing DestDirNameChange, which is then called once
      // explicitly to fill in the default and set Dalej.
      const QSignalBlocker blocker(DestDirName);
      DestDirName->clear();
    }
    DestDirNameChange();
  } catch (const std::exception&) {
    // The window opens whatever went wrong while it was being filled in;
    // the remaining steps are simply left out.
  }
}

TFrmInstall::~TFrmInstall() = default;

void TFrmInstall::BuildPages() {
  InstallPages = new QStackedWidget(this);
  InstallPages->setGeometry(kPagesLeft, kPagesTop, kPagesWidth, kPagesHeight);
  const int w = kPagesWidth;

  auto* main = new QWidget;
  MainText = Viewer(main, QRect(0, 0, w, 216));
  LabImportant = new TLinkLabel(QStringLiteral("Waż&ne !"), main);
  LabImportant->setStyleSheet(QStringLiteral("color: #800000;"));
  LabAbout = new TLinkLabel(QStringLiteral("&O programie"), main);
  LabAuthors = new TLinkLabel(QStringLiteral("A&utorzy"), main);
  LabVersion = new TLinkLabel(QStringLiteral("We&rsja"), main);
  // Only Ważne ! is pinned to the left edge; UpdateInfoLabels places the other links from the
  // right.
  LabImportant->setGeometry(0, 222, LabImportant->sizeHint().width(), 18);
  connect(LabAbout, &TLinkLabel::clicked, this, &TFrmInstall::LabAboutClick);
  connect(LabAuthors, &TLinkLabel::clicked, this, &TFrmInstall::LabAuthorsClick);
  connect(LabVersion, &TLinkLabel::clicked, this, &TFrmInstall::LabVersionClick);
  connect(LabImportant, &TLinkLabel::clicked, this, &TFrmInstall::LabImportantClick);

  auto* licence = new QWidget;
  LicenceText = Viewer(licence, QRect(0, 0, w, 214));
  LicenceText->setToolTip(QStringLiteral("Aby przejść dalej należy zaakceptować warunki licencji"));
  CBAccept = new QCheckBox(QStringLiteral("Akceptuję warunki &licencji"), licence);
  CBAccept->setGeometry(0, 220, w, 20);
  // The clicked signal comes only from the user; PageShow's setChecked(false) does not fire it, so
  // it sets Dalej itself.
  connect(CBAccept, &QCheckBox::clicked, this, &TFrmInstall::CBAcceptClick);

  auto* destDir = new QWidget;
  QLabel* destLabel =
      Label(QStringLiteral("&Podaj nazwę katalogu docelowego:"), destDir, QRect(0, 4, w, 16));
  DestDirName = new QLineEdit(destDir);
  // The buddy lets the label's Alt+P mnemonic move focus to the edit field.
  destLabel->setBuddy(DestDirName);
  DestDirName->setGeometry(0, 24, w - 28, 22);
  DestDirNameButton = new QToolButton(destDir);
  DestDirNameButton->setText(QStringLiteral("..."));
  DestDirNameButton->setShortcut(QKeySequence(QStringLiteral("Alt+K")));
  DestDirNameButton->setToolTip(QStringLiteral("Wybór katalogu (Alt+K)"));
  // StrongFocus lets the tool button be reached with Tab, as SetTabOrder expects.
  DestDirNameButton->setFocusPolicy(Qt::StrongFocus);
  DestDirNameButton->setGeometry(w - 26, 24, 26, 22);
  Label(QStringLiteral("Wolne miejsce na dysku"), destDir, QRect(0, 56, 150, 16));
  // ShowFreeSpace fills in the drive and free-space labels.
  LabCurrDrive = Label(QString(), destDir, QRect(154, 56, 120, 16));
  LabFreeSpace = Label(QString(), destDir, QRect(276, 56, w - 276, 16));
  LabFreeSpace->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont bold = LabFreeSpace->font();
  bold.setBold(true);
  LabFreeSpace->setFont(bold);
  Note(QStringLiteral(
           "Należy podać katalog, w którym zostanie zainstalowany program. Katlog można wybrać w "
           "oknie otwieranym po wciśnięciu przycisku znajdującego się z prawej strony pola edycji "
           "(do wybranego katalogu zostanie domyślnie dodany podkatalog programu). Po skasowaniu "
           "zawartości pola edycji pojawia się domyślna nazwa katalogu docelowego."),
       destDir, QRect(0, 86, w, 150));
  // Every edit, typed or set from the folder picker, recomputes the free space and Dalej's state.
  connect(DestDirName, &QLineEdit::textChanged, this, &TFrmInstall::DestDirNameChange);
  connect(DestDirNameButton, &QToolButton::clicked, this, &TFrmInstall::DestDirNameButtonClick);

  auto* shortcut = new QWidget;
  CBShrtDesktop = new QCheckBox(QStringLiteral("Utwórz skrót na &pulpicie"), shortcut);
  CBShrtDesktop->setGeometry(0, 4, w, 20);
  CBShrtDesktop->setChecked(true);
  Note(QStringLiteral("Zaznaczenie tej opcji powoduje utworzenie na pulpicie ikony skrótu do "
                      "programu. Ikona ta może być później w dowolnym momencie usunięta. "),
       shortcut, QRect(20, 26, w - 20, 60));
  CBShrtStart = new QCheckBox(QStringLiteral("Utwórz grupę i skrót w &Menu Start"), shortcut);
  CBShrtStart->setGeometry(0, 100, w, 20);
  CBShrtStart->setChecked(true);
  Note(QStringLiteral(
           "Jeśli ta opcja jest zaznaczona, do Menu Start dodawana jest grupa programów ORV. W tej "
           "grupie umieszczany jest skrót do instalowanego programu. Podobnie jak w przypadku "
           "skrótu na pulpicie, dodane elementy mogą być w razie potrzeby usunięte przez "
           "użytkownika."),
       shortcut, QRect(20, 122, w - 20, 110));

  auto* summary = new QWidget;
  Label(QStringLiteral("Parametry instalacji:"), summary, QRect(0, 4, w, 16));
  MemoParams = new QPlainTextEdit(summary);
  MemoParams->setReadOnly(true);
  MemoParams->setTabChangesFocus(true);
  MemoParams->setGeometry(0, 24, w, 216);

  auto* finish = new QWidget;
  Label(QStringLiteral("Stopień zaawansowania procesu instalacji:"), finish, QRect(0, 4, w, 16));
  // ProgramRunning switches this range to 0..0 and back while an external program runs.
  InstallProgress = new QProgressBar(finish);
  InstallProgress->setRange(0, 100);
  InstallProgress->setValue(0);
  InstallProgress->setGeometry(0, 24, w, 20);
  Animate = new TCopyAnimation(finish);
  Animate->setGeometry(0, 50, w, 60);
  Animate->hide();
  // The result labels and the program-folder box stay hidden until PageShow for the finish page
  // decides which ones to show.
  LabInstallOK = Label(QStringLiteral("Instalacja programu została zakończona \npomyślnie."),
                       finish, QRect(0, 118, w, 40));
  LabInstallOK->hide();
  LabInstallFail = Label(QStringLiteral("UWAGA! Wystąpiły problemy podczas \ninstalacji programu "
                                        "we wskazanym \nkatalogu."),
                         finish, QRect(0, 118, w, 56));
  LabInstallFail->setStyleSheet(QStringLiteral("color: red;"));
  LabInstallFail->hide();
  LabFailReason = Label(QString(), finish, QRect(0, 176, w, 64));
  LabFailReason->setWordWrap(true);
  LabFailReason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabFailReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabFailReason->hide();
  CBShowProgramDir = new QCheckBox(QStringLiteral("Pokaż &katalog programu"), finish);
  CBShowProgramDir->setGeometry(0, 180, w, 20);
  CBShowProgramDir->setChecked(true);
  CBShowProgramDir->hide();

  // The order of adding must match the kPage numbers, because PageShown uses the page number
  // directly as the stack index.
  for (QWidget* page : {main, licence, destDir, shortcut, summary, finish}) {
    InstallPages->addWidget(page);
  }
}

void TFrmInstall::SetTabOrder() {
  // The page's controls first, then the bar: Wróć, Dalej (or Koniec), and
  // Anuluj last, so that no Tab or Space lands on it first.
  const QList<QWidget*> order = {MainText,          LicenceText,   CBAccept,    DestDirName,
                                 DestDirNameButton, CBShrtDesktop, CBShrtStart, MemoParams,
                                 CBShowProgramDir,  BtnPrev,       BtnNext,     BtnFinish,
                                 BtnCancel};
  // Each pair links one widget to the next, so the whole list forms one chain from MainText to
  // BtnCancel.
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Any page number not listed, the finish page included, focuses Koniec.
QWidget* TFrmInstall::FirstControl(int page) const {
  switch (page) {
    case kPageMain:
      return MainText;
    case kPageLicence:
      return LicenceText;
    case kPageDestDir:
      return DestDirName;
    case kPageShortcut:
      return CBShrtDesktop;
    case kPageSummary:
      return MemoParams;
    default:
      return BtnFinish;
  }
}

void TFrmInstall::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Escape presses Koniec when it is available. Otherwise close() goes through closeEvent, which
  // may ask first or refuse.
  if (key == Qt::Key_Escape) {
    if (BtnFinish->isVisible() && BtnFinish->isEnabled()) {
      BtnFinish->click();
    } else {
      close();
    }
    return;
  }
  if (key != Qt::Key_Return && key != Qt::Key_Enter) {
    TFrmBase::keyPressEvent(event);
    return;
  }
  // A focused check box takes Enter as the dialog's, as on Windows.
  auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
  // Any other focused button, the folder tool button included, is clicked by Enter. A disabled one
  // swallows the key.
  if (focused != nullptr && qobject_cast<QCheckBox*>(focused) == nullptr) {
    if (focused->isEnabled()) focused->click();
    return;
  }
  // Otherwise Enter goes to Koniec once it is shown, else to Dalej, and only if that button is
  // enabled.
  QPushButton* byDefault = BtnFinish->isVisible() ? BtnFinish : BtnNext;
  if (byDefault->isVisible() && byDefault->isEnabled()) byDefault->click();
}

void TFrmInstall::closeEvent(QCloseEvent* event) {
  // The rule depends on whether a run is in progress and whether a run has finished at all,
  // whatever its outcome.
  switch (CloseRule(Running, Installed.has_value())) {
    case kCloseAllow:
      event->accept();
      return;
    case kCloseRefuse:
      event->ignore();
      // The run-in-place notice, when up, already says what to do.
      if (!ZDlgMsg.isVisible()) ZDlgMsg.ShowMsg(QString::fromUtf8(kRunRefusesClose), kMsgOk);
      return;
    case kCloseAsk:
      // Nie (7) and the close control (2) both keep the window open.
      if (ZDlgMsg.ShowMsg(QString::fromUtf8(kConfirmCancel), kMsgYesNo) == kResultYes) {
        event->accept();
      } else {
        event->ignore();
      }
      return;
  }
}

void TFrmInstall::UpdateInfoLabels() {
  // A file counts as present only when its expanded path is non-empty and exists.
  const auto present = [&](const QString& file) {
    const QString path = Manager.ExpandAppDir(file);
    return !path.isEmpty() && QFileInfo::exists(path);
  };
  LabAbout->setVisible(present(Manager.AboutFile));
  LabAuthors->setVisible(present(Manager.AuthorsFile));
  LabVersion->setVisible(present(Manager.VerFile));
  LabImportant->setVisible(present(Manager.ImportantFile));
  // The links shown stand side by side from the right edge: a hidden one
  // leaves no gap.
  int right = kPagesWidth;
  // Links are laid out right to left with 20 pixels between them. With widths 50, 60 and 70,
  // Wersja takes 302..352, Autorzy 222..282 and O programie 132..202.
  for (TLinkLabel* link : {LabVersion, LabAuthors, LabAbout}) {
    if (link->isHidden()) continue;
    const int width = link->sizeHint().width();
    link->setGeometry(right - width, 222, width, 18);
    right -= width + 20;
  }
}

// Only EInstallError is caught and shown in the message box; any other exception passes to the
// caller.
void TFrmInstall::ShowDocument(const QString& file) {
  try {
    Manager.LoadDocument(file, *MainText->document());
    ShowFromTop(*MainText);
  } catch (const EInstallError& error) {
    ZDlgMsg.ShowMsg(QString::fromUtf8(error.what()), kMsgOk);
  }
}

void TFrmInstall::LabAboutClick() { ShowDocument(Manager.AboutFile); }
void TFrmInstall::LabAuthorsClick() { ShowDocument(Manager.AuthorsFile); }
void TFrmInstall::LabVersionClick() { ShowDocument(Manager.VerFile); }
void TFrmInstall::LabImportantClick() { ShowDocument(Manager.ImportantFile); }

void TFrmInstall::CBAcceptClick() { BtnNext->setEnabled(CBAccept->isChecked()); }

// An emptied field is refilled with the default destination, and the blocker keeps that refill
// from calling this method again.
void TFrmInstall::DestDirNameChange() {
  if (DestDirName->text().isEmpty()) {
    const QSignalBlocker blocker(DestDirName);
    DestDirName->setText(
        DefaultDestination(Manager.ProgDirName, Manager.DefDirName, Manager.ProgName));
  }
  // Dalej is enabled only with more than 0 MB free. It is therefore also disabled when no mount
  // point is found or the lookup throws.
  BtnNext->setEnabled(ShowFreeSpace(DestDirName->text()) > 0);
}

// Returns 0 when the mount point is empty or anything throws. After a throw the labels may keep
// their earlier text, and the message box reports the problem.
int64_t TFrmInstall::ShowFreeSpace(const QString& path) {
  int64_t megabytes = 0;
  try {
    const QString drive = MountPointOf(path);
    LabCurrDrive->setText(drive);
    if (!drive.isEmpty()) megabytes = FreeMegabytes(FreeBytesForUser(drive));
    LabFreeSpace->setText(QString::number(megabytes) + QStringLiteral(" MB"));
  } catch (const std::exception&) {
    ZDlgMsg.ShowMsg(QStringLiteral("Problemy z dostępem do wskazanego dysku."), kMsgOk);
  }
  return megabytes;
}

void TFrmInstall::DestDirNameButtonClick() {
  const QString picked =
      FolderDialog(this, QStringLiteral("Wybór katalogu docelowego"), DestDirName->text());
  // An empty result from a cancelled picker leaves the field unchanged. Setting the text calls
  // DestDirNameChange through textChanged.
  if (!picked.isEmpty()) DestDirName->setText(DestDirNameAfterDialog(picked));
}

QString TFrmInstall::DestDirNameAfterDialog(const QString& picked) const {
  return DestDirAfterDialog(picked, Manager.ProgName);
}

// Which pages are skipped depends on the manager's DestDirDlg and ShortcutDlg flags.
int TFrmInstall::GetNextPage(int current) {
  return NextPage(current, Manager.DestDirDlg, Manager.ShortcutDlg);
}

int TFrmInstall::GetPriorPage(int current) {
  return PriorPage(current, Manager.DestDirDlg, Manager.ShortcutDlg);
}

// Leaving the summary restores the caption that PageEnter changed to Instaluj.
void TFrmInstall::PageLeave(int page) {
  if (page == kPageSummary) BtnNext->setText(QStringLiteral("&Dalej >>"));
}

void TFrmInstall::PageEnter(int page) {
  switch (page) {
    case kPageLicence:
      try {
        // The licence is reloaded on every entry to the page, and a load error is only reported,
        // so the page is still shown.
        Manager.LoadDocument(Manager.LicenceFile, *LicenceText->document());
        ShowFromTop(*LicenceText);
      } catch (const EInstallError& error) {
        ZDlgMsg.ShowMsg(QString::fromUtf8(error.what()), kMsgOk);
      }
      break;
    case kPageSummary:
      BtnNext->setText(QStringLiteral("&Instaluj"));
      break;
    case kPageFinish:
      BtnPrev->hide();
      BtnNext->hide();
      BtnCancel->hide();
      BtnFinish->show();
      // Koniec stays disabled until PageShow for the finish page has run the installation.
      BtnFinish->setEnabled(false);
      break;
    default:
      break;
  }
}

void TFrmInstall::PageShown(int page) {
  InstallPages->setCurrentIndex(page);
  // TabFocusReason makes a line edit such as DestDirName select all its text on arrival.
  FirstControl(page)->setFocus(Qt::TabFocusReason);
}

void TFrmInstall::SetButtons(bool backEnabled, bool nextEnabled) {
  BtnPrev->setEnabled(backEnabled);
  BtnNext->setEnabled(nextEnabled);
}

void TFrmInstall::PageShow(int page) {
  switch (page) {
    case kPageLicence:
      // Acceptance is cleared on every visit, so the user has to tick the box again after going
      // back.
      BtnNext->setEnabled(false);
      CBAccept->setChecked(false);
      break;
    case kPageSummary: {
      TSummaryChoices choices;
      choices.ProgName = Manager.ProgName;
      choices.DestDirDlg = Manager.DestDirDlg;
      choices.Destination = DestDirName->text();
      // The summary notes whether the chosen destination already exists as a directory.
      choices.DestinationExists = QFileInfo(DestDirName->text()).isDir();
      choices.ShortcutDlg = Manager.ShortcutDlg;
      choices.DesktopShortcut = CBShrtDesktop->isChecked();
      choices.StartMenuGroup = CBShrtStart->isChecked();
      MemoParams->setPlainText(SummaryLines(choices).join(QLatin1Char('\n')));
      break;
    }
    case kPageFinish: {
      // The installation runs here, blocking until it ends; the destination always gets a trailing
      // slash.
      const bool ok = PerformInstall(IncludeTrailingSlash(DestDirName->text()));
      LabInstallOK->setVisible(ok);
      LabInstallFail->setVisible(!ok);
      LabFailReason->setText(ok ? QString() : Run->Failure);
      // The reason label appears only on failure, and only when the run left a non-empty message.
      LabFailReason->setVisible(!ok && !Run->Failure.isEmpty());
      CBShowProgramDir->setVisible(!ProgramDir.isEmpty());
      BtnFinish->setEnabled(true);
      BtnFinish->setFocus(Qt::TabFocusReason);
      break;
    }
    default:
      break;
  }
}

bool TFrmInstall::PerformInstall(const QString& dest) {
  // Running is true for the whole run, so a close request made meanwhile is judged by CloseRule as
  // a running install.
  Running = true;
  const bool result =
      Run->PerformInstall(dest, CBShrtDesktop->isChecked(), CBShrtStart->isChecked());
  Running = false;
  ProgramDir = Run->ProgramDir;
  // Installed holds a value only after a run, which lets ExitCode tell a cancelled wizard from a
  // failed run.
  Installed = result;
  return result;
}

// No run gives kExitCancelled, a successful run kExitInstalled, and a failed run kExitRunFailed.
int TFrmInstall::ExitCode() const {
  if (!Installed) return kExitCancelled;
  return *Installed ? kExitInstalled : kExitRunFailed;
}

void TFrmInstall::BtnFinishClick() {
  // The window closes first through closeEvent; the program folder is then opened if one was
  // recorded and the box is ticked.
  close();
  if (!ProgramDir.isEmpty() && CBShowProgramDir->isChecked()) {
    ShellOpen(ProgramDir, QString(), QString(), kShowNormal);
  }
}

void TFrmInstall::TimerTimer() {
  // While the wait notice is up, this re-enables OK once the started process is no longer active.
  if (ProcessHandle != nullptr && ZDlgMsg.isVisible() && !ProcessHandle->StillActive()) {
    ZDlgMsg.BtnOK->setEnabled(true);
  }
}

void TFrmInstall::SetProgress(int percent) { InstallProgress->setValue(percent); }

void TFrmInstall::ProgramRunning(bool running) {
  // A range of 0 to 0 makes the gauge a busy indicator.
  InstallProgress->setRange(0, running ? 0 : 100);
}

// Pending events are handled here, so the window can repaint and react during a long run.
void TFrmInstall::ProcessMessages() { QCoreApplication::processEvents(); }

void TFrmInstall::StartAnimation() {
  Animate->show();
  Animate->Start();
}

void TFrmInstall::StopAnimation() {
  Animate->Stop();
  Animate->hide();
}

void TFrmInstall::WaitForStartedProgram(TStartedProcess& process) {
  // The handle and timer are set before the notice is shown, because ShowMsg blocks in its modal
  // loop until the notice is dismissed.
  ProcessHandle = &process;
  Timer.start();
  // OK stays disabled until TimerTimer sees the program end; the close control can still dismiss
  // the notice.
  ZDlgMsg.BtnOK->setEnabled(false);
  ZDlgMsg.ShowMsg(QStringLiteral("Został uruchomiony zewnętrzny program.\r\n\r\nWciśnij OK po "
                                 "zakończeniu jego działania."),
                  kMsgOk);
  // The message box is shared, so OK is re-enabled for later messages, and the timer and handle
  // are cleared so that polling stops.
  ZDlgMsg.BtnOK->setEnabled(true);
  Timer.stop();
  ProcessHandle = nullptr;
}

}  // namespace zinst
