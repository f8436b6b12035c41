/*
 * The configuration window: edits port and certificate password, opens the dialogs for users and
 * triggers, and runs a server inside this process. The work is done by a ServiceHost, which
 * FormCreate makes and the destructor frees; the edit fields are copied into it only by
 * SaveSettings. Button handlers run inside Guarded, which reports an exception and shows it unless
 * the error hook has dealt with it. A timer polls the state of server and service and sets buttons
 * and lamp from it, so the handlers need not restore them.
 */
#include "host/gui/config_form.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "base/error.h"
#include "host/certificate/pfx_converter.h"
#include "host/gui/authorised_users.h"
#include "host/gui/open_folder.h"
#include "host/gui/service_status.h"
#include "host/gui/status_lamp.h"
#include "host/gui/trigger_form.h"
#include "host/service_unit.h"
#include "host/settings/data_folder.h"
#include "host/webhook_configuration.h"
#include "platform/crash/crash_reporter.h"
#include "platform/log/log.h"

namespace vlqz::gui {

namespace {

// How often the window looks at server and service; buttons and lamp can lag a change by about
// this long.
constexpr int kIdleIntervalMs = 250;

// Restores the cursor when the scope ends, also by an exception. Qt stacks override cursors, so
// nested uses pair up correctly.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The platform's conversion of a text to an integer: the whole text must be
// a decimal number.
int StrToInt(const QString& text) {
  bool ok = false;
  // The port field's validator admits an empty text and any number of digits, so "" and
  // 99999999999 get this far; toInt refuses both through ok.
  int value = text.toInt(&ok);
  if (!ok) throw Error("'" + text.toStdString() + "' is not a valid integer value");
  return value;
}

}  // namespace

// The order matters at the end: widgets first, then the default functions and the error hook, and
// FormCreate last, since it fills the edit fields and may already need the error box.
TConfigForm::TConfigForm(host::CommandLine command_line, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      command_line_(std::move(command_line)) {
  setWindowTitle("ConfigForm");
  setObjectName("ConfigForm");

  Label1_ = new QLabel("Listening TCP/IP Port", this);
  EditPort_ = new QLineEdit("10055", this);
  EditPort_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), EditPort_));
  Label1_->setBuddy(EditPort_);
  Label2_ = new QLabel("Certificate Password", this);
  EditPassword_ = new QLineEdit(this);
  EditPassword_->setEchoMode(QLineEdit::Password);
  Label2_->setBuddy(EditPassword_);
  ButtonUsers_ = new QPushButton("Authorised Users", this);
  ButtonTriggers_ = new QPushButton("Web Hook Listeners", this);
  ButtonFolder_ = new QPushButton("Open Certificate Folder", this);
  ButtonSave_ = new QPushButton("Save Settings", this);
  ButtonStart_ = new QPushButton("Start Embedded Server", this);
  ButtonStop_ = new QPushButton("Stop Embedded Server", this);
  ButtonStop_->setEnabled(false);
  Label3_ = new QLabel("Service Running", this);
  ServiceLED_ = new StatusLamp(this);
  ServiceLED_->setObjectName("ServiceLED");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1_);
  layout->addWidget(EditPort_);
  layout->addWidget(Label2_);
  layout->addWidget(EditPassword_);
  for (QPushButton* b : {ButtonUsers_, ButtonTriggers_, ButtonFolder_, ButtonSave_, ButtonStart_, ButtonStop_})
    layout->addWidget(b);
  auto* lamp_row = new QHBoxLayout;
  lamp_row->addWidget(Label3_);
  lamp_row->addStretch();
  lamp_row->addWidget(ServiceLED_);
  layout->addLayout(lamp_row);
  // A fixed border whose size follows the font.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QWidget* order[] = {EditPort_,     EditPassword_, ButtonUsers_, ButtonTriggers_,
                      ButtonFolder_, ButtonSave_,   ButtonStart_, ButtonStop_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // Each handler goes through Guarded because an exception must not escape into Qt's event loop.
  connect(ButtonUsers_, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonUsersClick(); }); });
  connect(ButtonTriggers_, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonTriggersClick(); }); });
  connect(ButtonFolder_, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonFolderClick(); }); });
  connect(ButtonSave_, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonSaveClick(); }); });
  connect(ButtonStart_, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonStartClick(); }); });
  connect(ButtonStop_, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonStopClick(); }); });

  // The window reaches the service state, the file manager and modal dialogs only through these
  // members, so another function can take their place without a change to the handlers.
  service_running_ = [] { return ServiceRunning("", host::kServiceName); };
  folder_opener_ = [](const std::filesystem::path& folder) { return OpenFolder(folder); };
  dialog_runner_ = [](QDialog& dialog) { dialog.exec(); };

  // The hook captures this, so its id is kept and the destructor must remove it before the window
  // is gone.
  error_hook_id_ = crash::AddErrorHook(
      [this](const std::exception& error, bool& handled) { MadExceptionHandler1Exception(error, handled); });

  idle_timer_ = new QTimer(this);
  idle_timer_->setInterval(kIdleIntervalMs);
  connect(idle_timer_, &QTimer::timeout, this, [this] { ApplicationEvents1Idle(); });
  idle_timer_->start();

  FormCreate();
}

TConfigForm::~TConfigForm() {
  // Timer and hook go first, so that neither calls into a half-destroyed window. FormDestroy still
  // needs service_host_, which is therefore freed after it.
  idle_timer_->stop();
  crash::RemoveErrorHook(error_hook_id_);
  FormDestroy();
  service_host_.reset();  // Destroy: frees the server object
}

