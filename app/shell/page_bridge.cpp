// The page bridge: its script, the checked message handler with its replies, and events.
#include "page_bridge.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "call_check.h"

namespace vostal::shell {

namespace {

// Must match both `window.webkit.messageHandlers.vostal` in the script and the "::vostal" detail
// of the signal the constructor connects.
constexpr const char* handler_name = "vostal";

// The page's `window.vostal`. Everything it needs is taken before the page's own script runs,
// and the key stays in this closure: the page can neither read it nor replace what sends it.
constexpr std::string_view script_before_key = R"JS((() => {
  "use strict";
  const key = ")JS";
// The key is spliced between the two halves inside a JS string literal with no escaping, so it
// must hold no double quote, backslash or line break.
constexpr std::string_view script_after_key = R"JS(";
  const channel = window.webkit.messageHandlers.vostal;
  const send = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const text = String;
  const hasOwn = Object.hasOwn;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const PromiseOf = Promise;
  const listeners = new Map();

  const reason = (error) =>
    typeof error === "string" ? error : text(error !== null && typeof error === "object" ? error.message : error);

  // Resolves with the command's answer, or rejects with a plain string.
  const invoke = (command, args) => new PromiseOf((resolve, reject) => {
    let argsJson;
    try {
      argsJson = args === undefined || args === null ? "{}" : stringify(args);
    } catch (error) {
      reject(reason(error));
      return;
    }
    send({ key, command: text(command), args: argsJson }).then((reply) => {
      let outcome;
      try {
        outcome = parse(reply);
      } catch (error) {
        reject(reason(error));
        return;
      }
      if (hasOwn(outcome, "err")) reject(text(outcome.err));
      else resolve(outcome.ok);
    }, (error) => reject(reason(error)));
  });

  // Each handler gets {event, payload} for every event of that name.
  const listen = (event, handler) => {
    if (typeof handler === "function") {
      const name = text(event);
      let list = listeners.get(name);
      if (!list) {
        list = [];
        listeners.set(name, list);
      }
      list.push(handler);
    }
    return PromiseOf.resolve();
  };

  // The shell calls this with the payload as JSON text.
  const deliver = (event, payloadJson) => {
    const list = listeners.get(event);
    if (!list) return;
    const payload = parse(payloadJson);
    for (const handler of list.slice()) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  define(window, "vostal", { value: freeze({ invoke, listen }), enumerable: true });
  define(window, "__vostal_deliver", { value: freeze(deliver) });
})();
)JS";

// "{"ok":<answer>}" or "{"err":"<text>"}", the one string a reply carries.
std::string answer_envelope(const std::string& json_text) { return "{\"ok\":" + json_text + "}"; }

