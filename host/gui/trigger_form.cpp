/*
 * Builds the dialog in code and moves listener rows between the settings file, the grid and the
 * input fields. Opening reads the file into the grid, Add and Delete change the grid alone, and
 * saving reads the grid back and writes it under a new numbering. The connection test runs beside
 * this path: it fills the alias list from a live session, and closing that list enables Add. The
 * form owns that session and its engine and releases both through CloseTestConnection. The
 * deliveries table is filled from the saved settings and does not follow later grid changes.
 */
#include "host/gui/trigger_form.h"

#include <filesystem>

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "host/gui/alias_combo_box.h"
#include "host/settings/data_folder.h"
#include "host/settings/engine_settings.h"
#include "host/webhook_configuration.h"
#include "platform/db/open_engine.h"
#include "platform/log/log.h"

namespace vlqz::gui {

namespace {

// Column positions shared by AppendRow and Rows. The header labels in the constructor must stay in
// the same order, and kColumnCount must stay last because it sizes the grid.
enum Column { kAddress = 0, kPort, kServerName, kAlias, kColumnCount };

// Four decimal octets 0..255; partial input is allowed while typing.
QRegularExpressionValidator* Ipv4Validator(QObject* parent) {
  // The last alternative covers 0 to 99 without a leading zero, so "7" and "42" match but "07"
  // does not.
  const QString octet = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
  return new QRegularExpressionValidator(
      QRegularExpression("^" + octet + "\\." + octet + "\\." + octet + "\\." + octet + "$"), parent);
}

// Qt keeps override cursors on a stack, so each set needs one restore. The destructor supplies it
// on normal exit and on an exception alike.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TTriggerForm::TTriggerForm(QWidget* parent, EngineFactory engine_factory)
    : QDialog(parent), engine_factory_(std::move(engine_factory)) {
  setWindowTitle("Create Web Hook Listeners");
  setObjectName("TriggerForm");
  // The default factory reads the settings when it is called, not when the form opens, so each
  // test uses the engine options then in the file.
  if (!engine_factory_)
    engine_factory_ = [] { return db::OpenEngine(settings::ReadEngineOptions(settings::Settings::InDataFolder())); };

  EditServerIP_ = new QLineEdit("127.0.0.1", this);
  EditServerIP_->setValidator(Ipv4Validator(EditServerIP_));
  EditServerPort_ = new QSpinBox(this);
  // This range lets the connection test narrow the value to 16 bits without loss.
  EditServerPort_->setRange(0, 65535);
  EditServerPort_->setValue(settings::kDefaultTCPIPPort);
  EditServerName_ = new QLineEdit("FenwoldQZ", this);
  ButtonTestConnection_ = new QPushButton("Test Connection", this);
  ComboAlias_ = new AliasComboBox(this);
  ComboAlias_->setToolTip("Drop down to select");
  ComboAlias_->lineEdit()->setPlaceholderText("Drop down to select");
  ComboAlias_->setEnabled(false);
  ButtonAdd_ = new QPushButton("Add to Listener List", this);
  ButtonAdd_->setEnabled(false);

  ListenerView_ = new QTableWidget(0, kColumnCount, this);
  ListenerView_->setObjectName("ListenerView");
  ListenerView_->setHorizontalHeaderLabels({"TCP/IP Address", "TCP/IP Port", "Server Name", "Alias"});
  ListenerView_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The call without a column sets the mode of all columns, so the stretch for the alias column
  // has to come after it.
  ListenerView_->horizontalHeader()->setSectionResizeMode(kAlias, QHeaderView::Stretch);
  ListenerView_->verticalHeader()->setVisible(false);
  ListenerView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListenerView_->setSelectionMode(QAbstractItemView::SingleSelection);
  ListenerView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With cell navigation off, Tab leaves the table and follows the order set up below instead of
  // walking through the cells.
  ListenerView_->setTabKeyNavigation(false);
  ListenerView_->setMinimumSize(fontMetrics().averageCharWidth() * 72, fontMetrics().height() * 8);
  ButtonDelete_ = new QToolButton(this);
  ButtonDelete_->setText("\u2212");
  ButtonDelete_->setToolTip("Delete");
  ButtonDelete_->setAccessibleName("Delete");

  ButtonSave_ = new QPushButton("Save && Close", this);
  ButtonSave_->setDefault(true);
  ButtonCancel_ = new QPushButton("Cancel", this);

  auto* form = new QFormLayout;
  form->addRow("Server IP", EditServerIP_);
  form->addRow("Server Port", EditServerPort_);
  form->addRow("Server Name", EditServerName_);
  form->addRow(QString(), ButtonTestConnection_);
  form->addRow("Selected Alias", ComboAlias_);
  form->addRow(QString(), ButtonAdd_);

  auto* bar = new QHBoxLayout;
  bar->addWidget(ButtonDelete_);
  bar->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ButtonSave_);
  buttons->addWidget(ButtonCancel_);

