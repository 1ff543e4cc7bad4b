// The rows read into compact tables, and the stamp that says when they can be read again.
#include "engine/resident_rows.h"

#include <algorithm>
#include <array>
#include <bit>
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
bool decode_hash(std::string_view text, unsigned char* bytes) {
  if (text.size() != 2 * 32) return false;
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t high = kDigitValues[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t low = kDigitValues[static_cast<unsigned char>(text[2 * i + 1])];
    seen |= high | low;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
  }
  return (seen & 0xF0) == 0;  // no kNoDigit among them
}

// A length before the text it tells, seven bits a byte, lowest first; the high bit says
// another byte follows.
std::size_t put_length(std::size_t length, unsigned char* out) {
  std::size_t n = 0;
  while (length >= 0x80) {
    out[n++] = static_cast<unsigned char>(length | 0x80);
    length >>= 7;
  }
  out[n++] = static_cast<unsigned char>(length);
  return n;
}

// The length at `in`, and where its text starts.
std::string_view text_at(const unsigned char* in) {
  std::size_t length = 0;
  int shift = 0;
  while (*in & 0x80) {
    length |= static_cast<std::size_t>(*in++ & 0x7F) << shift;
    shift += 7;
  }
  length |= static_cast<std::size_t>(*in++) << shift;
  return {reinterpret_cast<const char*>(in), length};
}

// Room for a kind byte and the longest length.
constexpr std::size_t kMostHeader = 1 + 10;

// The record of a header and a text, kept in the arena; a short one is put together
// without the heap.
const unsigned char* keep_record(const unsigned char* header, std::size_t header_size, std::string_view text,
                                 TextArena& arena) {
  std::array<char, 256> small;
  std::string large;
  char* at = small.data();
  if (header_size + text.size() > small.size()) {
    large.resize(header_size + text.size());
    at = large.data();
  }
  std::memcpy(at, header, header_size);
  if (!text.empty()) std::memcpy(at + header_size, text.data(), text.size());
  return reinterpret_cast<const unsigned char*>(arena.keep({at, header_size + text.size()}).data());
}

}  // namespace

KeptText KeptText::of(std::string_view text, TextArena& arena) {
  KeptText kept;
  if (text.empty()) return kept;
  std::array<unsigned char, kMostHeader> header;
  kept.record_ = keep_record(header.data(), put_length(text.size(), header.data()), text, arena);
  return kept;
}

std::string_view KeptText::view() const { return record_ ? text_at(record_) : std::string_view(); }

std::size_t KeptText::kept_bytes() const {
  if (!record_) return 0;
  const std::string_view text = view();
  return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(text.data()) - record_) + text.size();
}

PlanSha PlanSha::of(std::string_view text, TextArena& arena) {
  PlanSha sha;
  std::array<unsigned char, 1 + 32> hash;
  if (decode_hash(text, hash.data() + 1)) {
    hash[0] = kHash;
    sha.record_ = keep_record(hash.data(), hash.size(), {}, arena);
    return sha;
  }
  std::array<unsigned char, kMostHeader> header;
  header[0] = kText;
  sha.record_ = keep_record(header.data(), 1 + put_length(text.size(), header.data() + 1), text, arena);
  return sha;
}

PlanSha PlanSha::copy_to(TextArena& arena) const {
  PlanSha sha;
  if (record_) {
    sha.record_ = reinterpret_cast<const unsigned char*>(
        arena.keep({reinterpret_cast<const char*>(record_), kept_bytes()}).data());
  }
  return sha;
}

std::size_t PlanSha::kept_bytes() const {
  if (!record_) return 0;
  if (record_[0] == kHash) return 1 + 32;
  const std::string_view text = stored_text();
  return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(text.data()) - record_) + text.size();
}

std::string_view PlanSha::stored_text() const { return text_at(record_ + 1); }

std::string PlanSha::text() const {
  if (!record_) return {};
  if (record_[0] == kText) return std::string(stored_text());
  return hex_lower(std::span<const std::uint8_t>(record_ + 1, 32));
}

bool PlanSha::matches(std::string_view text) const {
  if (!record_) return false;
  if (record_[0] == kText) return stored_text() == text;
  if (text.size() != 2 * 32) return false;
  const unsigned char* bytes = record_ + 1;
  for (std::size_t i = 0; i < 32; ++i) {
    if (text[2 * i] != kHexDigits[bytes[i] >> 4] || text[2 * i + 1] != kHexDigits[bytes[i] & 0x0F]) return false;
  }
  return true;
}

