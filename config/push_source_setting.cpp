/*
 * Binds ID alone, without a default, since it is what identifies the record.
 */
#include "config/push_source_setting.h"

void push_source_setting::list_params() { register_param("ID", id); }
