// SHA-256 of a file through OpenSSL EVP, read with one 1 MiB buffer.
#include "scan/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/cloud_fetch.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace {

constexpr std::size_t kBufferSize = 1'048'576;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

SyncError hashing_error() { return SyncError::io_text("SHA-256 is not available"); }

// O_NONBLOCK keeps a FIFO without writer from holding the open; the type check after
// it refuses everything that is not a plain file before a single byte is read.
Result<int> open_regular_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SyncError e = last_os_error();
    ::close(fd);
    return fail(std::move(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(SyncError::io_text("not a regular file"));
  }
  return fd;
}

std::string hex_digest(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

Result<void> feed_file(int fd, EVP_MD_CTX* ctx) {
  // One buffer per thread, never zero-filled: the scan hashes many small files in a row.
  thread_local const std::unique_ptr<unsigned char[]> buffer =
      std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return {};
    if (EVP_DigestUpdate(ctx, buffer.get(), static_cast<std::size_t>(n)) != 1) return fail(hashing_error());
  }
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  UniqueFd file(*opened);
  // A placeholder's holes are not its content: bring the content in first (a plain file
  // passes at once).
  if (auto present = cloud::ensure_local_content(path); !present) return fail(present.error());

  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail(hashing_error());
  if (auto fed = feed_file(file.get(), ctx.get()); !fed) return fail(fed.error());

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return fail(hashing_error());
  return hex_digest(digest, length);
}

}  // namespace vostal
