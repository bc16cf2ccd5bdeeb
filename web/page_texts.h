#ifndef RELAYKEEPER_WEB_PAGE_TEXTS_H
#define RELAYKEEPER_WEB_PAGE_TEXTS_H

#include <string>

// The fixed texts of the administration site: the frame layout, the fixed pages, the style
// sheets and the pieces the generated pages share. Built once at program start, read-only
// afterwards, so every thread may read them.

extern const std::string R_VORN_MAIN_HTML;
extern const std::string R_VORN_TITLE_HTML;
extern const std::string R_VORN_INFO_HTML;  // one placeholder "%1%"
extern const std::string R_VORN_MENU_HTML_START;
extern const std::string R_VORN_MENU_CONFIG_HTML;
extern const std::string R_VORN_MENU_HTML_END;
extern const std::string R_VORN_ABOUT_HTML;
extern const std::string R_VORN_LOGO;  // 10,230 bytes of PNG
extern const std::string R_VORN_NORMAL_WS_CSS;
extern const std::string R_VORN_CONFIG_TABLE_CSS;
extern const std::string R_VORN_STATS_TABLE_CSS;    // a whole style element
extern const std::string R_VORN_CLIENTS_TABLE_CSS;  // a whole style element, class "clients"
extern const std::string R_VORN_STREAMS_TABLE_CSS;  // a whole style element, class "streams"
extern const std::string R_VORN_MULTICAST_CONFIG_HTML;

#endif