  DeliveryView_ = new QTableWidget(0, 4, this);
  DeliveryView_->setObjectName("DeliveryView");
  DeliveryView_->setHorizontalHeaderLabels({"Alias", "Pending", "Failed", "Last Error"});
  DeliveryView_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  DeliveryView_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
  DeliveryView_->verticalHeader()->setVisible(false);
  DeliveryView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DeliveryView_->setTabKeyNavigation(false);
  DeliveryView_->setMinimumSize(fontMetrics().averageCharWidth() * 72, fontMetrics().height() * 5);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ListenerView_, 1);
  layout->addLayout(bar);
  layout->addWidget(new QLabel("Deliveries", this));
  layout->addWidget(DeliveryView_);
  layout->addLayout(buttons);
  // The dialog is held at the layout's size hint, so the user cannot resize it and it follows its
  // contents.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QWidget* order[] = {EditServerIP_, EditServerPort_, EditServerName_, ButtonTestConnection_, ComboAlias_,
                      ButtonAdd_,    ListenerView_,   ButtonDelete_,   ButtonSave_,           ButtonCancel_};
  // Links each widget to the one before it, so the array order is the Tab order. A new input
  // control has to be inserted here at its place.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(ButtonTestConnection_, &QPushButton::clicked, this, [this] { ButtonTestConnectionClick(); });
  ComboAlias_->SetOnCloseUp([this] { ComboAliasCloseUp(); });
  connect(ButtonAdd_, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
  connect(ButtonDelete_, &QToolButton::clicked, this, [this] { DeleteClick(); });
  connect(ButtonSave_, &QPushButton::clicked, this, [this] {
    // An exception must not escape from a slot into Qt's event loop. As SaveClick accepts in its
    // last step, a failure before that leaves the dialog open with its grid intact.
    try {
      SaveClick();
    } catch (const std::exception& e) {
      error_box_(this, QString::fromStdString(e.what()));
    }
  });
  connect(ButtonCancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Runs last because it fills both tables, which must exist with their columns by then.
  LoadGrid();
}

TTriggerForm::~TTriggerForm() {
  // The alias list closes its popup while Qt destroys the children, after
  // this object is gone: it must not call back into it then.
  ComboAlias_->SetOnCloseUp(nullptr);
  CloseTestConnection();
}

void TTriggerForm::AppendRow(const settings::ServerSettings& server) {
  int row = ListenerView_->rowCount();
  ListenerView_->insertRow(row);
  auto* port = new QTableWidgetItem;
  // The port is stored as a number rather than text, so Rows can read it back with toInt. The
  // table takes ownership of the items.
  port->setData(Qt::DisplayRole, server.tcpip_port);
  ListenerView_->setItem(row, kAddress, new QTableWidgetItem(QString::fromStdString(server.tcpip_address)));
  ListenerView_->setItem(row, kPort, port);
  ListenerView_->setItem(row, kServerName, new QTableWidgetItem(QString::fromStdString(server.prefered_server)));
  ListenerView_->setItem(row, kAlias, new QTableWidgetItem(QString::fromStdString(server.prefered_alias)));
}

std::vector<settings::ServerSettings> TTriggerForm::Rows() const {
  std::vector<settings::ServerSettings> rows;
  auto text = [this](int row, int column) {
    const QTableWidgetItem* item = ListenerView_->item(row, column);
    // A cell without an item yields an empty string here, and a missing port item yields 0, so a
    // partly filled row does not crash the reading.
    return item ? item->text().toStdString() : std::string();
  };
  for (int row = 0; row < ListenerView_->rowCount(); ++row) {
    settings::ServerSettings server;
    server.tcpip_address = text(row, kAddress);
    const QTableWidgetItem* port = ListenerView_->item(row, kPort);
    server.tcpip_port = port ? port->data(Qt::DisplayRole).toInt() : 0;
    server.prefered_server = text(row, kServerName);
    server.prefered_alias = text(row, kAlias);
    rows.push_back(std::move(server));
  }
  return rows;
}

// Listener numbers start at 1 while grid rows start at 0. Rows are appended without clearing the
// grid, so this is meant to run once per form; a second call would show each saved listener twice.
void TTriggerForm::LoadGrid() {
  auto folder = settings::DataFolder();
  log::Send("INI Path", folder.string());
  auto settings = settings::Settings::InFolder(folder);
  int count = settings.ServerCount();
  for (int n = 1; n <= count; ++n) {
    log::Send("Server ID", settings::ServerSectionName(n));
    AppendRow(settings.ServerForWindow(n));
  }
  LoadDeliveries(settings);
}

std::vector<ListenerDeliveries> ReadListenerDeliveries(const settings::Settings& settings) {
  std::vector<ListenerDeliveries> out;
  for (int n = 1; n <= settings.ServerCount(); ++n) {
    const settings::ServerSettings server = settings.Server(n);
    // A listener lacking its address, server name or alias gets no line, so positions in the
    // result can differ from listener numbers: with number 2 incomplete, listener 3 becomes the
    // second line.
    if (server.tcpip_address.empty() || server.prefered_server.empty() || server.prefered_alias.empty()) continue;
    ListenerDeliveries line;
    line.alias = server.prefered_alias;
    // The try block sits inside the loop so that one unreadable history becomes the text of its
    // own line and the remaining listeners are still reported.
    try {
      const webhooks::HistoryOptions options = host::ReadHistoryOptions(settings, n);
      // No file yet: nothing was delivered, and the window creates none.
      const bool no_file =
          options.kind == webhooks::HistoryOptions::Kind::kSqlite && !std::filesystem::exists(options.sqlite_file);
      // Without a history the summary keeps its default value, which the table shows as zero
      // counts.
      if (auto history = no_file ? nullptr : webhooks::OpenHistory(options))
        line.summary = webhooks::Summarize(*history, line.alias);
    } catch (const std::exception& e) {
      line.problem = e.what();
    }
    out.push_back(std::move(line));
  }
  return out;
}

void TTriggerForm::LoadDeliveries(const settings::Settings& settings) {
  const std::vector<ListenerDeliveries> lines = ReadListenerDeliveries(settings);
  // Setting the row count first creates the rows that setItem needs. Existing cells are replaced,
  // so unlike LoadGrid this can be repeated without doubling lines.
  DeliveryView_->setRowCount(static_cast<int>(lines.size()));
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    const ListenerDeliveries& l = lines[static_cast<std::size_t>(row)];
    auto number = [](std::size_t n) {
      auto* item = new QTableWidgetItem;
      item->setData(Qt::DisplayRole, static_cast<qulonglong>(n));
      return item;
    };
    DeliveryView_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(l.alias)));
    DeliveryView_->setItem(row, 1, number(l.summary.pending));
    DeliveryView_->setItem(row, 2, number(l.summary.failed));
    DeliveryView_->setItem(row, 3,
                           new QTableWidgetItem(QString::fromStdString(
                               l.problem.empty() ? l.summary.last_error : "history not readable: " + l.problem)));
  }
}

