/*
 * Binds each section name of the configuration file to the record type that holds it. Both
 * parse_file and dump_file reach list_settings through walk, and the loading flag set there
 * decides whether a call stores a section in the registry or appends it to the tree being saved.
 */
#include "config/server_settings.h"

#include "config/authorization_setting.h"
#include "config/cloud_setting.h"
#include "config/cluster_setting.h"
#include "config/db_setting.h"
#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/localts_client_setting.h"
#include "config/localts_source_setting.h"
#include "config/logging_setting.h"
#include "config/multicast_channel_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/pull_source_setting.h"
#include "config/push_source_setting.h"
#include "config/qos_setting.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"

// Call order fixes the section order of a saved file and, on load, the order in which subscribers
// run: one that reacts to VOD already finds a loaded THREADS record.
void server_settings::list_settings() {
  register_setting<id_setting>("ID");
  register_setting<logging_setting>("LOGGING");
  register_setting<limits_setting>("LIMITS");
  register_setting<threads_setting>("THREADS");
  register_setting<authorization_setting>("AUTH");
  register_setting<public_interface_setting>("PUBLIC-INTERFACE");
  register_setting<private_interface_setting>("PRIVATE-INTERFACE");
  register_setting<db_setting>("DB-STRING");
  register_setting<vod_setting>("VOD");
  register_setting<qos_setting>("QOS");
  register_setting<webserver_setting>("WEBSERVER");
  register_setting<cluster_setting>("CLUSTER");
  register_setting<cloud_setting>("CLOUD");
  // From here on a name may repeat: two PULL-SOURCE elements of different identity load as two
  // entries.
  register_settings<pull_source_setting>("PULL-SOURCE");
  register_settings<push_source_setting>("PUSH-SOURCE");
  register_settings<multicast_channel_setting>("MULTICAST-CHANNEL");
  register_settings<localts_source_setting>("LOCALTS-SOURCE");
  register_settings<localts_client_setting>("LOCALTS-CLIENT");
}
