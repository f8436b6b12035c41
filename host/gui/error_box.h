// The plain modal error box of the configuration windows: the message, an
// error icon and a single OK button. Windows take an ErrorBox so that tests
// can record what would be shown instead of blocking on a modal box.
#ifndef VLQZ_HOST_GUI_ERROR_BOX_H_
#define VLQZ_HOST_GUI_ERROR_BOX_H_

#include <functional>

#include <QString>
#include <QWidget>

namespace vlqz::gui {

using ErrorBox = std::function<void(QWidget* parent, const QString& message)>;

// Shows the message modally and returns when the user presses OK.
void ShowErrorBox(QWidget* parent, const QString& message);

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_ERROR_BOX_H_
