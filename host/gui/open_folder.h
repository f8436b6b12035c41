// Opening a folder in the desktop's file manager.
#ifndef VLQZ_HOST_GUI_OPEN_FOLDER_H_
#define VLQZ_HOST_GUI_OPEN_FOLDER_H_

#include <filesystem>
#include <string>

namespace vlqz::gui {

inline constexpr char kFolderOpener[] = "xdg-open";

// Creates `folder` with its missing parents, then runs `opener` (looked up on
// PATH) with the folder as its one argument, detached from this process: no
// shell, and no child left for this process to reap. Returns false when the
// folder cannot be created or the opener cannot be started; the opener's own
// exit status is not waited for.
bool OpenFolder(const std::filesystem::path& folder, const std::string& opener = kFolderOpener);

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_OPEN_FOLDER_H_