// An answer is inserted as it is and so must already be JSON text, but a rejection's text is
// encoded here. Invalid UTF-8 is replaced rather than throwing, so any text can be sent.
std::string rejection_envelope(const std::string& text) {
  nlohmann::json envelope = {{"err", text}};
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text of a string property of the message, empty when it is missing or not a string.
std::string string_property(JSCValue* message, const char* name) {
  // A missing property reads as undefined, which is not a string, so it yields empty text just as
  // a property of another type does. The value and the string are freed by their holders.
  if (!jsc_value_is_object(message)) return {};
  auto value = adopt(jsc_value_object_get_property(message, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  GFreePtr<char> text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string{};
}

// The delivering function's arguments, `event` and `payload`. The engine only reads them during the
// call and never takes the floating reference, so the caller keeps and frees the value.
GVariantPtr event_arguments(std::string_view event, std::string_view payload_json) {
  // Copied so that the "s" format gets null-terminated text.
  std::string name(event);
  std::string payload(payload_json);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
  return sink(g_variant_dict_end(&arguments));
}

}  // namespace

// Holds its own references to the WebKit reply and to the JS context the message came from, so the
// reply can be given after the signal handler has returned. The reply reference is dropped in the
// destructor.
struct PageReply::Pending {
  Pending(GlibMainThread& queue, std::string command, WebKitScriptMessageReply* reply, JSCContext* context)
      : queue(queue),
        command(std::move(command)),
        reply(webkit_script_message_reply_ref(reply)),
        context(retain(context)) {}
  ~Pending() { webkit_script_message_reply_unref(reply); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Main thread only.
  void send(const std::string& envelope) {
    // The envelope goes back as a JS string, which the script's invoke parses with JSON.parse.
    auto value = adopt(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  GlibMainThread& queue;
  std::string command;
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

PageReply::PageReply(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}

// A reply dropped with neither answer nor rejection still settles the page's promise; the page
// sees "command <name> gave no answer".
PageReply::~PageReply() {
  if (pending_) reject("command " + pending_->command + " gave no answer");
}

// answer and reject move pending_ out, so only the first of them sends anything, and the
// destructor then stays silent.
void PageReply::answer(std::string json_text) {
  if (!pending_) return;
  // The pending reply moves into the task, so its WebKit references are dropped on the main thread.
  GlibMainThread& queue = pending_->queue;
  // The queue was read into a local first because the capture moves pending_ away, leaving nothing
  // to read it from.
  queue.post([pending = std::move(pending_), envelope = answer_envelope(json_text)] { pending->send(envelope); });
}

void PageReply::reject(std::string text) {
  if (!pending_) return;
  GlibMainThread& queue = pending_->queue;
  queue.post([pending = std::move(pending_), envelope = rejection_envelope(text)] { pending->send(envelope); });
}

std::string bridge_script(std::string_view command_key) {
  std::string script;
  script.reserve(script_before_key.size() + command_key.size() + script_after_key.size());
  script.append(script_before_key).append(command_key).append(script_after_key);
  return script;
}

// The script goes only into the top frame and at document start, so `window.vostal` exists before
// any of the page's own script. The handler is registered with replies, and message_signal_ is
// kept for the destructor.
PageBridge::PageBridge(WebKitWebView* view, GlibMainThread& queue, BridgeRules rules, PageCallHandler handler)
    : view_(view),
      manager_(retain(webkit_web_view_get_user_content_manager(view))),
      queue_(queue),
      rules_(std::move(rules)),
      handler_(std::move(handler)) {
  std::string source = bridge_script(rules_.command_key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), handler_name, nullptr);
  message_signal_ = g_signal_connect(manager_.get(), "script-message-with-reply-received::vostal",
                                     G_CALLBACK(&PageBridge::on_message), this);
}

// The signal is disconnected first so that no message reaches this bridge while it is torn down.
// remove_all_scripts drops every user script of the manager, not only the bridge's.
PageBridge::~PageBridge() {
  g_signal_handler_disconnect(manager_.get(), message_signal_);
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), handler_name);
  webkit_user_content_manager_remove_all_scripts(manager_.get());
}

// Returning TRUE tells WebKit the message is handled here, so it does not answer it itself; the
// answer comes later through PageReply.
gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  static_cast<PageBridge*>(self)->handle_message(message, reply);
  return TRUE;
}

// The reply object is made before the check so that a refused call is answered too; a call that
// passes hands it to the handler. Arguments are read only after the check, and missing or empty
// args become "{}".
void PageBridge::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::string command = string_property(message, "command");
  std::string key = string_property(message, "key");
  // Before any load the view has no URI, and the check then sees empty text.
  const char* uri = webkit_web_view_get_uri(view_);
  PageCall call{command, rules_.window_label, uri ? uri : "", key};
  auto pending = std::make_shared<PageReply::Pending>(queue_, command, reply, jsc_value_get_context(message));
  PageReply page_reply(std::move(pending));
  CallVerdict verdict = check_call(call, rules_.command_key, rules_.is_app_command);
  if (verdict != CallVerdict::Allowed) {
    page_reply.reject(verdict_text(verdict, command));
    return;
  }
  std::string args = string_property(message, "args");
  handler_(std::move(command), args.empty() ? "{}" : std::move(args), std::move(page_reply));
}

// The dictionary's entries become the parameters `event` and `payload` of the function body.
// deliver parses the payload with JSON.parse, so it must be JSON text.
void PageBridge::emit(std::string_view event, std::string_view payload_json) {
  GVariantPtr arguments = event_arguments(event, payload_json);
  static constexpr std::string_view body = "__vostal_deliver(event, payload);";
  webkit_web_view_call_async_javascript_function(
      view_, body.data(), static_cast<gssize>(body.size()), arguments.get(), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        // A page that is not there yet or gone drops the event; nothing else is to be done.
        GError* error = nullptr;
        // The result and the error are freed and otherwise ignored.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
}

}  // namespace vostal::shell
