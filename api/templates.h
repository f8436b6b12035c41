// SQL template holders: ordered lists of named SQL texts, one holder per HTTP
// method of the /api_v2/ resources. Names are unique within a holder and
// looked up ignoring case.
//
// The shipped templates are the file shipped_templates.txt, compiled in: one
// block per template, a line "@@ METHOD Name" (METHOD is GET, PUT or POST)
// followed by the template's lines as stored (leading and trailing blanks are
// part of them); lines starting with "#" before the first block are notes.
#ifndef VLQZ_API_TEMPLATES_H_
#define VLQZ_API_TEMPLATES_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vlqz::api {

class TemplateHolder {
 public:
  struct Item {
    std::string name;
    std::vector<std::string> lines;
  };

  // Throws vlqz::Error "Duplicate name" when the name is taken (any case).
  void Add(std::string name, std::vector<std::string> lines);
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

// Reads templates in the shipped file's form. Throws vlqz::Error naming the
// line of a block header that is not "@@ GET|PUT|POST Name", or of text
// before the first block that is not a note.
ShippedTemplates ParseTemplates(std::string_view text);

// The templates the service ships with (parsed once, shared read-only).
const ShippedTemplates& Shipped();

}  // namespace vlqz::api

#endif  // VLQZ_API_TEMPLATES_H_