void TTriggerForm::ButtonTestConnectionClick() {
  WaitCursor wait;
  try {
    // Ends an earlier session before its engine is replaced, since a session must not outlive the
    // engine that created it.
    CloseTestConnection();
    engine_ = engine_factory_();
    session_ = engine_->CreateSession();
    db::ConnectParams params;
    params.address = EditServerIP_->text().toStdString();
    params.port = static_cast<std::uint16_t>(EditServerPort_->value());
    params.server_name = EditServerName_->text().toStdString() + "@" + params.address;
    params.user_name = db::kServiceLoginName;
    params.password = settings::ServiceLoginPassword(settings::Settings::InDataFolder());
    params.timeout_ms = kTestConnectionTimeoutMs;
    params.heartbeat_ms = kTestConnectionTimeoutMs;
    params.lost_connection_timeout_ms = kTestConnectionTimeoutMs;
    session_->Connect(params);

    ComboAlias_->clear();
    for (const std::string& alias : session_->AliasNames()) ComboAlias_->addItem(QString::fromStdString(alias));
    // Qt selects the first item added to an empty combo box. Resetting the index leaves the field
    // blank, so no alias appears chosen before the user picks one.
    ComboAlias_->setCurrentIndex(-1);
    ComboAlias_->setEnabled(true);
    ButtonTestConnection_->setEnabled(false);
  } catch (const std::exception& e) {
    log::Error("Test Connection", e.what());
    // Swaps the wait cursor for an arrow while the message box is open. The stack depth stays the
    // same, so the restore in the WaitCursor destructor removes the arrow.
    QApplication::restoreOverrideCursor();
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    error_box_(this, kUnableToConnectMessage);
    CloseTestConnection();
  }
}

