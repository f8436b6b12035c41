#include "api/templates.h"

#include "platform/http/name_value_list.h"

namespace vlqz::api {

using http::EqualsIgnoreCase;

void TemplateHolder::Add(std::string name, std::initializer_list<const char*> lines) {
  if (Contains(name)) throw Error("Duplicate name \"" + name + "\"");
  Item item{std::move(name), {}};
  item.lines.assign(lines.begin(), lines.end());
  items_.push_back(std::move(item));
}

bool TemplateHolder::Contains(std::string_view name) const {
  for (const auto& item : items_)
    if (EqualsIgnoreCase(item.name, name)) return true;
  return false;
}

std::string TemplateHolder::Text(std::string_view name) const {
  for (const auto& item : items_) {
    if (!EqualsIgnoreCase(item.name, name)) continue;
    std::string text;
    for (const auto& line : item.lines) {
      text += line;
      text += "\r\n";
    }
    return text;
  }
  throw Error("No item found with name \"" + std::string(name) + "\"");
}

}  // namespace vlqz::api
