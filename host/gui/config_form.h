// TConfigForm: the configuration window, the main window of the interactive
// run mode. It owns one ServiceHost (loaded when the window is created) and
// starts and stops it in this process as the embedded server.
//
// Controls, top to bottom (also the tab order): EditPort (digits only),
// EditPassword (masked), ButtonUsers, ButtonTriggers, ButtonFolder,
// ButtonSave, ButtonStart, ButtonStop (initially disabled), and the lamp
// ServiceLED beside "Service Running".
//
// ApplicationEvents1Idle runs from the event loop every quarter second. Once a start has been attempted it applies the
// rules: ButtonStart only while the embedded server is inactive and the service does not run; ButtonStop only while it
// is active; the edits and the other buttons only while it is inactive. In every case it lights ServiceLED while the
// installed service runs.
//
// Errors raised by a handler go to the crash reporter. Its hook
// MadExceptionHandler1Exception shows the wrong certificate password in a
// plain error box (interactive mode) and stops the report; every other error
// is reported and then shown with its message.
#ifndef VLQZ_HOST_GUI_CONFIG_FORM_H_
#define VLQZ_HOST_GUI_CONFIG_FORM_H_

#include <exception>
#include <functional>
#include <memory>

#include <QWidget>

#include "host/command_line.h"
#include "host/gui/error_box.h"
#include "host/service_host.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vlqz::gui {

class StatusLamp;

class TConfigForm : public QWidget {
 public:
  explicit TConfigForm(host::CommandLine command_line, QWidget* parent = nullptr);
  ~TConfigForm() override;  // FormDestroy, then Destroy

  // What the window depends on; tests replace them.
  void SetErrorBox(ErrorBox box) { error_box_ = std::move(box); }
  void SetServiceRunning(std::function<bool()> running) { service_running_ = std::move(running); }
  void SetFolderOpener(std::function<bool(const std::filesystem::path&)> opener) { folder_opener_ = std::move(opener); }
  // The modal dialogs are shown through this (default: exec()).
  void SetDialogRunner(std::function<void(QDialog&)> runner) { dialog_runner_ = std::move(runner); }

  // Handlers. Called directly they raise; through the buttons their errors
  // go to the crash reporter.
  void FormCreate();
  void FormDestroy();
  void ButtonUsersClick();
  void ButtonTriggersClick();
  void ButtonFolderClick();
  void ButtonSaveClick();
  void ButtonStartClick();
  void ButtonStopClick();
  void ApplicationEvents1Idle();
  void MadExceptionHandler1Exception(const std::exception& error, bool& handled);

  // Shared operations.
  void SaveSettings();
  void StartServer();
  void Shutdown();

  bool EmbeddedServerActive() const;
  host::ServiceHost& APISetup() { return *service_host_; }

  QLabel* Label1() const { return Label1_; }
  QLineEdit* EditPort() const { return EditPort_; }
  QLabel* Label2() const { return Label2_; }
  QLineEdit* EditPassword() const { return EditPassword_; }
  QPushButton* ButtonUsers() const { return ButtonUsers_; }
  QPushButton* ButtonTriggers() const { return ButtonTriggers_; }
  QPushButton* ButtonFolder() const { return ButtonFolder_; }
  QPushButton* ButtonSave() const { return ButtonSave_; }
  QPushButton* ButtonStart() const { return ButtonStart_; }
  QPushButton* ButtonStop() const { return ButtonStop_; }
  QLabel* Label3() const { return Label3_; }
  StatusLamp* ServiceLED() const { return ServiceLED_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Runs a handler from a button; its error goes to the crash reporter.
  void Guarded(const std::function<void()>& handler);

  host::CommandLine command_line_;
  std::unique_ptr<host::ServiceHost> service_host_;
  bool start_attempted_ = false;
  bool centred_ = false;
  bool last_error_handled_ = false;
  int error_hook_id_ = -1;

  QLabel* Label1_;
  QLineEdit* EditPort_;
  QLabel* Label2_;
  QLineEdit* EditPassword_;
  QPushButton* ButtonUsers_;
  QPushButton* ButtonTriggers_;
  QPushButton* ButtonFolder_;
  QPushButton* ButtonSave_;
  QPushButton* ButtonStart_;
  QPushButton* ButtonStop_;
  QLabel* Label3_;
  StatusLamp* ServiceLED_;
  QTimer* idle_timer_;

  ErrorBox error_box_ = ShowErrorBox;
  std::function<bool()> service_running_;
  std::function<bool(const std::filesystem::path&)> folder_opener_;
  std::function<void(QDialog&)> dialog_runner_;
};

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_CONFIG_FORM_H_
