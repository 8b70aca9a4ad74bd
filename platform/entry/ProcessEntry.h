// The process's one request entry, which `platform_request` uses. The application leaves it to
// the Linux services, made by the first request; the qv-platform harness, the fuzz target and the
// benchmark install their own services before their first request. Installing replaces nothing:
// once an entry exists it stays for the life of the process.
#pragma once

#include "platform/bridge/PlatformServices.h"

namespace quorvi {

// False when an entry exists already. The services must outlive the process's requests.
bool installPlatformServices(const PlatformServices& services);

}  // namespace quorvi
