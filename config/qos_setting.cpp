/*
 * Binds LATENCY, whose default equals the field's initial value, so an absent element and an
 * absent section agree.
 */
#include "config/qos_setting.h"

void qos_setting::list_params() { register_param("LATENCY", latency, 8000); }
