// A fresh, empty temporary folder for one test, removed afterwards.
#ifndef VLQZ_BASE_TEST_FOLDER_H_
#define VLQZ_BASE_TEST_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vlqz::testing {

class TestFolder {
 public:
  TestFolder() {
    // mkdtemp needs the six trailing X characters and overwrites them in place, so the pattern
    // must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vlqz-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TestFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes when this statement ends, so a following ReadFile sees the text.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace vlqz::testing

#endif  // VLQZ_BASE_TEST_FOLDER_H_
