// SHA-256 of a file through OpenSSL EVP, read with one 1 MiB buffer.
#include "scan/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/paths.h"
#include "platform/cloud_fetch.h"
#include "platform/regular_file.h"

namespace vostal {

namespace {

constexpr std::size_t kBufferSize = 1'048'576;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

SyncError hashing_error() { return SyncError::io_text("SHA-256 is not available"); }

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
  auto opened = open_regular(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  UniqueFd file = std::move(*opened);
  // A placeholder's holes are not its content: bring the content in first (a plain file
  // passes at once).
  if (auto present = cloud::ensure_local_content(path); !present) return fail(present.error());

  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail(hashing_error());
  if (auto fed = feed_file(file.get(), ctx.get()); !fed) return fail(fed.error());

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return fail(hashing_error());
  return hex_lower(std::span<const std::uint8_t>(digest, length));
}

}  // namespace vostal
