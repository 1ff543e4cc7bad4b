// The one answer of a page command call: a JSON value, or a rejection whose value is a plain text.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vostal {

// What the bridge hands back to the page.
struct CommandReply {
  bool ok = true;
  // ok: the answer as compact JSON text; otherwise the rejection text (the bridge sends it
  // as a JSON string).
  std::string body;

  bool operator==(const CommandReply&) const = default;
};

// Answers one call exactly once. It moves, never copies, so one call has one owner: the
// handler for commands that answer at once, the job's thread for the background ones.
// A second answer is a programming error: a debug build stops on it; a release build drops it.
class Responder {
 public:
  using Deliver = std::function<void(CommandReply)>;

  explicit Responder(Deliver deliver);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() = default;

  void answer(const nlohmann::ordered_json& value);
  // An answer already written as compact JSON text, as `answer` would write it.
  void answer_text(std::string json);
  void reject(std::string text);
  bool answered() const { return answered_; }

 private:
  void deliver(CommandReply reply);

  Deliver deliver_;
  bool answered_ = false;
};

}  // namespace vostal
