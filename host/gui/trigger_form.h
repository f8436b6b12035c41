// TTriggerForm: the modal window "Create Web Hook Listeners" that edits the
// listener list of the settings file: "ServerCount" in section
// "Integration" and one section "Server<n>" per listener with "TCPIPAddress",
// "TCPIPPort", "PreferedServer" and "PreferedAlias".
//
// States ("Selected Alias" list / "Add to Listener List" / "Test Connection"):
//   opened                     disabled / disabled / enabled
//   test failed                disabled / disabled / enabled
//   test succeeded             enabled  / disabled / disabled
//   alias list closed up once  enabled  / enabled  / disabled
// After a successful test the session stays open until the window is freed.
//
// Below the grid, "Deliveries" shows per saved listener its alias, the rows
// being retried (pending), the rows set aside (failed) and the latest failed
// post (ListenerDeliveries); it is read when the window opens.
//
// "Save && Close" (default button, Enter) writes the grid and closes with
// Accepted; "Cancel" (Esc) closes without writing. Sections numbered above
// the saved count are left in the file.
#ifndef VLQZ_HOST_GUI_TRIGGER_FORM_H_
#define VLQZ_HOST_GUI_TRIGGER_FORM_H_

#include <functional>
#include <memory>
#include <vector>

#include <QDialog>

#include "host/gui/error_box.h"
#include "host/settings/settings.h"
#include "platform/db/engine.h"
#include "webhooks/history/delivery_history.h"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QToolButton;

namespace vlqz::gui {

class AliasComboBox;

inline constexpr char kUnableToConnectMessage[] =
    "Unable to connect to your Velomar QZ server. \r\nPlease check settings.";
// The test connection's transport time-out, heartbeat and lost-connection
// time-out.
inline constexpr int kTestConnectionTimeoutMs = 9999999;

// One line of the "Deliveries" view.
struct ListenerDeliveries {
  std::string alias;
  webhooks::DeliverySummary summary;
  std::string problem;  // the history could not be read: why
};
// The delivery summary of every complete listener of `settings`, in order.
std::vector<ListenerDeliveries> ReadListenerDeliveries(const settings::Settings& settings);

class TTriggerForm : public QDialog {
 public:
  // Opens the engine the settings file names; tests pass another.
  using EngineFactory = std::function<std::unique_ptr<db::Engine>()>;

  explicit TTriggerForm(QWidget* parent = nullptr, EngineFactory engine_factory = {});
  ~TTriggerForm() override;

  void SetErrorBox(ErrorBox box) { error_box_ = std::move(box); }

  // Handlers.
  void LoadGrid();
  void ButtonTestConnectionClick();
  void ComboAliasCloseUp();
  void ButtonAddClick();
  void SaveClick();
  void DeleteClick();

  // The grid, in row order.
  std::vector<settings::ServerSettings> Rows() const;
  // The test connection's session; null before a successful test.
  db::Session* TestSession() const { return session_.get(); }

  QLineEdit* EditServerIP() const { return EditServerIP_; }
  QSpinBox* EditServerPort() const { return EditServerPort_; }
  QLineEdit* EditServerName() const { return EditServerName_; }
  QPushButton* ButtonTestConnection() const { return ButtonTestConnection_; }
  AliasComboBox* ComboAlias() const { return ComboAlias_; }
  QPushButton* ButtonAdd() const { return ButtonAdd_; }
  QTableWidget* ListenerView() const { return ListenerView_; }
  QToolButton* ButtonDelete() const { return ButtonDelete_; }
  QTableWidget* DeliveryView() const { return DeliveryView_; }
  QPushButton* ButtonSave() const { return ButtonSave_; }
  QPushButton* ButtonCancel() const { return ButtonCancel_; }

 private:
  void AppendRow(const settings::ServerSettings& server);
  void CloseTestConnection();
  void LoadDeliveries(const settings::Settings& settings);

  QLineEdit* EditServerIP_;
  QSpinBox* EditServerPort_;
  QLineEdit* EditServerName_;
  QPushButton* ButtonTestConnection_;
  AliasComboBox* ComboAlias_;
  QPushButton* ButtonAdd_;
  QTableWidget* ListenerView_;
  QToolButton* ButtonDelete_;
  QTableWidget* DeliveryView_;
  QPushButton* ButtonSave_;
  QPushButton* ButtonCancel_;

  EngineFactory engine_factory_;
  ErrorBox error_box_ = ShowErrorBox;
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> session_;
};

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_TRIGGER_FORM_H_