void TConfigForm::FormCreate() {
  service_host_ = std::make_unique<host::ServiceHost>(command_line_);
  service_host_->SetListenerFactory(host::MakeListenerFactory());
  // error_box_ is looked up when a message arrives, not now, so a box set later is used as well.
  service_host_->SetErrorBox([this](const std::string& message) { error_box_(this, QString::fromStdString(message)); });
  service_host_->LoadSettings();
  EditPort_->setText(QString::number(service_host_->Port()));
  EditPassword_->setText(QString::fromStdString(service_host_->certificate_password()));
}

void TConfigForm::FormDestroy() {
  if (EmbeddedServerActive()) Shutdown();
}

void TConfigForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centres on the first showing only; after that the window stays where the user has moved it.
  if (centred_) return;
  centred_ = true;
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

bool TConfigForm::EmbeddedServerActive() const {
  // A missing host or a server not yet created counts as inactive, so callers need no null checks
  // of their own.
  return service_host_ && service_host_->Server() && service_host_->Server()->Active();
}

void TConfigForm::SaveSettings() {
  // StrToInt throws before anything is changed, so a bad port leaves the host's password and the
  // saved settings untouched.
  service_host_->SetPort(StrToInt(EditPort_->text()));
  service_host_->set_certificate_password(EditPassword_->text().toStdString());
  service_host_->SaveSettings();
}

void TConfigForm::ButtonSaveClick() { SaveSettings(); }

void TConfigForm::ButtonStartClick() {
  // Startup blocks the event loop, so the disabled button is painted at once by repaint rather
  // than with the next events.
  ButtonStart_->setEnabled(false);
  ButtonStart_->repaint();
  // Set before the calls that can throw. If saving or starting fails, the next timer tick finds
  // neither server nor service active and enables the start button again.
  start_attempted_ = true;
  SaveSettings();
  StartServer();
}

void TConfigForm::StartServer() {
  WaitCursor wait;
  service_host_->Startup();
}

void TConfigForm::ButtonStopClick() { Shutdown(); }

void TConfigForm::Shutdown() {
  // Asks for a server object, not an active one, so a server that exists but does not listen is
  // shut down as well.
  if (service_host_ && service_host_->Server()) {
    service_host_->StopServer();
    service_host_->Shutdown();
  }
}

void TConfigForm::ButtonFolderClick() {
  WaitCursor wait;
  std::filesystem::path folder = settings::DataFolder();
  // A folder that cannot be opened is only logged; no message box appears.
  if (!folder_opener_(folder)) log::Warning("Open Certificate Folder", "could not open " + folder.string());
}

void TConfigForm::ButtonUsersClick() {
  // The dialog lives on the stack, so the runner must not return before the dialog is finished.
  TAuthorised dialog(this);
  dialog_runner_(dialog);
}

void TConfigForm::ButtonTriggersClick() {
  TTriggerForm dialog(this);
  // Hands on the window's own error box, so messages from the dialog appear in the same way.
  dialog.SetErrorBox(error_box_);
  dialog_runner_(dialog);
}

void TConfigForm::ApplicationEvents1Idle() {
  // Before the first start attempt there is no server: initial states stay.
  if (service_host_ && (start_attempted_ || service_host_->Server())) {
    // Both states are read once for this tick, so buttons, fields and lamp agree with one another.
    const bool active = EmbeddedServerActive();
    const bool service = service_running_();
    // Starting is offered only when neither the embedded server nor the service runs; stopping
    // concerns the embedded server alone.
    ButtonStart_->setEnabled(!active && !service);
    ButtonStop_->setEnabled(active);
    for (QWidget* w : std::initializer_list<QWidget*>{EditPort_, ButtonSave_, EditPassword_, ButtonTriggers_,
                                                      ButtonUsers_, ButtonFolder_})
      w->setEnabled(!active);
    ServiceLED_->SetLit(service);
    return;
  }
  // Until the first start attempt only the lamp follows the service, and the buttons keep the
  // state the constructor gave them.
  ServiceLED_->SetLit(service_running_());
}

// Handles one error itself: the wrong certificate password, and only under the INTERACTIVE switch.
// It is recognised by its exact message text, so that text must reach this point with nothing
// added. Any other error is left to the reporter.
void TConfigForm::MadExceptionHandler1Exception(const std::exception& error, bool& handled) {
  handled = false;
  const bool on_window_thread = QThread::currentThread() == thread();
  if (command_line_.HasSwitch("INTERACTIVE") && std::string_view(error.what()) == certificate::kWrongPasswordMessage) {
    // Copied because the exception may be gone when a queued call runs. Widgets may be used only
    // on the window's thread, so another thread queues the box; Qt drops the call if the window is
    // destroyed first.
    QString message = QString::fromUtf8(error.what());
    if (on_window_thread)
      error_box_(this, message);
    else
      QMetaObject::invokeMethod(
          this, [this, message] { error_box_(this, message); }, Qt::QueuedConnection);
    handled = true;
  }
  // Errors of the server's and the listeners' threads also pass here; only
  // the window's own handlers read this.
  if (on_window_thread) last_error_handled_ = handled;
}

void TConfigForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    // Cleared first because the error hook, run by crash::Report on this thread, sets it. A true
    // left from an earlier error would otherwise hide this one.
    last_error_handled_ = false;
    std::filesystem::path report = crash::Report(e);
    // The hook has already shown its own message, so a second box is left out.
    if (last_error_handled_) return;
    // The reporter's interactive handling: the message, and where the
    // report was saved.
    QString message = QString::fromUtf8(e.what());
    // An empty path means there is no report to point to, and the message stands alone.
    if (!report.empty()) message += "\n\nA report was saved to " + QString::fromStdString(report.string());
    error_box_(this, message);
  }
}

}  // namespace vlqz::gui
