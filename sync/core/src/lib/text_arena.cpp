// The text arena: blocks that double up to a largest size, never moved once made.
#include "lib/text_arena.h"

#include <algorithm>
#include <cstring>

namespace vostal {

void TextArena::reserve(std::size_t bytes) {
  if (bytes > left_) next_block_ = std::max(next_block_, bytes);
}

std::string_view TextArena::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    const std::size_t size = std::max(next_block_, text.size());
    // Left uninitialised: every byte handed out is written first.
    blocks_.emplace_back(new char[size]);
    free_ = blocks_.back().get();
    left_ = size;
    held_ += size;
    next_block_ = std::min(size * 2, largest_block_);
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  kept_ += text.size();
  return {at, text.size()};
}

}  // namespace vostal