bool PlanSha::operator==(const PlanSha& other) const {
  if (record_ == other.record_) return true;
  if (!record_ || !other.record_ || record_[0] != other.record_[0]) return false;
  if (record_[0] == kHash) return std::memcmp(record_ + 1, other.record_ + 1, 32) == 0;
  return stored_text() == other.stored_text();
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
  rows->base_.rows.reserve(base_rows);
  rows->base_.paths.reserve(base_rows);
  rows->remote_.rows.reserve(remote_rows);
  rows->remote_.paths.reserve(remote_rows);
  rows->paths_.reserve(std::max(base_rows, remote_rows));
  // Each table holds a path once: only a path of both tables is looked up by its text, to
  // number it once. With one table empty (a first turn has no base rows), nothing is
  // looked up, and the lookup's table is never made at the peak of the reading.
  if (base_rows == 0 || remote_rows == 0) rows->looking_up_ = false;
  // Rows go straight from SQLite's texts into the tables, with no list of rows between.
  auto base = db.base_each([&rows](const BaseRowView& row) { rows->add_base(row); });
  if (!base) return fail(std::move(base.error()));
  auto remote = db.remote_each([&rows](const RemoteRowView& row) { rows->add_remote(row); });
  if (!remote) return fail(std::move(remote.error()));
  rows->drop_lookup();
  return rows;
}

namespace {

// The rowids once each, lowest first.
std::vector<std::int64_t> sorted_once(std::vector<std::int64_t> rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  return rowids;
}

// Room for one more item. Tables read are sized for their rows: doubling them for a row
// added after would hold twice the memory for a long time, so they grow by an eighth.
template <class Item>
void make_room(std::vector<Item>& items) {
  if (items.size() == items.capacity()) items.reserve(items.size() + items.size() / 8 + 16);
}

// Slots for this many paths at most half full, a power of two of them.
std::size_t slots_for(std::size_t paths) { return std::bit_ceil(std::max<std::size_t>(16, 2 * paths)); }

}  // namespace

void ResidentRows::add_base(const BaseRowView& row) {
  append(base_, row.rowid, path_number(row.path), row_of(row, Near{}));
}

void ResidentRows::add_remote(const RemoteRowView& row) {
  const Index path = path_number(row.path);
  // The drive's row mostly names the id and hash of the base row at the same path.
  append(remote_, row.rowid, path, row_of(row, near_of(base_at_path(path))));
}

const BaseRow* ResidentRows::base_at_path(Index path) const {
  // While the rows are first read, base rows come first, each at a path of its own, so
  // the first base row at path i is row i.
  return path < base_.rows.size() && base_.paths[path] == path ? &base_.rows[path] : nullptr;
}

KeptText ResidentRows::keep_id(std::string_view id, const KeptText* near) {
  if (near && near->view() == id) return *near;
  return KeptText::of(id, texts_);
}

PlanSha ResidentRows::keep_sha(std::optional<std::string_view> sha, const PlanSha* near) {
  if (!sha) return {};
  if (near && near->matches(*sha)) return *near;
  return PlanSha::of(*sha, texts_);
}

BaseRow ResidentRows::row_of(const BaseRowView& row, Near near) {
  return {keep_id(row.id, near.id), keep_sha(row.sha, near.sha), row.size, row.lmtime};
}

RemoteRow ResidentRows::row_of(const RemoteRowView& row, Near near) {
  return {keep_id(row.id, near.id), keep_sha(row.sha, near.sha), row.size};
}

ResidentRows::Index ResidentRows::path_number(std::string_view path) {
  if (!looking_up_) {
    make_room(paths_);
    paths_.push_back(KeptText::of(path, texts_));
    return static_cast<Index>(paths_.size() - 1);
  }
  if (2 * (paths_.size() + 1) > lookup_.size()) grow_lookup();
  const std::uint32_t hash = PathTable::hash_path(path);
  const std::size_t mask = lookup_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    PathSlot& at = lookup_[slot];
    if (at.index == kNone) {
      make_room(paths_);
      paths_.push_back(KeptText::of(path, texts_));
      at = {hash, static_cast<Index>(paths_.size() - 1)};
      return at.index;
    }
    if (at.hash == hash && paths_[at.index].view() == path) return at.index;
  }
}

void ResidentRows::grow_lookup() {
  std::vector<PathSlot> slots(slots_for(std::max(paths_.capacity(), paths_.size() + 1)), PathSlot{0, kNone});
  const std::size_t mask = slots.size() - 1;
  for (const PathSlot& old : lookup_) {
    if (old.index == kNone) continue;
    std::size_t slot = old.hash & mask;
    while (slots[slot].index != kNone) slot = (slot + 1) & mask;
    slots[slot] = old;
  }
  lookup_.swap(slots);
}

