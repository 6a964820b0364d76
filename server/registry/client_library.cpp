#include "server/registry/client_library.h"

#include <ibase.h>

namespace fiscora::server::registry {

void shutdownClientLibrary() noexcept
{
    // Wait at most five seconds for the library's own work to end.
    fb_shutdown(5000, fb_shutrsn_app_stopped);
}

} // namespace fiscora::server::registry
