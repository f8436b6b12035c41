// vlqzctl logview: the live log viewer. Listens on 127.0.0.1 (port 3434 by
// default) for any number of services and prints each entry as it arrives,
// readably or as the raw JSON line, optionally only the entries of a level
// and up, of one category or of one request.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/log/entry_json.h"
#include "platform/log/log.h"
#include "tools/vlqzctl/command.h"

namespace vlqzctl {
namespace {

constexpr std::size_t kMaxLine = 1 << 20;  // a longer line is printed in pieces

std::uint16_t ParsePort(const std::string& text) {
  std::size_t used = 0;
  int port = 0;
  try {
    // stoi stops at the first character that is not part of the number and reports how far it got:
    // "80x" gives 80 with `used` 2 against a length of 3, and is refused below.
    port = std::stoi(text, &used);
  } catch (const std::exception&) {
    // After a failed conversion `port` is still 0, so the range check refuses even an empty text,
    // whose length equals `used`.
    used = 0;
  }
  if (used != text.size() || port < 1 || port > 65535) throw std::runtime_error("invalid port: " + text);
  return static_cast<std::uint16_t>(port);
}

// Returns a listening socket that the caller owns, or throws with the system's reason.
int ListenOn(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Lets a restarted viewer bind the port while old connections of the previous one still linger
  // in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Binding to loopback means that only programs on this machine can connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // listen runs only if bind succeeded, so errno belongs to whichever of the two failed.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // The reason is taken before close, which may overwrite errno.
    std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
  return fd;
}

// Which entries are printed. With no filter set, every line is, also one
// that is not an entry; with any, only the entries that pass all of them.
struct Filter {
  std::optional<vlqz::log::Level> least_level;
  std::string category;    // empty: any
  std::string request_id;  // empty: any

  bool Any() const { return least_level || !category.empty() || !request_id.empty(); }
  bool Passes(const vlqz::log::Entry& entry) const {
    // Relies on the levels being declared in order of rising severity.
    if (least_level && entry.level < *least_level) return false;
    if (!category.empty() && entry.category != category) return false;
    if (!request_id.empty() && entry.request_id != request_id) return false;
    return true;
  }
};

void PrintLine(const std::string& line, bool raw, const Filter& filter) {
  if (line.empty()) return;
  auto entry = vlqz::log::EntryFromJson(line);
  // A line that does not parse has no level, category or request to test, so any filter drops it.
  if (filter.Any() && !(entry && filter.Passes(*entry))) return;
  if (raw) {
    std::printf("%s\n", line.c_str());
  } else if (entry) {
    std::printf("%s\n", vlqz::log::FormatEntry(*entry).c_str());
  } else {
    std::printf("? %s\n", line.c_str());  // not an entry: shown as it came
  }
  // Standard output is fully buffered when it goes to a pipe, so without the flush a reader would
  // get entries late and in blocks.
  std::fflush(stdout);
}

// One connected service. TCP delivers bytes without regard to lines, so each connection keeps its
// own unfinished line.
struct Producer {
  int fd;
  std::string pending;  // bytes after the last complete line
};

// Serves the listener and all producers from one thread and does not return: it ends by an
// exception or by a signal.
int RunLogView(const std::vector<std::string>& args) {
  const bool raw = HasFlag(args, "--json");
  const std::uint16_t port = ParsePort(Option(args, "--port", "3434"));
  Filter filter;
  if (std::string level = Option(args, "--level"); !level.empty()) {
    filter.least_level = vlqz::log::LevelFromName(level);
    // An unknown name leaves `least_level` empty, which would mean no filter at all, so it must be
    // refused here. kOff is a level name but no threshold for entries.
    if (!filter.least_level || *filter.least_level == vlqz::log::Level::kOff)
      throw std::runtime_error("invalid level: " + level + " (trace, debug, info, warning, error or critical)");
  }
  filter.category = Option(args, "--category");
  filter.request_id = Option(args, "--request-id");
  const int listener = ListenOn(port);
  // Goes to standard error, so standard output carries log lines only.
  std::fprintf(stderr, "vlqzctl logview: listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));

  std::vector<Producer> producers;
  for (;;) {
    // Rebuilt each round: the listener is at index 0 and producer k at index k + 1.
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const auto& p : producers) fds.push_back({p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    // Read before accepting, so `fds` and `producers` still match up.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // Hang-ups and errors are read as well: recv first hands over bytes still waiting, then
      // reports the end that leads to the clean-up below.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Producer& p = producers[i - 1];
      char buf[65536];
      ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        PrintLine(p.pending, raw, filter);  // a last line without newline
        ::close(p.fd);
        // Only marks the producer. Erasing it inside the loop would shift the later ones away from
        // their poll entries.
        p.fd = -1;
        continue;
      }
      p.pending.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // One read may hold several lines or part of one: "ab\ncd" prints "ab" and keeps "cd" until
      // its newline arrives.
      for (std::size_t nl; (nl = p.pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = p.pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        PrintLine(line, raw, filter);
      }
      p.pending.erase(0, start);
      // No newline is left in `pending` here. Past 1,048,576 bytes it is printed as it stands, so
      // a service that never ends its line cannot make the buffer grow without limit.
      if (p.pending.size() > kMaxLine) {
        PrintLine(p.pending, raw, filter);
        p.pending.clear();
      }
    }
    std::erase_if(producers, [](const Producer& p) { return p.fd < 0; });
    // Takes one connection per round. Others wait in the queue, and the next poll reports the
    // listener as ready again at once.
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) producers.push_back({fd, {}});
    }
  }
}

}  // namespace

// HelpTest requires the words "Settings" and "Environment" in every command's help, so both stay
// even where the answer is "none".
VLQZCTL_COMMAND("logview", "print the live log of running services",
                "usage: vlqzctl logview [--port N] [--json] [--level L] [--category C]\n"
                "                       [--request-id ID]\n"
                "\n"
                "Listens on 127.0.0.1:3434 (or port N) for the live log of any number of\n"
                "running services and prints each entry as it arrives:\n"
                "  time [category] label: value\n"
                "with TRACE, DEBUG, WARNING, ERROR or CRITICAL before the category for\n"
                "those levels, and req=ID before the label for an entry of a request.\n"
                "--json prints each entry's JSON line as received. Stop with Ctrl+C.\n"
                "\n"
                "Filters (together: an entry must pass each; with any, lines that are\n"
                "not entries are left out):\n"
                "  --level L        entries of level L and above: trace, debug, info,\n"
                "                   warn (or warning), error, critical\n"
                "  --category C     entries of category C only (General, Access, API,\n"
                "                   WebHooks, ...)\n"
                "  --request-id ID  the entries of one request (the X-Request-Id header\n"
                "                   of its answer, the req= of its access line)\n"
                "A service sends only what its \"Diagnostics\"/\"LiveLevel\" setting lets\n"
                "through (default: its LogLevel, info): set it to debug to see each\n"
                "step of a request.\n\n"
                "Settings: none. Environment: none (a service sends to the port of its\n"
                "VLQZ_LOG_VIEWER_PORT, default 3434).",
                RunLogView);

}  // namespace vlqzctl
