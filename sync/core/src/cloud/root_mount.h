// The system side of a connected sync root: a FUSE file system mounted over the root's
// folder, served by threads of this process, that passes every operation through to the
// files underneath and raises the fetch cycle for content that is not on the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ground/error.h"
#include "platform/underneath_path.h"

namespace vostal::cloud {

// Extended attributes that programs see on the mount. The pin state can be set
// ("pinned", "unpinned", "unspecified"); the content attribute tells whether the file's
// content is on the disk ("whole", "partial", "none").
inline constexpr const char* kPinAttribute = "user.vostal.pin";
inline constexpr const char* kContentAttribute = "user.vostal.content";

class RootMount {
 public:
  // Opens the folder first and then mounts over it; the files underneath stay reachable
  // through `underneath()`. A dead mount left at the folder is cleared first. `pin_set` is
  // called, on a thread of the mount, after each pin state that a program sets.
  static Result<std::unique_ptr<RootMount>> mount(const std::filesystem::path& folder,
                                                  std::function<void()> pin_set = {});

  RootMount(const RootMount&) = delete;
  RootMount& operator=(const RootMount&) = delete;
  // Unmounts and returns once no thread serves the mount any more.
  ~RootMount();

  const std::filesystem::path& folder() const;
  // "/proc/self/fd/N": the folder's own files, never through the mount.
  const std::filesystem::path& underneath() const;

  struct State;

 private:
  explicit RootMount(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether a FUSE file system can be mounted here (/dev/fuse, the permission, fusermount3):
// tried once per process with a mount of its own.
bool root_mounts_work();

// A mount whose process has ended ("Transport endpoint is not connected") is taken away
// lazily, and so is one of ours whose process never ended but serves it no more: its connection
// is ended first where the user may, or the log says how to end it. Anything else at the folder
// is left as it is. Nothing of it is asked by this process.
Result<void> clear_dead_mount(const std::filesystem::path& folder);

// Takes every mount of this process away at once (lazily), for a process that is about to end
// without letting its connections go: the folders are plain folders again, never dead mounts.
void detach_mounts();

}  // namespace vostal::cloud
