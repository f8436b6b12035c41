/*
 * An editable combo box that runs a handler once its list has closed.
 */
#include "host/gui/alias_combo_box.h"

namespace vlqz::gui {

AliasComboBox::AliasComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Typed text stays in the edit field and is not added to the list.
  setInsertPolicy(QComboBox::NoInsert);
}

void AliasComboBox::hidePopup() {
  QComboBox::hidePopup();
  if (on_close_up_) on_close_up_();
}

}  // namespace vlqz::gui
