#include "lib/sha256_stream.h"

#include "ground/hex.h"

namespace vostal {

namespace {

// SHA-256 looked up in the providers once: naming it by EVP_sha256() at every start looks
// it up again, under a lock all hashing threads share.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

}  // namespace

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) { restart(); }

void Sha256Stream::restart() {
  length_ = 0;
  broken_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256_method(), nullptr) != 1;
}

void Sha256Stream::add(std::string_view bytes) {
  if (broken_) return;
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) broken_ = true;
  length_ += bytes.size();
}

std::optional<std::string> Sha256Stream::hex() const {
  if (broken_) return std::nullopt;
  // Finishing a copy leaves this stream able to take more bytes.
  std::unique_ptr<EVP_MD_CTX, ContextFree> done(EVP_MD_CTX_new());
  if (!done || EVP_MD_CTX_copy_ex(done.get(), ctx_.get()) != 1) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(done.get(), digest, &size) != 1) return std::nullopt;
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::optional<std::string> Sha256Stream::finish_hex() {
  if (broken_) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  broken_ = true;  // until restarted
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) return std::nullopt;
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace vostal