void ResidentRows::drop_lookup() {
  std::vector<PathSlot>().swap(lookup_);
  looking_up_ = false;
  read_bytes_ = texts_.text_bytes();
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

ResidentRows::RowidPlace ResidentRows::place_of_rowid(const std::vector<RowidRun>& runs, std::size_t rows,
                                                      std::int64_t rowid) {
  auto after = std::upper_bound(runs.begin(), runs.end(), rowid,
                                [](std::int64_t wanted, const RowidRun& run) { return wanted < run.rowid; });
  if (after == runs.begin()) return {0, false};  // before every held row, or none held
  const RowidRun& run = *(after - 1);
  const std::size_t end = after == runs.end() ? rows : after->row;
  const std::uint64_t offset = static_cast<std::uint64_t>(rowid - run.rowid);
  if (offset < end - run.row) return {run.row + offset, true};
  return {end, false};  // past the run: before the next one, or after every row
}

template <class Row>
void ResidentRows::append(Table<Row>& table, std::int64_t rowid, Index path, const Row& row) {
  note_rowid(table.runs, table.rows.size(), rowid);
  make_room(table.rows);
  make_room(table.paths);
  table.rows.push_back(row);
  table.paths.push_back(path);
}

template <class Row, class View>
bool ResidentRows::put(Table<Row>& table, std::int64_t rowid, const View* row) {
  const RowidPlace place = place_of_rowid(table.runs, table.rows.size(), rowid);
  const std::size_t at = place.row;
  if (place.held) {
    Index& path = table.paths[at];
    if (!row) {
      gone_rows_ += path != kNone;
      path = kNone;
      return true;
    }
    // A row changed in place mostly keeps its path and id.
    if (path == kNone || paths_[path].view() != row->path) path = path_number(row->path);
    table.rows[at] = row_of(*row, near_in_place(table.rows[at], path));
    return true;
  }
  if (!row) return true;
  if (at == table.rows.size()) {
    append(table, rowid, path_number(row->path), row_of(*row, Near{}));
    return in_rowid_order_;
  }
  // Between held rows: the table removed the rows past it, and gave their rowids out
  // again. It goes where a reading would give it, once every logged row is known.
  table.between.push_back({at, rowid, path_number(row->path), row_of(*row, Near{})});
  return in_rowid_order_;
}

template <class Row>
void ResidentRows::place_between(Table<Row>& table) {
  std::vector<Between<Row>> between;
  between.swap(table.between);
  if (between.empty()) return;
  // From the end down, each held row moves once, past the rows going in before it.
  // Rowids were caught up lowest first, so their places never go down.
  const std::size_t held = table.rows.size();
  table.rows.resize(held + between.size());
  table.paths.resize(held + between.size());
  std::size_t read = held;
  std::size_t write = held + between.size();
  for (std::size_t b = between.size(); b-- > 0;) {
    const std::size_t at = between[b].at;
    std::move_backward(table.rows.begin() + static_cast<std::ptrdiff_t>(at),
                       table.rows.begin() + static_cast<std::ptrdiff_t>(read),
                       table.rows.begin() + static_cast<std::ptrdiff_t>(write));
    std::move_backward(table.paths.begin() + static_cast<std::ptrdiff_t>(at),
                       table.paths.begin() + static_cast<std::ptrdiff_t>(read),
                       table.paths.begin() + static_cast<std::ptrdiff_t>(write));
    write -= read - at;
    read = at;
    --write;
    table.rows[write] = std::move(between[b].row);
    table.paths[write] = between[b].path;
  }
  // The runs anew: a row caught up between held ones always goes at the start of a run
  // (or before the first), so each lands before the run starting where it goes.
  std::vector<RowidRun> runs;
  runs.reserve(table.runs.size() + between.size());
  auto start_run = [&runs](std::int64_t rowid, std::size_t row) {
    if (!runs.empty()) {
      const RowidRun& last = runs.back();
      if (last.rowid + static_cast<std::int64_t>(row - last.row) == rowid) return;  // goes on from the last
    }
    runs.push_back({rowid, row});
  };
  std::size_t b = 0;
  for (const RowidRun& run : table.runs) {
    for (; b < between.size() && between[b].at <= run.row; ++b) start_run(between[b].rowid, between[b].at + b);
    start_run(run.rowid, run.row + b);
  }
  for (; b < between.size(); ++b) start_run(between[b].rowid, between[b].at + b);
  table.runs.swap(runs);
}

ResidentRows::Near ResidentRows::near_in_place(const BaseRow& old, Index) const { return near_of(&old); }

ResidentRows::Near ResidentRows::near_in_place(const RemoteRow& old, Index path) const {
  // Base rows are caught up first: a file sent from here has its new hash in the base
  // row at the same path, where there is one found from the reading.
  const BaseRow* base = base_at_path(path);
  return base ? near_of(base) : near_of(&old);
}

bool ResidentRows::worth_compacting() const {
  const std::size_t rows = base_.rows.size() + remote_.rows.size();
  const std::size_t kept_since = texts_.text_bytes() - read_bytes_;
  return gone_rows_ > rows / 8 + 1000 || kept_since > read_bytes_ / 8 + 16 * 1024;
}

Result<bool> ResidentRows::catch_up(StateDb& db, const RowsStamp& now) {
  const RowsLog& log = db.rows_log();
  // The log tells every change only when it began with these rows and no other
  // connection wrote since.
  if (!in_rowid_order_ || !log.complete || now.data_version != stamp_.data_version ||
      now.own_writes != stamp_.own_writes + log.writes) {
    return false;
  }
  bool placed = true;
  auto base = db.base_at(sorted_once(log.base), [&](std::int64_t rowid, const BaseRowView* row) {
    placed = placed && put(base_, rowid, row);
  });
  if (!base) return fail(std::move(base.error()));
  auto remote = db.remote_at(sorted_once(log.remote), [&](std::int64_t rowid, const RemoteRowView* row) {
    placed = placed && put(remote_, rowid, row);
  });
  if (!remote) return fail(std::move(remote.error()));
  if (!placed) {
    base_.between.clear();
    remote_.between.clear();
    return false;
  }
  place_between(base_);
  place_between(remote_);
  // Rows changed in place leave their old texts behind, and removed ones their places:
  // past an eighth of what the rows hold, they are given back.
  if (worth_compacting()) compact();
  stamp_ = now;
  db.start_rows_log();
  return true;
}

namespace {

// Calls visit(row, rowid) for every row of a table in order.
template <class Runs, class Visit>
void each_rowid(const Runs& runs, std::size_t rows, Visit visit) {
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t end = r + 1 < runs.size() ? runs[r + 1].row : rows;
    for (std::size_t row = runs[r].row; row < end; ++row) {
      visit(row, runs[r].rowid + static_cast<std::int64_t>(row - runs[r].row));
    }
  }
}

}  // namespace

