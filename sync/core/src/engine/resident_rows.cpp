// The rows read into compact tables, and the stamp that says when they can be read again.
#include "engine/resident_rows.h"

#include <algorithm>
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

Result<std::shared_ptr<ResidentRows>> ResidentRows::read(StateDb& db) {
  auto rows = std::make_shared<ResidentRows>();
  // Taken first: a write that lands while the rows are read changes the stamp, so these
  // rows are read again next time rather than kept as the tables' rows.
  auto stamp = db.rows_stamp();
  if (!stamp) return fail(std::move(stamp.error()));
  rows->stamp_ = *stamp;
  db.start_rows_log();
  // Tables sized for the rows: grown as they are read, they would hold up to twice that.
  auto counts = db.rows_counts();
  if (!counts) return fail(std::move(counts.error()));
  const auto [base_rows, remote_rows] = *counts;
  rows->base_.reserve(base_rows);
  rows->base_path_.reserve(base_rows);
  rows->remote_.reserve(remote_rows);
  rows->remote_path_.reserve(remote_rows);
  rows->paths_.reserve(std::max(base_rows, remote_rows));
  // Rows go straight from SQLite's texts into the tables, with no list of rows between.
  auto base = db.base_each([&rows](const BaseRowView& row) { rows->add_base(row); });
  if (!base) return fail(std::move(base.error()));
  auto remote = db.remote_each([&rows](const RemoteRowView& row) { rows->add_remote(row); });
  if (!remote) return fail(std::move(remote.error()));
  // Kept rows find no path by its text but where a write changed one.
  rows->paths_.drop_lookup();
  return rows;
}

namespace {

BaseRow base_row_of(const BaseRowView& row, TextArena& texts) {
  const std::string_view id = texts.keep(row.id);
  return {id.data(), static_cast<std::uint32_t>(id.size()), PlanSha::of(row.sha, texts), row.size, row.lmtime};
}

RemoteRow remote_row_of(const RemoteRowView& row, TextArena& texts) {
  const std::string_view id = texts.keep(row.id);
  return {id.data(), static_cast<std::uint32_t>(id.size()), row.sha ? PlanSha::of(*row.sha, texts) : PlanSha(),
          row.size};
}

// The rowids once each, lowest first.
std::vector<std::int64_t> sorted_once(std::vector<std::int64_t> rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  return rowids;
}

}  // namespace

void ResidentRows::add_base(const BaseRowView& row) {
  note_rowid(base_runs_, base_.size(), row.rowid);
  base_path_.push_back(paths_.add(row.path).first);
  base_.push_back(base_row_of(row, texts_));
}

void ResidentRows::add_remote(const RemoteRowView& row) {
  note_rowid(remote_runs_, remote_.size(), row.rowid);
  const Index path = paths_.add(row.path).first;
  remote_path_.push_back(path);
  RemoteRow remote{nullptr, 0, row.sha ? PlanSha::of(*row.sha, texts_) : PlanSha(), row.size};
  // The drive's id is mostly the one of the base row at the same path: its text is kept once.
  // Base rows come first, each at a path of its own, so the base row at path i is row i.
  const BaseRow* base = path < base_.size() && base_path_[path] == path ? &base_[path] : nullptr;
  const std::string_view id = base && base->id() == row.id ? base->id() : texts_.keep(row.id);
  remote.id_text = id.data();
  remote.id_length = static_cast<std::uint32_t>(id.size());
  remote_.push_back(remote);
}

void ResidentRows::note_rowid(std::vector<RowidRun>& runs, std::size_t rows, std::int64_t rowid) {
  if (runs.empty()) {
    runs.push_back({rowid, rows});
    return;
  }
  const RowidRun& last = runs.back();
  const std::int64_t last_rowid = last.rowid + static_cast<std::int64_t>(rows - 1 - last.row);
  if (rowid == last_rowid + 1) return;
  if (rowid <= last_rowid) in_rowid_order_ = false;
  runs.push_back({rowid, rows});
}

std::size_t ResidentRows::row_of(const std::vector<RowidRun>& runs, std::size_t rows, std::int64_t rowid) {
  auto after = std::upper_bound(runs.begin(), runs.end(), rowid,
                                [](std::int64_t wanted, const RowidRun& run) { return wanted < run.rowid; });
  if (after == runs.begin()) return rows;
  const RowidRun& run = *(after - 1);
  const std::size_t end = after == runs.end() ? rows : after->row;
  const std::uint64_t offset = static_cast<std::uint64_t>(rowid - run.rowid);
  return offset < end - run.row ? run.row + offset : rows;
}

bool ResidentRows::put_base(std::int64_t rowid, const BaseRowView* row) {
  const std::size_t at = row_of(base_runs_, base_.size(), rowid);
  if (at < base_.size()) {
    ++stale_;
    if (!row) {
      base_path_[at] = PathTable::kNone;
      return true;
    }
    base_path_[at] = paths_.add(row->path).first;
    base_[at] = base_row_of(*row, texts_);
    return true;
  }
  if (!row) return true;
  // A new row goes after every row held, as a reading of the table would give it.
  add_base(*row);
  return in_rowid_order_;
}

bool ResidentRows::put_remote(std::int64_t rowid, const RemoteRowView* row) {
  const std::size_t at = row_of(remote_runs_, remote_.size(), rowid);
  if (at < remote_.size()) {
    ++stale_;
    if (!row) {
      remote_path_[at] = PathTable::kNone;
      return true;
    }
    remote_path_[at] = paths_.add(row->path).first;
    remote_[at] = remote_row_of(*row, texts_);
    return true;
  }
  if (!row) return true;
  note_rowid(remote_runs_, remote_.size(), rowid);
  remote_path_.push_back(paths_.add(row->path).first);
  remote_.push_back(remote_row_of(*row, texts_));
  return in_rowid_order_;
}

Result<bool> ResidentRows::catch_up(StateDb& db, const RowsStamp& now) {
  const RowsLog& log = db.rows_log();
  // The log tells every change only when it began with these rows and no other
  // connection wrote since.
  if (!in_rowid_order_ || !log.complete || now.data_version != stamp_.data_version ||
      now.own_writes != stamp_.own_writes + log.writes) {
    return false;
  }
  // Rows changed in place leave their old texts behind: past a quarter of the rows, a
  // new reading gives the memory back.
  const std::size_t changed = stale_ + log.base.size() + log.remote.size();
  if (changed > (base_.size() + remote_.size()) / 4 + 1000) return false;
  bool placed = true;
  auto base = db.base_at(sorted_once(log.base),
                         [&](std::int64_t rowid, const BaseRowView* row) { placed = placed && put_base(rowid, row); });
  if (!base) return fail(std::move(base.error()));
  auto remote = db.remote_at(sorted_once(log.remote), [&](std::int64_t rowid, const RemoteRowView* row) {
    placed = placed && put_remote(rowid, row);
  });
  if (!remote) return fail(std::move(remote.error()));
  if (!placed) return false;
  paths_.drop_lookup();
  stamp_ = now;
  db.start_rows_log();
  return true;
}

std::size_t ResidentRows::heap_bytes() const {
  return paths_.heap_bytes() + texts_.heap_bytes() + base_.capacity() * sizeof(BaseRow) +
         remote_.capacity() * sizeof(RemoteRow) + (base_path_.capacity() + remote_path_.capacity()) * sizeof(Index) +
         (base_runs_.capacity() + remote_runs_.capacity()) * sizeof(RowidRun);
}

}  // namespace vostal
