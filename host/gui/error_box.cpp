/*
 * Blocks on a critical message box titled with the application's display name.
 */
#include "host/gui/error_box.h"

#include <QApplication>
#include <QMessageBox>

namespace vlqz::gui {

void ShowErrorBox(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), message, QMessageBox::Ok);
}

}  // namespace vlqz::gui
