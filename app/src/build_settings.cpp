// The build's settings: compile definitions, and the identity header written at every build.
#include "build_settings.h"

#include "build_identity.h"

namespace vostal {

std::string_view default_server_address() { return VOSTAL_DEFAULT_SERVER; }
// Sign-in, renewal and the version notice all live on the service's web site.
std::string_view default_account_address() { return VOSTAL_WEB_ADDRESS; }
std::string_view web_address() { return VOSTAL_WEB_ADDRESS; }
std::string_view app_version() { return VOSTAL_APP_VERSION; }
std::string_view app_id() { return VOSTAL_APP_ID; }
std::string_view build_commit() { return VOSTAL_BUILD_COMMIT; }
std::string_view build_time() { return VOSTAL_BUILD_TIME; }

}  // namespace vostal
