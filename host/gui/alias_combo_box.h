// A drop-down list that also accepts typed text and tells when its list
// closes up (after the user dropped it down), whether or not an item was
// chosen.
#ifndef VLQZ_HOST_GUI_ALIAS_COMBO_BOX_H_
#define VLQZ_HOST_GUI_ALIAS_COMBO_BOX_H_

#include <functional>

#include <QComboBox>

namespace vlqz::gui {

class AliasComboBox : public QComboBox {
 public:
  explicit AliasComboBox(QWidget* parent = nullptr);

  void SetOnCloseUp(std::function<void()> handler) { on_close_up_ = std::move(handler); }
  void hidePopup() override;

 private:
  std::function<void()> on_close_up_;
};

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_ALIAS_COMBO_BOX_H_
