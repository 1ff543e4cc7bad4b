// The sync folder's connected sync root as its files-on-demand folder holds it: disconnected
// when let go, so a worker that ends never leaves its root connected.
#pragma once

#include <optional>
#include <utility>

#include "ondemand/sync_root.h"

namespace vostal {

class RootConnection {
 public:
  RootConnection() = default;
  RootConnection(RootConnection&& other) noexcept : connection_(std::exchange(other.connection_, std::nullopt)) {}
  RootConnection& operator=(RootConnection&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::exchange(other.connection_, std::nullopt);
    }
    return *this;
  }
  RootConnection(const RootConnection&) = delete;
  RootConnection& operator=(const RootConnection&) = delete;
  ~RootConnection() { reset(); }

  bool has_value() const { return connection_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const SyncRootConnection& operator*() const { return *connection_; }
  const SyncRootConnection* operator->() const { return &*connection_; }

  // Holds the new connection; what was held must have been released before it connected.
  void replace(SyncRootConnection connection) {
    reset();
    connection_ = std::move(connection);
  }
  // Disconnects and holds nothing.
  void reset() { disconnect_sync_root(std::exchange(connection_, std::nullopt)); }

 private:
  std::optional<SyncRootConnection> connection_;
};

}  // namespace vostal
