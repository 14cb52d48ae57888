#pragma once

namespace zemko {

// Tells the service manager (systemd, for a unit of Type=notify) that the service is ready:
// "READY=1" as one datagram to the socket that NOTIFY_SOCKET names (a path, or "@" and a name in
// the abstract namespace). Nothing happens without NOTIFY_SOCKET; a send that fails is reported
// on standard error, and the service goes on.
void notify_ready();

}  // namespace zemko
