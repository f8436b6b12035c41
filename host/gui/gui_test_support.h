// Test helpers of the configuration windows: one QApplication (offscreen
// unless QT_QPA_PLATFORM says otherwise) for
// the whole test program, a data folder of the test's own, and a recorder of
// the error boxes a window would show.
#ifndef VLQZ_HOST_GUI_GUI_TEST_SUPPORT_H_
#define VLQZ_HOST_GUI_GUI_TEST_SUPPORT_H_

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>

#include "base/test_folder.h"
#include "host/gui/error_box.h"
#include "host/settings/settings.h"
#include "platform/log/log.h"

namespace vlqz::gui::testing {

inline QApplication& Application() {
  static QApplication* app = [] {
    // Headless unless the caller chose a platform (e.g. xcb under Xvfb).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "gui_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Points the data folder (VLQZ_DATA_DIR) at a fresh folder for the test's
// life and keeps the log quiet.
class DataFolder {
 public:
  DataFolder() {
    Application();
    log::Options quiet;
    quiet.to_stderr = false;
    quiet.live = false;
    log::Configure(quiet);
    setenv("VLQZ_DATA_DIR", folder_.path().c_str(), 1);
  }
  ~DataFolder() {
    unsetenv("VLQZ_DATA_DIR");
    // A start makes the data folder the current directory; it is removed next.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
  }
  const std::filesystem::path& path() const { return folder_.path(); }
  settings::Settings settings() const { return settings::Settings::InFolder(folder_.path()); }
  std::string ini() const { return vlqz::testing::ReadFile(folder_.path() / settings::kSettingsFileName); }

 private:
  vlqz::testing::TestFolder folder_;
};

struct ErrorBoxRecorder {
  std::vector<std::string> messages;
  ErrorBox box() {
    return [this](QWidget*, const QString& message) { messages.push_back(message.toStdString()); };
  }
};

}  // namespace vlqz::gui::testing

#endif  // VLQZ_HOST_GUI_GUI_TEST_SUPPORT_H_
