// TAuthorised: the modal window that edits the authorised server users, the
// comma text "NameFilter" of section "Integration". An empty list lets every
// server user connect.
//
// Opening fills the grid (FormCreate -> LoadGrid). "Save && Close" (the
// default button, Enter) runs SaveClick and closes with Accepted; "Cancel"
// (Esc) closes without writing.
#ifndef VLQZ_HOST_GUI_AUTHORISED_USERS_H_
#define VLQZ_HOST_GUI_AUTHORISED_USERS_H_

#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace vlqz::gui {

class TAuthorised : public QDialog {
 public:
  explicit TAuthorised(QWidget* parent = nullptr);

  void FormCreate();
  // Reads "NameFilter" and appends one row per item.
  void LoadGrid();
  // Writes the rows, in order, as comma text to "NameFilter".
  void SaveClick();
  // The grid's button bar.
  void AppendClick();
  void DeleteClick();

  // The grid's texts, in row order.
  std::vector<std::string> Rows() const;

  QLabel* LabelHint() const { return label_hint_; }
  QTableWidget* UserView() const { return UserView_; }
  QToolButton* ButtonAppend() const { return button_append_; }
  QToolButton* ButtonDelete() const { return button_delete_; }
  QPushButton* ButtonSave() const { return button_save_; }
  QPushButton* ButtonCancel() const { return button_cancel_; }

 private:
  void AppendRow(const QString& text);

  QLabel* label_hint_;
  QTableWidget* UserView_;  // one column: colAuthorisedUser
  QToolButton* button_append_;
  QToolButton* button_delete_;
  QPushButton* button_save_;
  QPushButton* button_cancel_;
};

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_AUTHORISED_USERS_H_
