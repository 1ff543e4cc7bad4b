// The rows read into compact tables, and the stamp that says when they can be read again.
#include "engine/resident_rows.h"

#include <cstring>

#include "ground/hex.h"

namespace vostal {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::uint8_t kNoDigit = 0xFF;

// The value of each lowercase hexadecimal digit; kNoDigit for every other byte.
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNoDigit);
  for (std::uint8_t i = 0; i < 16; ++i) values[static_cast<unsigned char>(kHexDigits[i])] = i;
  return values;
}();

// The 32 bytes of a SHA-256 in its usual text (64 lowercase hexadecimal digits), or false.
bool decode_hash(std::string_view text, std::array<std::uint8_t, 32>& bytes) {
  if (text.size() != 2 * bytes.size()) return false;
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t high = kDigitValues[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t low = kDigitValues[static_cast<unsigned char>(text[2 * i + 1])];
    seen |= high | low;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
  }
  return (seen & 0xF0) == 0;  // no kNoDigit among them
}

}  // namespace

PlanSha PlanSha::of(std::string_view text, TextArena& arena) {
  PlanSha sha;
  if (decode_hash(text, sha.bytes_)) {
    sha.kind_ = Kind::Hash;
    return sha;
  }
  sha.kind_ = Kind::Text;
  sha.bytes_.fill(0);
  const std::string_view kept = arena.keep(text);
  const char* data = kept.data();
  const std::size_t length = kept.size();
  std::memcpy(sha.bytes_.data(), &data, sizeof data);
  std::memcpy(sha.bytes_.data() + sizeof data, &length, sizeof length);
  return sha;
}

std::string_view PlanSha::stored_text() const {
  const char* data = nullptr;
  std::size_t length = 0;
  std::memcpy(&data, bytes_.data(), sizeof data);
  std::memcpy(&length, bytes_.data() + sizeof data, sizeof length);
  return {data, length};
}

std::string PlanSha::text() const {
  switch (kind_) {
    case Kind::None:
      return {};
    case Kind::Hash:
      return hex_lower(bytes_);
    case Kind::Text:
      return std::string(stored_text());
  }
  return {};
}

bool PlanSha::matches(std::string_view text) const {
  switch (kind_) {
    case Kind::None:
      return false;
    case Kind::Text:
      return stored_text() == text;
    case Kind::Hash:
      if (text.size() != 2 * bytes_.size()) return false;
      for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (text[2 * i] != kHexDigits[bytes_[i] >> 4] || text[2 * i + 1] != kHexDigits[bytes_[i] & 0x0F]) return false;
      }
      return true;
  }
  return false;
}

bool PlanSha::operator==(const PlanSha& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::None:
      return true;
    case Kind::Hash:
      return bytes_ == other.bytes_;
    case Kind::Text:
      return stored_text() == other.stored_text();
  }
  return false;
}

Result<std::shared_ptr<const ResidentRows>> ResidentRows::read(StateDb& db) {
  auto rows = std::make_shared<ResidentRows>();
  // Taken first: a write that lands while the rows are read changes the stamp, so these
  // rows are read again next time rather than kept as the tables' rows.
  auto stamp = db.rows_stamp();
  if (!stamp) return fail(std::move(stamp.error()));
  rows->stamp_ = *stamp;
  // Rows go straight from SQLite's texts into the tables, with no list of rows between.
  auto base = db.base_each([&rows](const BaseRowView& row) { rows->add_base(row); });
  if (!base) return fail(std::move(base.error()));
  auto remote = db.remote_each([&rows](const RemoteRowView& row) { rows->add_remote(row); });
  if (!remote) return fail(std::move(remote.error()));
  return std::shared_ptr<const ResidentRows>(std::move(rows));
}

void ResidentRows::add_base(const BaseRowView& row) {
  const std::string_view id = texts_.keep(row.id);
  base_path_.push_back(paths_.add(row.path).first);
  base_.push_back(
      {id.data(), static_cast<std::uint32_t>(id.size()), PlanSha::of(row.sha, texts_), row.size, row.lmtime});
}

void ResidentRows::add_remote(const RemoteRowView& row) {
  const std::string_view id = texts_.keep(row.id);
  remote_path_.push_back(paths_.add(row.path).first);
  remote_.push_back({id.data(), static_cast<std::uint32_t>(id.size()),
                     row.sha ? PlanSha::of(*row.sha, texts_) : PlanSha(), row.size});
}

std::size_t ResidentRows::heap_bytes() const {
  return paths_.heap_bytes() + texts_.heap_bytes() + base_.capacity() * sizeof(BaseRow) +
         remote_.capacity() * sizeof(RemoteRow) + (base_path_.capacity() + remote_path_.capacity()) * sizeof(Index);
}

}  // namespace vostal