void TTriggerForm::CloseTestConnection() {
  if (session_) {
    // A failing disconnect is logged and goes no further, because this also runs in the destructor
    // and in the error path of the test. Both pointers are released either way, the session before
    // its engine.
    try {
      session_->Disconnect();
    } catch (const std::exception& e) {
      log::Error("Test Connection", e.what());
    }
  }
  session_.reset();
  engine_.reset();
}

// Closing the list is enough, even without a choice, because the alias field is editable and
// ButtonAddClick takes whatever text it holds.
void TTriggerForm::ComboAliasCloseUp() { ButtonAdd_->setEnabled(true); }

void TTriggerForm::ButtonAddClick() {
  settings::ServerSettings server;
  server.tcpip_address = EditServerIP_->text().toStdString();
  server.tcpip_port = EditServerPort_->value();
  server.prefered_server = EditServerName_->text().toStdString();
  server.prefered_alias = ComboAlias_->currentText().toStdString();
  ListenerView_->setUpdatesEnabled(false);
  AppendRow(server);
  ListenerView_->setUpdatesEnabled(true);
}

void TTriggerForm::DeleteClick() {
  // The current row is -1 when the grid is empty or nothing has been selected, and the click then
  // does nothing.
  int row = ListenerView_->currentRow();
  if (row >= 0) ListenerView_->removeRow(row);
}

void TTriggerForm::SaveClick() {
  auto folder = settings::DataFolder();
  log::Send("INI Path", folder.string());
  auto settings = settings::Settings::InFolder(folder);
  std::vector<settings::ServerSettings> rows = Rows();
  // Sections are numbered anew from grid order. If the first of three rows was deleted, the count
  // becomes 2 and the former listeners 2 and 3 are written as 1 and 2.
  settings.SetServerCount(static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) settings.SetServer(static_cast<int>(i) + 1, rows[i]);
  accept();
}

}  // namespace vlqz::gui
