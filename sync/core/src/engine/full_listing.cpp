/*
 * Packs each drive entry into one compact byte record kept in a text arena and unpacks it again on
 * request. `add` builds the record in the reused `record_` buffer: the size as a variable-length
 * number, the raw bytes of the mtime, the lengths of id and path, a form byte, a hash length only
 * for text hashes, then the id, path and hash bytes. Record pointers sit in fixed blocks of 4096.
 * `row` reads the fields back in the same order, rebuilding a packed hash as hex in the shared
 * `hex_` buffer. `replace_remote_rows` gives the database a row count and a decoder per index.
 */
#include "engine/full_listing.h"

#include <array>
#include <cstring>

namespace vostal {

namespace {

// The form byte tells `row` how to read the hash: nothing, 32 raw bytes of fixed length, or text
// with a length before it.
enum ShaForm : char { kNoSha = 0, kHash = 1, kText = 2 };

constexpr char kHexDigits[] = "0123456789abcdef";

// Only lowercase digits decode, so an uppercase hash is kept as text and comes back exactly as it
// arrived.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 64 lowercase hexadecimal digits as 32 bytes; false for any other text.
bool decode_hex_hash(std::string_view text, std::array<char, 32>& bytes) {
  if (text.size() != 2 * bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // For example, "a3" gives 10 << 4 | 3 = 0xA3.
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

// A number seven bits a byte, lowest first; the high bit says another byte follows.
void put_number(std::string& out, std::uint64_t n) {
  // For example, 300 becomes 0xAC (its low seven bits 44, plus the follow-on bit) and then 0x02.
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Advances `at` past the bytes `put_number` wrote; 0xAC 0x02 gives 44 + (2 << 7) = 300.
std::uint64_t take_number(const char*& at) {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

}  // namespace

void FullListing::add(const RemoteEntry& entry) {
  std::array<char, 32> hash{};
  char form = kNoSha;
  std::string_view sha;
  if (entry.sha && decode_hex_hash(*entry.sha, hash)) {
    form = kHash;
    sha = std::string_view(hash.data(), hash.size());
  } else if (entry.sha) {
    form = kText;
    sha = *entry.sha;
  }
  record_.clear();
  put_number(record_, entry.size);
  // The mtime is copied as raw bytes, so `row` reads it back with memcpy and has no alignment
  // needs.
  char mtime[sizeof entry.mtime];
  std::memcpy(mtime, &entry.mtime, sizeof mtime);
  record_.append(mtime, sizeof mtime);
  put_number(record_, entry.id.size());
  put_number(record_, entry.path.size());
  record_.push_back(form);
  // Only a text hash needs its length stored; a packed hash is always 32 bytes, and no hash has
  // none.
  if (form == kText) put_number(record_, sha.size());
  record_.append(entry.id).append(entry.path).append(sha);
  // A new block starts at rows 0, 4096, 8192 and so on; the vector moves only block pointers,
  // never the slots inside a block.
  if (count_ % kBlockRows == 0) blocks_.push_back(std::make_unique<const char*[]>(kBlockRows));
  blocks_.back()[count_ % kBlockRows] = texts_.keep(record_).data();
  ++count_;
}

RemoteRowView FullListing::row(std::size_t index) const {
  // For example, index 5000 is block 1, slot 904.
  const char* at = blocks_[index / kBlockRows][index % kBlockRows];
  RemoteRowView view;
  view.size = take_number(at);
  std::memcpy(&view.mtime, at, sizeof view.mtime);
  at += sizeof view.mtime;
  const std::size_t id_length = take_number(at);
  const std::size_t path_length = take_number(at);
  const char form = *at++;
  const std::size_t sha_length = form == kText ? take_number(at) : form == kHash ? 32 : 0;
  view.id = std::string_view(at, id_length);
  view.path = std::string_view(at + id_length, path_length);
  const char* sha = at + id_length + path_length;
  if (form == kText) view.sha = std::string_view(sha, sha_length);
  if (form == kHash) {
    for (std::size_t i = 0; i < sha_length; ++i) {
      const auto byte = static_cast<unsigned char>(sha[i]);
      hex_[2 * i] = kHexDigits[byte >> 4];
      hex_[2 * i + 1] = kHexDigits[byte & 0x0F];
    }
    // `hex_` is shared by every call, so each packed hash overwrites the one before it.
    view.sha = std::string_view(hex_, sizeof hex_);
  }
  return view;
}

Result<void> replace_remote_rows(StateDb& db, const FullListing& listing) {
  return db.remote_replace_all(listing.size(), [&listing](std::size_t i) { return listing.row(i); });
}

}  // namespace vostal
