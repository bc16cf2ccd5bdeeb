#ifndef RELAYKEEPER_CONFIG_DB_SETTING_H
#define RELAYKEEPER_CONFIG_DB_SETTING_H

#include <string>

#include "config/setting.h"

// DB-STRING: the database string, the section element's own text. Kept and shown only.
class db_setting : public setting {
 public:
  std::string db_string;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const db_setting&, const db_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
