/*
 * Binds PORT with a default of 2099, while a record never read keeps the field's initial 0.
 */
#include "config/cloud_setting.h"

void cloud_setting::list_params() { register_param("PORT", port, 2099); }