void ResidentRows::compact() {
  ResidentRows fresh;
  std::size_t live_base = 0;
  std::size_t live_remote = 0;
  for (Index path : base_.paths) live_base += path != kNone;
  for (Index path : remote_.paths) live_remote += path != kNone;
  fresh.base_.rows.reserve(live_base);
  fresh.base_.paths.reserve(live_base);
  fresh.remote_.rows.reserve(live_remote);
  fresh.remote_.paths.reserve(live_remote);
  fresh.paths_.reserve(std::max(live_base, live_remote));
  fresh.in_rowid_order_ = in_rowid_order_;
  // As a reading would: base rows first, then the drive's sharing their texts.
  each_rowid(base_.runs, base_.rows.size(), [&](std::size_t row, std::int64_t rowid) {
    if (base_.paths[row] == kNone) return;
    const BaseRow& old = base_.rows[row];
    const Index path = fresh.path_number(paths_[base_.paths[row]].view());
    fresh.append(fresh.base_, rowid, path,
                 BaseRow{fresh.keep_id(old.id(), nullptr), old.sha.copy_to(fresh.texts_), old.size, old.lmtime});
  });
  each_rowid(remote_.runs, remote_.rows.size(), [&](std::size_t row, std::int64_t rowid) {
    if (remote_.paths[row] == kNone) return;
    const RemoteRow& old = remote_.rows[row];
    const Index path = fresh.path_number(paths_[remote_.paths[row]].view());
    const BaseRow* near = fresh.base_at_path(path);
    const PlanSha sha = near && near->sha == old.sha ? near->sha : old.sha.copy_to(fresh.texts_);
    fresh.append(fresh.remote_, rowid, path,
                 RemoteRow{fresh.keep_id(old.id(), near ? &near->id_text : nullptr), sha, old.size});
  });
  fresh.drop_lookup();
  paths_.swap(fresh.paths_);
  base_.rows.swap(fresh.base_.rows);
  base_.paths.swap(fresh.base_.paths);
  base_.runs.swap(fresh.base_.runs);
  remote_.rows.swap(fresh.remote_.rows);
  remote_.paths.swap(fresh.remote_.paths);
  remote_.runs.swap(fresh.remote_.runs);
  texts_ = std::move(fresh.texts_);
  read_bytes_ = fresh.read_bytes_;
  gone_rows_ = 0;
}

std::size_t ResidentRows::heap_bytes() const {
  auto table_bytes = [](const auto& table) {
    return table.rows.capacity() * sizeof(table.rows[0]) + table.paths.capacity() * sizeof(Index) +
           table.runs.capacity() * sizeof(RowidRun);
  };
  return texts_.heap_bytes() + paths_.capacity() * sizeof(KeptText) + lookup_.capacity() * sizeof(PathSlot) +
         table_bytes(base_) + table_bytes(remote_);
}

}  // namespace vostal
