// Word that a file's content was freed underneath, for the mounts of this process: the kernel
// may still keep pages it read of the file, and would go on serving them from its cache rather
// than ask the mount, so that the content never comes to the disk again.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

namespace vostal::cloud {

// Tells every listener that the content of the file (device, inode) was freed; returns at once.
void note_content_freed(dev_t dev, ino_t ino);

// Hears of freed content on a thread of its own, which nothing else waits for: the handler may
// wait for the kernel, and the kernel for requests of the mount. Stops with the object; no
// handler call follows its end.
class FreedContentListener {
 public:
  using Handler = std::function<void(dev_t dev, ino_t ino)>;
  explicit FreedContentListener(Handler handler);
  ~FreedContentListener();
  FreedContentListener(const FreedContentListener&) = delete;
  FreedContentListener& operator=(const FreedContentListener&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostal::cloud
