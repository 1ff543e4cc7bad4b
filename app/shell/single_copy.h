// One running copy per user and state folder: the first start holds a name on the session bus,
// a later start asks that copy to show its window and ends. Where there is no session bus, each
// start runs on its own and the sync folder's lock keeps a second one from syncing.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "gobject_ptr.h"

namespace vostal::shell {

enum class CopyRole {
  First,   // this copy holds the name; a later start's request comes to `on_show`
  Second,  // another copy holds it and was asked to show its window: this one ends
  Alone,   // the bus could not be asked: this copy runs without the name
};

class SingleCopy {
 public:
  // Claims `id` on the session bus. As the first copy, `on_show` runs on the main thread
  // whenever a later start asks, for as long as this object lives.
  SingleCopy(const std::string& id, std::function<void()> on_show);
  SingleCopy(const SingleCopy&) = delete;
  SingleCopy& operator=(const SingleCopy&) = delete;

  CopyRole role() const { return role_; }

 private:
  static void on_activate(GApplication* application, gpointer self);

  std::function<void()> on_show_;
  GObjectPtr<GApplication> application_;
  CopyRole role_ = CopyRole::Alone;
};

}  // namespace vostal::shell
