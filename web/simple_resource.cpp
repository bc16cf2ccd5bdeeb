/*
 * Copies the stored text into each answer, ignoring the parameters.
 */
#include "web/simple_resource.h"

bool simple_resource::operator()(html_get_params&, std::string& content) {
  content = m_text;
  return true;
}
