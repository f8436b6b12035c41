/*
 * Turns a report's fields into text and keeps a folder of report files whose names give their
 * order. FormatReport makes the text, WriteReportFile cuts it, picks a free name and creates the
 * file, and RemoveOldestReports deletes from the old end. Both folder functions rely on
 * ListReports, which reads time and number back out of the names, so its pattern and the name
 * built in WriteReportFile must change together.
 */
#include "platform/crash/report_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <system_error>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "platform/log/log.h"

namespace vlqz::crash {

namespace {
constexpr std::string_view kTruncatedNote = "\n[report cut at its size limit]\n";

// A write may take just part of the data, so the loop moves on by what was taken. An interrupted
// call is repeated; a result of 0 counts as failure, since repeating it could loop forever.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A report file found in the folder, with the parts of its name that order it.
struct FoundReport {
  std::string stamp;
  unsigned long number;  // 1 for the name without "-<n>"
  std::filesystem::path path;
};

// The folder's report files, oldest first.
std::vector<FoundReport> ListReports(const std::filesystem::path& folder) {
  static const std::regex kName(R"((\d{14})(?:-(\d+))?-Debug-report\.txt)");
  std::vector<FoundReport> reports;
  std::error_code ec;
  // A folder that cannot be read sets ec, which ends the loop with the reports found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, kName)) continue;
    reports.push_back({m[1].str(), m[2].matched ? std::strtoul(m[2].str().c_str(), nullptr, 10) : 1ul, it->path()});
  }
  std::sort(reports.begin(), reports.end(), [](const FoundReport& a, const FoundReport& b) {
    // The stamps have a fixed width, so text order is time order. The number is compared as a
    // number, which puts 10 after 2.
    return std::tie(a.stamp, a.number) < std::tie(b.stamp, b.number);
  });
  return reports;
}
}  // namespace

std::string FormatReport(const ReportContent& c) {
  char when[64] = "";
  std::tm tm{};
  if (localtime_r(&c.time, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &tm);
  std::string text = "Error report\n";
  text += "Message: " + log::Clip(c.message) + "\n";
  if (!c.error_type.empty()) text += "Error type: " + log::Clip(c.error_type) + "\n";
  text += std::string("Time: ") + when + "\n";
  text += "Thread: " + std::to_string(c.thread);
  if (!c.thread_name.empty()) text += " (" + c.thread_name + ")";
  text += "\n";
  text += "Process: " + std::to_string(c.process) + "\n";
  text += "Build version: " + c.build_version + "\n";
  if (!c.run_mode.empty()) text += "Run mode: " + c.run_mode + "\n";
  text += "Stack trace:\n" + c.stack_trace;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string ReportTimeText(std::time_t time) {
  std::tm tm{};
  localtime_r(&time, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

std::filesystem::path WriteReportFile(const std::filesystem::path& folder, std::time_t time, const std::string& text,
                                      std::size_t max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw vlqz::Error("Unable to create " + folder.string() + ": " + ec.message());

  std::string body = text;
  if (body.size() > max_bytes) {
    // The note counts towards the limit: it takes 32 bytes, so a limit of 100 keeps 68 bytes of
    // text. With a limit of 5 no text is kept and the note itself is cut to 5 bytes.
    std::size_t keep = max_bytes > kTruncatedNote.size() ? max_bytes - kTruncatedNote.size() : 0;
    body.resize(keep);
    body += kTruncatedNote.substr(0, max_bytes - keep);
  }

  const std::string stamp = ReportTimeText(time);
  // Numbers go on after the highest of the second, also when older reports
  // of that second were removed, so that names keep the order of writing.
  unsigned long first = 1;
  for (const FoundReport& r : ListReports(folder))
    if (r.stamp == stamp) first = std::max(first, r.number + 1);
  // Another process may take a number after the folder was listed; EEXIST then moves on to the
  // next one, for up to 1000 names.
  for (unsigned long n = first; n < first + 1000; ++n) {
    std::string name = stamp + (n == 1 ? "" : "-" + std::to_string(n)) + "-Debug-report.txt";
    std::filesystem::path path = folder / name;
    // O_EXCL: the name is ours alone, even against another process.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw vlqz::Error("Unable to write to " + path.string() + ": " + std::strerror(errno));
    bool ok = WriteAll(fd, body.data(), body.size());
    // close stands first in the condition so that the descriptor is closed after a failed write
    // too.
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw vlqz::Error("Unable to write to " + path.string());
    return path;
  }
  throw vlqz::Error("Unable to write to " + (folder / (stamp + "-Debug-report.txt")).string());
}

void RemoveOldestReports(const std::filesystem::path& folder, std::size_t keep) {
  std::vector<FoundReport> reports = ListReports(folder);
  std::error_code ec;
  // Adding keep to i avoids size() - keep, which would wrap round when there are fewer files than
  // keep. Five reports with keep 3 lose indexes 0 and 1.
  for (std::size_t i = 0; i + keep < reports.size(); ++i) std::filesystem::remove(reports[i].path, ec);
}

}  // namespace vlqz::crash
