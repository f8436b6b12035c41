/*
 * Edits the list of authorised user names in a one-column grid. The constructor builds the
 * widgets, connects the buttons and then fills the grid from the saved comma text. Appending and
 * deleting change only the grid; SaveClick alone writes, joining what Rows returns into the
 * setting. The grid is thus the single copy of the list while the window is open.
 */
#include "host/gui/authorised_users.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/comma_text.h"
#include "host/settings/settings.h"

namespace vlqz::gui {

namespace {
constexpr int colAuthorisedUser = 0;
}

TAuthorised::TAuthorised(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Authorised Users");
  setObjectName("Authorised");

  label_hint_ = new QLabel("If the Grid is empty, all users can connect", this);

  UserView_ = new QTableWidget(0, 1, this);
  UserView_->setObjectName("UserView");
  UserView_->setHorizontalHeaderLabels({"Server User Name"});
  UserView_->horizontalHeader()->setStretchLastSection(true);
  UserView_->verticalHeader()->setVisible(false);
  UserView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  UserView_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab then leaves the grid for the next widget instead of moving between cells, which the tab
  // order set below relies on.
  UserView_->setTabKeyNavigation(false);
  // About 396 by 289 at the usual font: the grid takes what the rest leaves.
  UserView_->setMinimumSize(fontMetrics().averageCharWidth() * 48, fontMetrics().height() * 10);

  button_append_ = new QToolButton(this);
  button_append_->setText("+");
  button_append_->setToolTip("Append");
  button_append_->setAccessibleName("Append");
  button_delete_ = new QToolButton(this);
  button_delete_->setText("\u2212");
  button_delete_->setToolTip("Delete");
  button_delete_->setAccessibleName("Delete");

  // The doubled ampersand shows as one; a single one would mark a shortcut letter.
  button_save_ = new QPushButton("Save && Close", this);
  button_save_->setDefault(true);
  button_cancel_ = new QPushButton("Cancel", this);

  auto* bar = new QHBoxLayout;
  bar->addWidget(button_append_);
  bar->addWidget(button_delete_);
  bar->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(button_save_);
  buttons->addWidget(button_cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_hint_);
  layout->addWidget(UserView_, 1);
  layout->addLayout(bar);
  layout->addLayout(buttons);

  setTabOrder(UserView_, button_append_);
  setTabOrder(button_append_, button_delete_);
  setTabOrder(button_delete_, button_save_);
  setTabOrder(button_save_, button_cancel_);

  connect(button_append_, &QToolButton::clicked, this, [this] { AppendClick(); });
  connect(button_delete_, &QToolButton::clicked, this, [this] { DeleteClick(); });
  connect(button_save_, &QPushButton::clicked, this, [this] {
    // Saving comes before accept, so whoever reacts to the accepted dialog already finds the new
    // list in the settings.
    SaveClick();
    accept();
  });
  connect(button_cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Comes last because it fills UserView_, which must exist by then.
  FormCreate();
}

void TAuthorised::FormCreate() { LoadGrid(); }

void TAuthorised::AppendRow(const QString& text) {
  int row = UserView_->rowCount();
  UserView_->insertRow(row);
  UserView_->setItem(row, colAuthorisedUser, new QTableWidgetItem(text));
}

void TAuthorised::LoadGrid() {
  auto settings = settings::Settings::InDataFolder();
  // The saved text qzapi,"John Smith" gives two rows, the second without its quotes. Rows are
  // added to those already there, so the grid is expected to be empty.
  for (const std::string& name : SplitCommaText(settings.NameFilter())) AppendRow(QString::fromStdString(name));
}

std::vector<std::string> TAuthorised::Rows() const {
  std::vector<std::string> rows;
  for (int row = 0; row < UserView_->rowCount(); ++row) {
    const QTableWidgetItem* item = UserView_->item(row, colAuthorisedUser);
    // A cell may have no item object; it counts as an empty text, so the result keeps one entry
    // for each row.
    rows.push_back(item ? item->text().toStdString() : std::string());
  }
  return rows;
}

void TAuthorised::SaveClick() {
  // A cell still being edited counts with its edited text.
  UserView_->setCurrentItem(nullptr);
  // The settings are opened afresh for the write. A grid without rows stores an empty text, which
  // admits all users.
  settings::Settings::InDataFolder().SetNameFilter(JoinCommaText(Rows()));
}

void TAuthorised::AppendClick() {
  AppendRow(QString());
  int row = UserView_->rowCount() - 1;
  UserView_->setCurrentCell(row, colAuthorisedUser);
  // Opens the editor on the new row at once, so the user can type the name without another click.
  UserView_->editItem(UserView_->item(row, colAuthorisedUser));
}

void TAuthorised::DeleteClick() {
  int row = UserView_->currentRow();
  // currentRow is -1 when no cell is current, as in an empty grid, and then nothing is deleted.
  if (row >= 0) UserView_->removeRow(row);
}

}  // namespace vlqz::gui
