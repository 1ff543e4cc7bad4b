// The resumable upload (start, pieces, finish) and the resumable download
// with its length and content check.
#include "api/transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/drive.h"
#include "api/ranged_body.h"
#include "lib/hash.h"
#include "lib/sha256_feed.h"
#include "lib/sha256_stream.h"
#include "platform/file_times.h"
#include "platform/regular_file.h"

namespace vostal {

namespace {

using nlohmann::json;

// The file being sent or written, closed on every way out.
using FileHandle = UniqueFd;

bool error_is_changed(const json& answer) {
  const json& error = member_or_null(answer, "error");
  return error.is_string() && error.get<std::string>() == "changed";
}

// ---- upload ----

std::string_view file_name_of(std::string_view relative) {
  auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

json upload_start_body(const ApiClient& client, std::string_view relative, std::uint64_t size, std::string_view sha,
                       double mtime, const std::optional<std::string>& base) {
  // The object type keeps its keys sorted, which is the order the drive expects.
  json body;
  body["base"] = optional_text_json(base);
  body["mtime"] = std::isfinite(mtime) ? json(mtime) : json(nullptr);
  body["name"] = std::string(file_name_of(relative));
  body["path"] = remote_path(client, relative);
  body["sha"] = std::string(sha);
  body["size"] = size;
  return body;
}

UploadConflict conflict_from(const json& answer, std::string_view relative) {
  return UploadConflict{remote_entry_from_json(member_or_null(answer, "current"), std::string(relative))};
}

// Where the upload goes after its start: already there, or an upload id.
struct StartedUpload {
  std::string upload_id;
  std::uint64_t piece = default_piece_size;
  std::uint64_t offset = 0;
};

using StartAnswer = std::variant<UploadOutcome, StartedUpload>;

Result<StartAnswer> read_start_answer(const JsonAnswer& answer, std::string_view relative) {
  const auto& [status, value] = answer;
  if (status == 200) {
    const json& same = member_or_null(value, "same");
    if (same.is_boolean() && same.get<bool>()) {
      return StartAnswer{UploadDone{json_text(member_or_null(value, "id")).value_or(""), std::nullopt}};
    }
    auto id = json_text(member_or_null(value, "id"));
    if (!id) return fail(SyncError::server(200, "no upload id"));
    StartedUpload started;
    started.upload_id = std::move(*id);
    if (auto piece = json_uint64(member_or_null(value, "piece"))) started.piece = std::max<std::uint64_t>(*piece, 1);
    started.offset = json_uint64(member_or_null(value, "have")).value_or(0);
    return StartAnswer{std::move(started)};
  }
  if (status == 409 && error_is_changed(value)) return StartAnswer{UploadOutcome{conflict_from(value, relative)}};
  if (status == 507) return fail(SyncError::full());
  return fail(SyncError::server(status, answer_error_text(value)));
}

// Reads up to `want` bytes at `offset`; fewer only when the file ends first.
Result<std::size_t> read_piece(int fd, std::uint64_t offset, char* buffer, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, buffer + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// What one step of the piece loop decided.
struct Continue {};
using Step = std::variant<Continue, UploadOutcome>;

class Upload {
 public:
  Upload(const ApiClient& client, std::string_view relative, std::uint64_t size, StartedUpload started, FileHandle file,
         Clock& clock)
      : client_(client),
        relative_(relative),
        size_(size),
        upload_id_(std::move(started.upload_id)),
        piece_(started.piece),
        offset_(started.offset),
        file_(std::move(file)),
        clock_(clock) {}

  Result<UploadOutcome> run() {
    const std::uint64_t budget = upload_request_budget(size_, piece_);
    for (std::uint64_t sent = 0;; ++sent) {
      if (sent == budget) {
        return fail(SyncError::server(last_status_, "the drive asked for more pieces than the file has (" +
                                                        std::to_string(sent) + " requests); the upload was stopped"));
      }
      Result<Step> step = offset_ < size_ ? send_piece() : finish();
      if (!step) return fail(step.error());
      if (auto* outcome = std::get_if<UploadOutcome>(&*step)) return std::move(*outcome);
    }
  }

 private:
  // The drive's piece size, within what is left and what memory allows.
  std::size_t piece_length() const {
    return static_cast<std::size_t>(std::min({piece_, size_ - offset_, largest_piece_buffer}));
  }

  char* piece_buffer(std::size_t length) {
    if (buffer_size_ < length) {
      // Sized once for the largest piece this upload can need, then reused.
      buffer_size_ = static_cast<std::size_t>(std::min({piece_, size_, largest_piece_buffer}));
      buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
    }
    return buffer_.get();
  }

  bool may_retry() {
    if (retries_ >= upload_retry_limit) return false;
    ++retries_;
    return true;
  }

  Result<Step> send_piece() {
    std::size_t length = piece_length();
    char* buffer = piece_buffer(length);
    auto got = read_piece(file_.get(), offset_, buffer, length);
    if (!got) return fail(got.error());
    if (*got < length) return Step{UploadOutcome{UploadChanged{}}};
    auto builder = piece_request(client_, upload_piece_url(client_, upload_id_, offset_), {buffer, length});
    auto answer = send_read_json(client_, builder);
    if (!answer) return fail(answer.error());
    last_status_ = answer->first;
    return read_piece_answer(*answer);
  }

  Result<Step> read_piece_answer(const JsonAnswer& answer) {
    const auto& [status, value] = answer;
    std::optional<std::uint64_t> have = json_uint64(member_or_null(value, "have"));
    switch (status) {
      case 200:
        if (!have) return fail(SyncError::server(200, answer_error_text(value)));
        // An answer that takes the bytes without holding more would repeat forever.
        if (*have <= offset_ && !may_retry()) return fail(SyncError::server(200, answer_error_text(value)));
        offset_ = *have;
        return Step{Continue{}};
      case 409:
        if (!have || !may_retry()) return fail(SyncError::server(409, answer_error_text(value)));
        offset_ = *have;
        return Step{Continue{}};
      case 423:
        if (!may_retry()) return fail(SyncError::server(423, answer_error_text(value)));
        clock_.sleep_for(locked_pause);
        return Step{Continue{}};
      case 507:
        return fail(SyncError::full());
      default:
        return fail(SyncError::server(status, answer_error_text(value)));
    }
  }

  Result<Step> finish() {
    auto answer = send_read_json(client_, empty_post_request(client_, upload_finish_url(client_, upload_id_)));
    if (!answer) return fail(answer.error());
    const auto& [status, value] = *answer;
    last_status_ = status;
    switch (status) {
      case 200:
        return Step{UploadOutcome{UploadDone{json_text(member_or_null(value, "id")).value_or(""),
                                             json_number(member_or_null(value, "mtime"))}}};
      case 409: {
        if (error_is_changed(value)) return Step{UploadOutcome{conflict_from(value, relative_)}};
        std::optional<std::uint64_t> have = json_uint64(member_or_null(value, "have"));
        if (!have || !may_retry()) return fail(SyncError::server(409, answer_error_text(value)));
        offset_ = *have;
        return Step{Continue{}};
      }
      case 422:
        return Step{UploadOutcome{UploadChanged{}}};
      case 507:
        return fail(SyncError::full());
      default:
        return fail(SyncError::server(status, answer_error_text(value)));
    }
  }

  const ApiClient& client_;
  std::string_view relative_;
  std::uint64_t size_;
  std::string upload_id_;
  std::uint64_t piece_;
  std::uint64_t offset_;
  FileHandle file_;
  Clock& clock_;
  int retries_ = 0;
  std::uint16_t last_status_ = 200;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
};

// ---- download ----

constexpr std::string_view fetch_failed_text = "the file could not be fetched";
constexpr std::string_view dropped_text = "the connection dropped during a download";

// The length of a regular file at path; 0 when there is none.
std::uint64_t file_length(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

// Written bytes handed to the disk this often, so the fsync at the end finds
// little left to write.
constexpr std::uint64_t writeback_step = 8u << 20;
// A long body's blocks are written in steps of this size: larger writes have the kernel
// take page-cache memory in larger pieces, which cost more to find than the fewer calls
// save (a 1 MiB write measured several times slower per byte than 64 KiB ones).
constexpr std::size_t write_step = 64u << 10;
constexpr std::size_t existing_read_buffer = 1u << 20;
// A body at least this long is written and hashed on threads of their own, beside the
// receiving; a shorter one is written and hashed as it arrives, where starting threads
// would cost more.
constexpr std::uint64_t hash_beside_from = 4u << 20;

// The hash of a destination's bytes from its start, taken without writing.
// None when they cannot be read: the check at the end then reads the file.
std::optional<Sha256Stream> hash_existing(const std::filesystem::path& destination) {
  auto file = open_regular(destination, O_RDONLY);
  if (!file) return std::nullopt;
  auto buffer = std::make_unique_for_overwrite<char[]>(existing_read_buffer);
  Sha256Stream hash;
  for (;;) {
    ssize_t n = ::read(file->get(), buffer.get(), existing_read_buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return hash;
    hash.add({buffer.get(), static_cast<std::size_t>(n)});
  }
}

// Content already hashed: the digest of the first `length` bytes.
struct KnownContent {
  std::uint64_t length = 0;
  std::string sha;
};

// Why a download body was not taken to its end.
enum class BodyStop : std::uint8_t { None, TooLong, Misplaced, Io };

// Writes an answer's body into the destination, paced by the down throttle. A long body
// is copied into the blocks of a hashing feed, written to the disk from them on the feed's
// step thread and hashed after: receiving, writing and hashing go on at once, and the
// receiving thread neither waits for the disk nor copies a byte twice.
class DestinationSink final : public RangedBodySink {
 public:
  // `existing` hashes the destination's bytes before `offset`, when they could be read.
  DestinationSink(const std::filesystem::path& destination, std::uint64_t offset, std::uint64_t size, Throttle* down,
                  std::optional<Sha256Stream> existing)
      : RangedBodySink(down), destination_(destination), offset_(offset), size_(size), hash_(std::move(existing)) {}
  // The feed's threads write to file_: they end before it closes.
  ~DestinationSink() override { feed_.reset(); }
  DestinationSink(const DestinationSink&) = delete;
  DestinationSink& operator=(const DestinationSink&) = delete;

  void start(std::uint16_t status) override {
    status_ = status;
    if (status == 200) {
      open_from_start();
    } else if (status == 206) {
      open_partial();
    }
  }

  BodyUse use(std::string_view bytes) override {
    if (status_ != 200 && status_ != 206) return BodyUse::Skip;  // an error answer's text is not content
    if (stop_ != BodyStop::None) return BodyUse::Stop;
    // Stop at once rather than fill the disk with a body that cannot be right.
    if (bytes.size() > size_ - std::min(size_, position_)) {
      stop(BodyStop::TooLong);
      return BodyUse::Stop;
    }
    return BodyUse::Take;
  }

  bool take_step(std::string_view step) override {
    position_ += step.size();
    if (!feed_) {
      if (!write_all(step)) return false;
      if (hash_) hash_->add(step);
      return true;
    }
    while (!step.empty()) {
      step.remove_prefix(feed_->fill(step));
      if (feed_->full()) feed_->send();
    }
    if (feed_->refused()) return io_failure(*write_error_);
    return true;
  }

  // Once the body has ended, however it did: every byte taken is written (a resume goes
  // on from the file's end) and hashed. A failed write stops the sink as one during the
  // body does.
  void write_taken() {
    if (!feed_) return;
    take_hash_back();
    if (!write_error_) return;
    hash_.reset();  // it covers only the bytes before the failed write
    if (stop_ != BodyStop::Io) io_failure(*write_error_);
  }

  // The hash of everything written, from the file's first byte; none when
  // the start of the file was not seen. Waits for the hashing thread to end.
  std::optional<KnownContent> written_content() {
    take_hash_back();
    if (!hash_) return std::nullopt;
    auto sha = hash_->hex();
    if (!sha) return std::nullopt;
    return KnownContent{hash_->length(), std::move(*sha)};
  }

  BodyStop stopped() const { return stop_; }
  const std::optional<SyncError>& io_error() const { return io_error_; }
  FileHandle& file() { return file_; }

 private:
  void open_from_start() {
    take_hash_back();
    position_ = 0;
    written_ = 0;
    unflushed_ = 0;
    auto file = open_regular(destination_, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file) {
      io_failure(file.error());
      return;
    }
    file_ = std::move(*file);
    if (!hash_) hash_.emplace();
    hash_->restart();
    hash_beside_if_long();
  }

  // A part is appended only where it belongs: a part that starts at 0 is the
  // file from its first byte, a part from anywhere else cannot be used. A part
  // without a Content-Range is taken to start where it was asked to; one whose
  // Content-Range cannot be read has no place it could go.
  void open_partial() {
    if (range_seen() && !content_range()) {
      stop(BodyStop::Misplaced);
      return;
    }
    std::uint64_t start = content_range() ? content_range()->first : offset_;
    if (start == 0) {
      open_from_start();
      return;
    }
    if (start != offset_) {
      stop(BodyStop::Misplaced);
      return;
    }
    take_hash_back();
    position_ = offset_;
    written_ = offset_;
    unflushed_ = 0;
    auto file = open_regular(destination_, O_WRONLY | O_APPEND);
    if (!file) {
      io_failure(file.error());
      return;
    }
    file_ = std::move(*file);
    keep_hash_if_it_covers_the_file();
    hash_beside_if_long();
  }

  // The bytes hashed before the request must be exactly those appended to.
  void keep_hash_if_it_covers_the_file() {
    struct stat st {};
    bool covers = hash_ && ::fstat(file_.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == hash_->length();
    if (!covers) hash_.reset();
  }

  // The rest of a long body is written and hashed beside the receiving.
  void hash_beside_if_long() {
    if (!hash_ || size_ - std::min(size_, position_) < hash_beside_from) return;
    write_error_.reset();
    feed_.emplace(std::move(*hash_), [this](std::string_view block) { return write_block(block); });
    hash_.reset();
  }

  // The hash from the feed, every byte given to it written and hashed; its threads have ended.
  void take_hash_back() {
    if (!feed_) return;
    hash_ = feed_->finish();
    feed_.reset();
  }

  // On the feed's step thread, alone with file_ and the counts while the feed runs.
  bool write_block(std::string_view block) {
    for (std::size_t at = 0; at < block.size(); at += write_step) {
      const std::string_view step = block.substr(at, write_step);
      if (auto written = vostal::write_all(file_.get(), step); !written) {
        write_error_ = written.error();
        return false;
      }
      note_written(step.size());
    }
    return true;
  }

  bool write_all(std::string_view bytes) {
    if (auto written = vostal::write_all(file_.get(), bytes); !written) return io_failure(written.error());
    note_written(bytes.size());
    return true;
  }

  // The written bytes are handed to the disk in large steps, so that the fsync at the end
  // finds little left to write. Only a hint to the kernel: the fsync is what makes the file safe.
  void note_written(std::size_t n) {
    written_ += n;
    unflushed_ += n;
    if (unflushed_ < writeback_step) return;
    ::sync_file_range(file_.get(), static_cast<off_t>(written_ - unflushed_), static_cast<off_t>(unflushed_),
                      SYNC_FILE_RANGE_WRITE);
    unflushed_ = 0;
  }

  bool stop(BodyStop why) {
    stop_ = why;
    return false;
  }

  bool io_failure(SyncError error) {
    io_error_ = std::move(error);
    return stop(BodyStop::Io);
  }

  const std::filesystem::path& destination_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint16_t status_ = 0;
  std::uint64_t position_ = 0;  // the body's bytes taken, as an offset in the file
  std::uint64_t written_ = 0;   // the file's length as written so far
  std::uint64_t unflushed_ = 0;
  std::optional<Sha256Stream> hash_;
  FileHandle file_;
  // Writes and hashes on threads of its own in hash_'s place; ending the sink without the
  // hash ends them.
  std::optional<Sha256Feed> feed_;
  // Why the feed's step refused a block; read once the feed says it did.
  std::optional<SyncError> write_error_;
  BodyStop stop_ = BodyStop::None;
  std::optional<SyncError> io_error_;
};

// The time first, so that the flush covers it. Without a flush the writing is only
// started: the caller flushes before the file takes its name.
Result<void> finish_file(int fd, const DownloadFinish& finish) {
  if (finish.write_time) {
    if (auto set = set_write_time(fd, *finish.write_time); !set) return set;
  }
  if (finish.flush) {
    if (::fsync(fd) != 0) return fail(last_os_error());
  } else {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return {};
}

// A file from an earlier attempt reaches the disk before it is trusted too.
Result<void> finish_existing(const std::filesystem::path& path, const DownloadFinish& finish) {
  auto file = open_regular(path, finish.write_time ? O_WRONLY : O_RDONLY);
  if (!file) return fail(file.error());
  return finish_file(file->get(), finish);
}

// The file's hash, taken while it was written when that covers all of it.
Result<std::string> destination_hash(const std::filesystem::path& destination, std::uint64_t length,
                                     const std::optional<KnownContent>& known) {
  if (known && known->length == length) return known->sha;
  return hash_file(destination);
}

// The destination's length and content against what was expected.
Result<bool> check_destination(const std::filesystem::path& destination, std::string_view sha, std::uint64_t size,
                               const std::optional<KnownContent>& known = std::nullopt) {
  std::uint64_t length = file_length(destination);
  if (length < size) return fail(SyncError::offline(std::string(dropped_text)));
  if (length == size) {
    auto hash = destination_hash(destination, length, known);
    if (!hash) return fail(hash.error());
    if (*hash == sha) return true;
  }
  remove_quietly(destination);
  return false;
}

// One request for the rest of the file; none means it must start again from 0.
using Attempt = std::optional<bool>;

Result<Attempt> fetch_from(const ApiClient& client, std::string_view id, const std::filesystem::path& destination,
                           std::string_view sha, std::uint64_t size, std::uint64_t offset,
                           const DownloadFinish& finish) {
  // The bytes already there are read once, before anything is appended to them.
  std::optional<Sha256Stream> existing = offset > 0 ? hash_existing(destination) : std::nullopt;
  DestinationSink sink(destination, offset, size, client.down.get(), std::move(existing));
  auto answer = authorized_request(client, range_get_request(client, file_url(client, id), offset), sink);
  sink.write_taken();
  if (!answer) return fail(answer.error());
  if (answer->status == 404 || answer->status == 416) {
    remove_quietly(destination);
    return Attempt{false};
  }
  if (answer->status != 200 && answer->status != 206) {
    return fail(SyncError::server(answer->status, std::string(fetch_failed_text)));
  }
  switch (sink.stopped()) {
    case BodyStop::Io:
      return fail(*sink.io_error());
    case BodyStop::TooLong:
      sink.file().reset();
      remove_quietly(destination);
      return Attempt{false};
    case BodyStop::Misplaced:
      remove_quietly(destination);
      return Attempt{std::nullopt};
    case BodyStop::None:
      break;
  }
  if (answer->body_failure) return fail(SyncError::offline(*answer->body_failure));
  if (auto finished = finish_file(sink.file().get(), finish); !finished) return fail(finished.error());
  sink.file().reset();
  auto checked = check_destination(destination, sha, size, sink.written_content());
  if (!checked) return fail(checked.error());
  return Attempt{*checked};
}

}  // namespace

std::uint64_t upload_request_budget(std::uint64_t size, std::uint64_t piece) {
  const std::uint64_t step = std::clamp<std::uint64_t>(piece, 1, largest_piece_buffer);
  const std::uint64_t pieces = size / step + (size % step != 0 ? 1 : 0);
  constexpr std::uint64_t tries = upload_retry_limit + 1;
  if (pieces >= UINT64_MAX / tries - 1) return UINT64_MAX;
  return (pieces + 1) * tries;
}

Result<UploadOutcome> upload_file(const ApiClient& client, std::string_view relative,
                                  const std::filesystem::path& local, std::uint64_t size, std::string_view sha,
                                  double mtime, const std::optional<std::string>& base, Clock& clock) {
  auto builder =
      json_post_request(client, upload_start_url(client), upload_start_body(client, relative, size, sha, mtime, base));
  if (!builder) return fail(builder.error());
  auto answer = send_read_json(client, *builder);
  if (!answer) return fail(answer.error());
  auto started = read_start_answer(*answer, relative);
  if (!started) return fail(started.error());
  if (auto* outcome = std::get_if<UploadOutcome>(&*started)) return std::move(*outcome);
  auto file = open_regular(local, O_RDONLY);
  if (!file) return fail(file.error());
  Upload upload(client, relative, size, std::get<StartedUpload>(std::move(*started)), std::move(*file), clock);
  return upload.run();
}

Result<bool> download_range(const ApiClient& client, std::string_view id, const std::filesystem::path& destination,
                            std::string_view sha, std::uint64_t size, const DownloadFinish& finish) {
  std::uint64_t have = file_length(destination);
  if (have > size) {
    remove_quietly(destination);
    have = 0;
  } else if (have == size && size > 0) {
    if (auto finished = finish_existing(destination, finish); !finished) return fail(finished.error());
    return check_destination(destination, sha, size);
  }
  auto attempt = fetch_from(client, id, destination, sha, size, have, finish);
  if (!attempt) return fail(attempt.error());
  if (*attempt) return **attempt;
  // The drive sent a part from elsewhere than asked: the file starts over from 0, once.
  if (have > 0) {
    attempt = fetch_from(client, id, destination, sha, size, 0, finish);
    if (!attempt) return fail(attempt.error());
    if (*attempt) return **attempt;
  }
  remove_quietly(destination);
  return false;
}

}  // namespace vostal
