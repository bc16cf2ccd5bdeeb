#ifndef RELAYKEEPER_WEB_PAGE_NOTES_H
#define RELAYKEEPER_WEB_PAGE_NOTES_H

#include <string>

class html_get_params;

// The messages ("msg") and errors ("err") that an action passed back to the page listing
// its data, as the lines that page shows above its content. They come from the request, so
// they are escaped. No state; runs on the HTTP server thread.
class page_notes {
 public:
  // Every message, then every error in red, in request order; empty when there are none.
  static std::string of(const html_get_params& params);

 private:
  // The values of name, each as before + escaped text + after + "<br />", and one more
  // "<br />" when there was any.
  static std::string lines(const html_get_params& params, const std::string& name,
                           const std::string& before, const std::string& after);
};

#endif
