// SQL template holders: ordered lists of named SQL texts, one holder per HTTP
// method of the /api_v2/ resources. Names are unique within a holder and looked
// up ignoring case.
#ifndef VLQZ_API_TEMPLATES_H_
#define VLQZ_API_TEMPLATES_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vlqz::api {

class TemplateHolder {
 public:
  struct Item {
    std::string name;
    std::vector<std::string> lines;
  };

  // Throws vlqz::Error "Duplicate name" when the name is taken (any case).
  void Add(std::string name, std::initializer_list<const char*> lines);
  const std::vector<Item>& items() const { return items_; }
  bool Contains(std::string_view name) const;
  // The template's lines, each followed by CR LF. Throws vlqz::Error
  // "No item found with name \"<name>\"" when there is none.
  std::string Text(std::string_view name) const;

 private:
  std::vector<Item> items_;
};

struct ShippedTemplates {
  TemplateHolder Get;
  TemplateHolder Put;
  TemplateHolder Post;
};

// The templates the service ships with (built once, shared read-only).
const ShippedTemplates& Shipped();

}  // namespace vlqz::api

#endif  // VLQZ_API_TEMPLATES_H_
