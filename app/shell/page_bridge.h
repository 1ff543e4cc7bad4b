// The bridge between the page and the application: the script that gives the page
// `window.vostal` (invoke and listen), the message handler that checks and answers each call,
// and the events sent into the page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "glib_main_thread.h"
#include "gobject_ptr.h"

namespace vostal::shell {

// The answer of one page call, given once, from any thread; it reaches the page on the main
// thread. A reply dropped without an answer rejects the call.
class PageReply {
 public:
  struct Pending;
  explicit PageReply(std::shared_ptr<Pending> pending);
  PageReply(PageReply&&) noexcept = default;
  PageReply& operator=(PageReply&&) noexcept = default;
  ~PageReply();

  // The JSON text of the answer; the page's promise resolves with its value.
  void answer(std::string json_text);
  // The page's promise rejects with this text.
  void reject(std::string text);

 private:
  std::shared_ptr<Pending> pending_;
};

// Runs an allowed call: the command's name, its arguments as JSON text (an object), its reply.
using PageCallHandler = std::function<void(std::string command, std::string args_json, PageReply reply)>;

struct BridgeRules {
  std::string command_key;   // the per-process key every call must carry
  std::string window_label;  // the label of the window holding the view
  std::function<bool(std::string_view)> is_app_command;
};

// The script placed into the top frame at document start; the key lives in its closure only.
std::string bridge_script(std::string_view command_key);

class PageBridge {
 public:
  // Adds the script and the message handler to the view's content manager; calls that pass the
  // check go to `handler` on the main thread, all others are rejected with the check's text.
  PageBridge(WebKitWebView* view, GlibMainThread& queue, BridgeRules rules, PageCallHandler handler);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Sends an event to the page's listeners (main thread). The payload is JSON text; it travels as
  // a function argument and is parsed in the page, never pasted into script.
  void emit(std::string_view event, std::string_view payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> manager_;
  GlibMainThread& queue_;
  BridgeRules rules_;
  PageCallHandler handler_;
  gulong message_signal_ = 0;
};

}  // namespace vostal::shell
