// Starting the host's long-lived loopback services.
#include "app/host.h"

namespace plenatrix {

void start_background_services(HostContext&) {}

}  // namespace plenatrix
