// Base of every error this system raises. The message is the text that reaches
// the caller (a JSON error array, an HTTP 500 body, an error box, the log).
#ifndef VLQZ_BASE_ERROR_H_
#define VLQZ_BASE_ERROR_H_

#include <stdexcept>
#include <string>

namespace vlqz {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vlqz

#endif  // VLQZ_BASE_ERROR_H_
