// A round status lamp: lit (green) or off (dark red). Its size follows the
// font, so it scales with the system font like the text beside it.
#ifndef VLQZ_HOST_GUI_STATUS_LAMP_H_
#define VLQZ_HOST_GUI_STATUS_LAMP_H_

#include <QColor>
#include <QWidget>

namespace vlqz::gui {

class StatusLamp : public QWidget {
 public:
  explicit StatusLamp(QWidget* parent = nullptr);

  bool IsLit() const { return lit_; }
  void SetLit(bool lit);
  QColor OnColor() const { return QColor(0x1e, 0xc8, 0x3c); }
  QColor OffColor() const { return QColor(0x8b, 0x00, 0x00); }
  QColor CurrentColor() const { return lit_ ? OnColor() : OffColor(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool lit_ = false;
};

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_STATUS_LAMP_H_
