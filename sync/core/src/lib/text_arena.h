// Many small texts kept in a few large blocks: adding one copies it in and gives a view
// that stays valid for the arena's life, and dropping the arena frees the blocks only.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace vostal {

class TextArena {
 public:
  TextArena() = default;
  // Blocks double from a few kilobytes up to this size and stay there. Smaller blocks
  // leave less unused at the end of the last one; larger ones are fewer.
  explicit TextArena(std::size_t largest_block) : largest_block_(largest_block) {}
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // The next block holds at least this many bytes (the texts expected, when known).
  void reserve(std::size_t bytes);

  // A copy of the text inside the arena. Moving the arena keeps the views valid.
  std::string_view keep(std::string_view text);

  // Bytes of text kept so far.
  std::size_t text_bytes() const { return kept_; }
  // Bytes of the blocks made so far.
  std::size_t heap_bytes() const { return held_; }

 private:
  static constexpr std::size_t kFirstBlock = 4096;
  static constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t largest_block_ = kLargestBlock;
  std::size_t next_block_ = kFirstBlock;
  std::size_t kept_ = 0;
  std::size_t held_ = 0;
};

}  // namespace vostal
