// vlqzctl scramble / unscramble: the password scrambler from the command
// line, with the start key configured in the data folder's settings file, so
// an administrator can prepare a stored password or read one back.
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/scrambler.h"
#include "host/settings/data_folder.h"
#include "host/settings/settings.h"
#include "tools/vlqzctl/command.h"

namespace {

using vlqz::PasswordScrambler;

// The one TEXT argument, the words other than "--data-dir DIR".
std::string TextArgument(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data-dir") {
      ++i;
      continue;
    }
    words.push_back(args[i]);
  }
  if (words.size() != 1) throw std::runtime_error("expected exactly one TEXT argument");
  return words[0];
}

std::uint16_t ConfiguredStartKey(const std::vector<std::string>& args) {
  std::string dir = vlqzctl::Option(args, "--data-dir");
  auto folder = dir.empty() ? vlqz::settings::DataFolder() : vlqz::settings::DataFolderAt(dir);
  return vlqz::settings::Settings::InFolder(folder).ScramblerStartKey();
}

int Scramble(const std::vector<std::string>& args) {
  std::printf("%s\n", PasswordScrambler::Encrypt(TextArgument(args), ConfiguredStartKey(args)).c_str());
  return 0;
}

// The scrambler writes pairs of hexadecimal digits; anything else was never
// scrambled, and decrypting it would print rubbish as if it were a password.
bool LooksScrambled(const std::string& text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int Unscramble(const std::vector<std::string>& args) {
  const std::string text = TextArgument(args);
  if (!LooksScrambled(text)) {
    // The text is not echoed: it may well be a plain password.
    std::fprintf(stderr,
                 "vlqzctl unscramble: the text is not a scrambled password (pairs of hexadecimal digits, as "
                 "vlqzctl scramble prints)\n");
    return 2;
  }
  std::printf("%s\n", PasswordScrambler::Decrypt(text, ConfiguredStartKey(args)).c_str());
  return 0;
}

}  // namespace

VLQZCTL_COMMAND("scramble", "scramble a password as the settings and the Users table store it",
                "usage: vlqzctl scramble TEXT [--data-dir DIR]\n\n"
                "Prints TEXT scrambled into hexadecimal pairs, with the start key of the\n"
                "settings file in DIR (else $VLQZ_DATA_DIR, else the default data folder).\n\n"
                "Settings: Security/ScramblerStartKey (default 471).\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given).",
                Scramble);

VLQZCTL_COMMAND("unscramble", "turn a scrambled password back into plain text",
                "usage: vlqzctl unscramble TEXT [--data-dir DIR]\n\n"
                "Prints the plain text of the scrambled TEXT (exit status 2 when TEXT is not\n"
                "pairs of hexadecimal digits), with the start key of the\n"
                "settings file in DIR (else $VLQZ_DATA_DIR, else the default data folder).\n\n"
                "Settings: Security/ScramblerStartKey (default 471).\n"
                "Environment: VLQZ_DATA_DIR (the data folder when --data-dir is not given).",
                Unscramble);
