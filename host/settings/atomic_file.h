// Replacing a file as one step: the new content goes to an owner-only (0600)
// temporary file beside the target, is flushed to disk and renamed over the
// target, so a reader sees either the old or the new file, never a part.
#ifndef VLQZ_HOST_SETTINGS_ATOMIC_FILE_H_
#define VLQZ_HOST_SETTINGS_ATOMIC_FILE_H_

#include <filesystem>
#include <string_view>

namespace vlqz::settings {

// False when any step fails; the target is then unchanged and no temporary
// file is left behind.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view data);

}  // namespace vlqz::settings

#endif  // VLQZ_HOST_SETTINGS_ATOMIC_FILE_H_
