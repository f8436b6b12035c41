// Finding the certificate file in the data folder: the first file whose name
// ends with ".pfx" (any letter case, as on the system the files come from)
// in the order the folder listing returns them. Hidden files count; folders
// do not.
#ifndef VLQZ_HOST_CERTIFICATE_PFX_DISCOVERY_H_
#define VLQZ_HOST_CERTIFICATE_PFX_DISCOVERY_H_

#include <filesystem>
#include <optional>

namespace vlqz::certificate {

// The full path of the first ".pfx" file in `folder`; nullopt when there is
// none or the folder cannot be listed.
std::optional<std::filesystem::path> FindFirstPfx(const std::filesystem::path& folder);

}  // namespace vlqz::certificate

#endif  // VLQZ_HOST_CERTIFICATE_PFX_DISCOVERY_H_
