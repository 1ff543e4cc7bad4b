// Answering a page command call once.
#include "commands/responder.h"

#include <cassert>
#include <utility>

namespace vostal {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

// A moved-from responder counts as spent: answering it is the same mistake as answering twice.
Responder::Responder(Responder&& other) noexcept
    : deliver_(std::move(other.deliver_)), answered_(std::exchange(other.answered_, true)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  deliver_ = std::move(other.deliver_);
  answered_ = std::exchange(other.answered_, true);
  return *this;
}

void Responder::answer(const nlohmann::ordered_json& value) {
  // Texts the page sent may hold broken UTF-8; they are answered with U+FFFD, never thrown on.
  deliver({true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
}

void Responder::answer_text(std::string json) { deliver({true, std::move(json)}); }

void Responder::reject(std::string text) { deliver({false, std::move(text)}); }

void Responder::deliver(CommandReply reply) {
  assert(!answered_ && "a page command call was answered twice");
  if (answered_) return;
  answered_ = true;
  if (deliver_) deliver_(std::move(reply));
}

}  // namespace vostal
