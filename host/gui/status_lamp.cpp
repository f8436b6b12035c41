/*
 * Draws a circle whose colour shows one flag. SetLit changes the flag and schedules a repaint, and
 * paintEvent reads it through CurrentColor.
 */
#include "host/gui/status_lamp.h"

#include <QPainter>

namespace vlqz::gui {

StatusLamp::StatusLamp(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName("Service Running lamp");
}

void StatusLamp::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  setToolTip(lit ? "Running" : "Not running");
  update();
}

QSize StatusLamp::sizeHint() const {
  int side = fontMetrics().height();
  return {side, side};
}

void StatusLamp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Two pixels are held back so the outline stays inside the widget: 17 by 17 gives a circle of 15
  // at offset 1.
  int side = std::min(width(), height()) - 2;
  QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  painter.setPen(QPen(CurrentColor().darker(160), 1));
  painter.setBrush(CurrentColor());
  painter.drawEllipse(circle);
}

}  // namespace vlqz::gui
