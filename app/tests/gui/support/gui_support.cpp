// Main-loop helpers for the display tests.
#include "gui_support.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "gobject_ptr.h"

namespace vostal::shell::testing {

// Each pass checks `done` first and only then the deadline, so a condition that already holds
// answers true even with a zero limit. The deadline is checked only between passes, so one long
// dispatch can run past it.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // A non-blocking pass answers whether it dispatched anything; when nothing was pending it
    // sleeps 2 ms so an idle wait does not spin the processor.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void run_for(std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  // The limit is the time plus one second, so run_until's own deadline never cuts the wait short:
  // 500 ms gives a 1500 ms limit and returns once `until` has passed. Its answer is not used.
  run_until([&] { return std::chrono::steady_clock::now() > until; }, time + std::chrono::seconds(1));
}

std::string run_script(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  // The body becomes an awaited async arrow function, so it may use await and must return its
  // value. A returned value lands under "ok" and a thrown one under "err", both serialized, so
  // "return 1 + 1" answers {"ok":2}.
  std::string wrapped = "try { return JSON.stringify({ok: await (async () => {" + body +
                        "})()}); } catch (e) { return JSON.stringify({err: e}); }";
  // The callback receives `outcome` from this frame through the last argument, fills its text and
  // sets `done`, which the wait below polls.
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          // GFreePtr frees the string from jsc_value_to_string when it goes out of scope; the
          // value is released only after its text has been copied.
          GFreePtr<char> text(jsc_value_to_string(value));
          out->text = text.get();
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  // Uses run_until's default limit of 20 seconds.
  if (!run_until([&] { return outcome.done; })) return "timeout";
  return outcome.text;
}

bool wait_for_load(WebKitWebView* view) {
  // A view's first load starts the engine's web and network processes, which takes far longer on a
  // busy machine than anything after it.
  return run_until(
      [&] {
        // The checks short-circuit in order, so the script runs only once the view is not loading
        // and has a URI. run_script turns the main loop itself, nested inside this wait.
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr &&
               run_script(view, "return document.readyState") == R"({"ok":"complete"})";
      },
      std::chrono::seconds(60));
}

std::filesystem::path artifacts_folder() {
  // The environment variable wins when it is set; otherwise the folder is gui-artifacts under the
  // current working directory. create_directories leaves an existing folder as it is and throws
  // when it cannot create one.
  const char* folder = std::getenv("VOSTAL_TEST_ARTIFACTS");
  std::filesystem::path path = folder ? folder : std::filesystem::current_path() / "gui-artifacts";
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace vostal::shell::testing
