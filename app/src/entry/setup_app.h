// The setup step the shell runs once its event loop is ready.
#pragma once

#include <memory>

#include "app.h"
#include "ground/error.h"

namespace vostal {

// The setup step, on the main thread: state folder, language, whether syncing was
// started, the application state, the tray, start at login, then the worker or the window
// (the window as well when no tray host holds the menu).
// Fails when the state folder cannot be worked out or created, or the tray cannot be built.
// An empty `worker_body` means the sync run loop itself (tests pass a stand-in).
Result<std::shared_ptr<App>> setup_app(AppPorts ports, WorkerBody worker_body = {});

}  // namespace vostal
