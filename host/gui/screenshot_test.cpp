// Renders each window to a PNG in the build folder, for a person to look at.
#include <gtest/gtest.h>
#include <QPixmap>

#include "host/gui/authorised_users.h"
#include "host/gui/config_form.h"
#include "host/gui/gui_test_support.h"
#include "host/gui/trigger_form.h"

namespace vlqz::gui {
namespace {

namespace fs = std::filesystem;

void Render(QWidget& window, const std::string& name) {
  window.show();
  QApplication::processEvents();
  QPixmap image = window.grab();
  fs::create_directories(VLQZ_SCREENSHOT_DIR);
  fs::path file = fs::path(VLQZ_SCREENSHOT_DIR) / (name + ".png");
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
  EXPECT_GT(fs::file_size(file), 0u);
  // The layout gives every control its natural size at the current font.
  EXPECT_GE(image.width(), window.sizeHint().width());
  EXPECT_GE(image.height(), window.sizeHint().height());
}

TEST(ScreenshotTest, EachWindowIsRenderedToAPng) {
  testing::DataFolder folder;
  auto s = folder.settings();
  s.SetNameFilter("qzapi,\"John Smith\"");
  s.SetServerCount(2);
  s.SetServer(1, {"192.168.1.20", 16000, "FenwoldQZ", "Rentals"});
  s.SetServer(2, {"10.0.0.5", 16001, "Depot", "Archive"});

  TConfigForm config(host::CommandLine({"-INTERACTIVE"}));
  config.SetServiceRunning([] { return false; });
  Render(config, "config_form");
  TAuthorised users;
  Render(users, "authorised_users");
  TTriggerForm triggers;
  Render(triggers, "trigger_form");
}

}  // namespace
}  // namespace vlqz::gui
