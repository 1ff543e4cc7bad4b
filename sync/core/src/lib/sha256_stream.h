// SHA-256 of bytes fed in order, for content hashed while it is written.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vostal {

class Sha256Stream {
 public:
  Sha256Stream();

  // Forgets every byte fed so far.
  void restart();
  void add(std::string_view bytes);
  // How many bytes the digest covers.
  std::uint64_t length() const { return length_; }
  // 64 lowercase hexadecimal characters; none when hashing itself failed.
  std::optional<std::string> hex() const;
  // The same, finishing the stream itself rather than a copy: it takes no more bytes
  // until restarted. For one file hashed whole.
  std::optional<std::string> finish_hex();

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx_;
  std::uint64_t length_ = 0;
  bool broken_ = false;
};

}  // namespace vostal
