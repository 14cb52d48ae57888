#pragma once

class QObject;

namespace zemko::shell {

// Turns SIGTERM, SIGINT and SIGHUP (a session logout, `systemctl stop`, Ctrl+C) into a close of
// every window followed by the end of the event loop: the same orderly exit as closing the main
// window, so the gateway is stopped and the web profile's storage is written out. The web engine
// resets these signals when it starts, so this is called after it has started. `parent` owns the
// watcher.
void close_windows_on_termination_signals(QObject* parent);

}  // namespace zemko::shell
