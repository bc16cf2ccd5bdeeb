/*
 * Binds the section's own text, not a child element, to the string field.
 */
#include "config/db_setting.h"

void db_setting::list_params() { register_value(db_string); }
