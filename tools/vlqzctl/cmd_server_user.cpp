// vlqzctl server-user: the embedded engine's server logins (add or change a
// password, remove, list) in the databases folder of the settings.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/settings/data_folder.h"
#include "host/settings/engine_settings.h"
#include "host/settings/settings.h"
#include "platform/db/embedded/embedded_engine.h"
#include "platform/db/embedded/server_users.h"
#include "tools/vlqzctl/command.h"

namespace {

namespace embedded = vlqz::db::embedded;

// Separates the --data-dir option from the other words, takes the first of these as the action and
// applies it to the databases folder that the settings name. An action is accepted only with its
// exact number of words, and anything else ends in the usage error. Removing an unknown name is
// reported with exit status 1 and not as an exception.
int ServerUser(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data-dir") {
      // Steps over the option's value too, so the option may stand anywhere: "add --data-dir D bob
      // pw" leaves add, bob and pw.
      ++i;
      continue;
    }
    words.push_back(args[i]);
  }
  if (words.empty()) throw std::runtime_error("expected add, remove or list");
  const std::string dir = vlqzctl::Option(args, "--data-dir");
  auto folder = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  const auto databases = vlqz::settings::DatabasesFolder(folder);
  const std::string& action = words[0];
  // The count includes the action itself. "list extra" has two words, so it matches no branch and
  // reaches the throw at the end.
  if (action == "list" && words.size() == 1) {
    for (const auto& name : embedded::ListServerUsers(databases)) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (action == "add" && words.size() == 3) {
    // Also the way to change a password, as an existing name is not refused.
    embedded::AddServerUser(databases, words[1], words[2]);
    return 0;
  }
  if (action == "remove" && words.size() == 2) {
    if (embedded::RemoveServerUser(databases, words[1])) return 0;
    std::fprintf(stderr, "vlqzctl server-user: no server user \"%s\"\n", words[1].c_str());
    return 1;
  }
  throw std::runtime_error("usage: vlqzctl server-user add|remove|list [--data-dir DIR] NAME [PASSWORD]");
}

}  // namespace

VLQZCTL_COMMAND("server-user", "add, remove or list the embedded engine's server logins",
                "usage: vlqzctl server-user add [--data-dir DIR] NAME PASSWORD\n"
                "       vlqzctl server-user remove [--data-dir DIR] NAME\n"
                "       vlqzctl server-user list [--data-dir DIR]\n\n"
                "Server logins live in the system file of the databases folder (the data\n"
                "folder's \"Databases\", or the setting Database/EmbeddedFolder), with only an\n"
                "argon2id hash of each password. Adding an existing name sets its password.\n\n"
                "Settings: Database/EmbeddedFolder.\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given).",
                ServerUser);
