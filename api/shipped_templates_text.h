// The text of shipped_templates.txt, compiled in (see templates.h for its
// form).
#ifndef VLQZ_API_SHIPPED_TEMPLATES_TEXT_H_
#define VLQZ_API_SHIPPED_TEMPLATES_TEXT_H_

#include <string_view>

namespace vlqz::api {

std::string_view ShippedTemplatesText();

}  // namespace vlqz::api

#endif  // VLQZ_API_SHIPPED_TEMPLATES_TEXT_H_
