#include "cloud/init_answer.h"

#include <linux/fuse.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vostal::cloud {

namespace {

// The protocol's minor version from which the kernel reads the mark.
constexpr std::uint32_t kParallelDiropsSince = 25;

}  // namespace

std::optional<std::uint64_t> init_request_number(const void* request, std::size_t size) {
  if (request == nullptr || size < sizeof(fuse_in_header)) return std::nullopt;
  fuse_in_header header;
  std::memcpy(&header, request, sizeof header);
  // A notice never has a number, so no request numbered 0 is taken for INIT.
  if (header.opcode != FUSE_INIT || header.unique == 0) return std::nullopt;
  return header.unique;
}

bool answers_request(const iovec* message, int parts, std::uint64_t number) {
  if (number == 0 || parts < 1 || message[0].iov_len < sizeof(fuse_out_header)) return false;
  fuse_out_header header;
  std::memcpy(&header, message[0].iov_base, sizeof header);
  return header.unique == number;
}

bool allow_parallel_dirops(iovec* message, int parts, std::uint64_t init_number) {
  if (parts != 2 || message[0].iov_len != sizeof(fuse_out_header)) return false;
  if (!answers_request(message, parts, init_number)) return false;
  fuse_out_header header;
  std::memcpy(&header, message[0].iov_base, sizeof header);
  // An answer to INIT starts with the major and minor version, then the reads ahead, then the
  // flags; a shorter one is of a protocol too old for the mark.
  constexpr std::size_t kThroughFlags = offsetof(fuse_init_out, flags) + sizeof(fuse_init_out::flags);
  if (header.error != 0 || message[1].iov_len < kThroughFlags || header.len != sizeof header + message[1].iov_len)
    return false;
  auto* answer = static_cast<char*>(message[1].iov_base);
  std::uint32_t major = 0, minor = 0, flags = 0;
  std::memcpy(&major, answer + offsetof(fuse_init_out, major), sizeof major);
  std::memcpy(&minor, answer + offsetof(fuse_init_out, minor), sizeof minor);
  if (major != FUSE_KERNEL_VERSION || minor < kParallelDiropsSince) return false;
  std::memcpy(&flags, answer + offsetof(fuse_init_out, flags), sizeof flags);
  flags |= FUSE_PARALLEL_DIROPS;
  std::memcpy(answer + offsetof(fuse_init_out, flags), &flags, sizeof flags);
  return true;
}

}  // namespace vostal::cloud
