/*
 * Turns the shipped template text into three holders of named SQL texts, one per HTTP method, and
 * looks the texts up by name. ParseTemplates collects the lines of one block at a time and hands
 * them to the holder chosen by the block's header; Add refuses a name already taken there. Shipped
 * does this once and keeps the result for the life of the process.
 */
#include "api/templates.h"

#include "api/shipped_templates_text.h"
#include "base/error.h"
#include "base/text.h"

namespace vlqz::api {

// The check runs before `name` is moved from, and a refused template leaves the holder unchanged.
// Items keep the order in which they were added.
void TemplateHolder::Add(std::string name, std::vector<std::string> lines) {
  if (Contains(name)) throw Error("Duplicate name \"" + name + "\"");
  items_.push_back(Item{std::move(name), std::move(lines)});
}

void TemplateHolder::Add(std::string name, std::initializer_list<const char*> lines) {
  Add(std::move(name), std::vector<std::string>(lines.begin(), lines.end()));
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

ShippedTemplates ParseTemplates(std::string_view text) {
  ShippedTemplates templates;
  TemplateHolder* holder = nullptr;
  std::string name;
  std::vector<std::string> lines;
  // Stores the block read so far; before the first header there is no holder and nothing is
  // stored. The clear is needed because a moved-from vector has no guaranteed content.
  auto finish_block = [&] {
    if (holder) holder->Add(std::move(name), std::move(lines));
    lines.clear();
  };

  int line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed takes the rest of the text, and a final line feed adds no
    // extra empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;

    // Any line starting with "@@" counts as a header, so a template's own text cannot contain such
    // a line.
    if (line.rfind("@@", 0) != 0) {
      if (holder)
        lines.emplace_back(line);
      else if (!line.empty() && line.front() != '#')
        throw Error("Template text before the first block, line " + std::to_string(line_number));
      continue;
    }
    finish_block();
    // "@@ METHOD Name"
    const std::size_t method_end = line.find(' ', 3);
    // For "@@ GET A b" the blank is found at 6, the method is the 3 characters from 3, and the
    // name is everything from 7, "A b". The size test keeps substr from throwing on a bare "@@".
    std::string_view method = line.size() > 3 ? line.substr(3, method_end - 3) : std::string_view();
    holder = method == "GET"    ? &templates.Get
             : method == "PUT"  ? &templates.Put
             : method == "POST" ? &templates.Post
                                : nullptr;
    if (line.substr(0, 3) != "@@ " || !holder || method_end == std::string_view::npos || method_end + 1 >= line.size())
      throw Error("Bad template header \"" + std::string(line) + "\", line " + std::to_string(line_number));
    name = std::string(line.substr(method_end + 1));
  }
  // The last block has no following header to close it.
  finish_block();
  return templates;
}

const ShippedTemplates& Shipped() {
  // Initialised on the first call, safely across threads. If parsing throws, the error reaches the
  // caller and the next call parses again.
  static const ShippedTemplates kShipped = ParseTemplates(ShippedTemplatesText());
  return kShipped;
}

}  // namespace vlqz::api
