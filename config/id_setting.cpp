/*
 * Reads the section's own text over the host name the field starts with.
 */
#include "config/id_setting.h"

void id_setting::list_params() { register_value(id); }
