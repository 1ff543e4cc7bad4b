// Answering the page scheme's requests.
#include "page_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "call_check.h"
#include "gobject_ptr.h"

namespace vostal::shell {

namespace {

// What the scheme's callback reads on every request. The files are only viewed through the span,
// while the policy is held as its own copy.
struct SchemeFiles {
  FileTable files;
  std::string policy;
};

// The error is freed when `error` leaves scope, after the request has been finished with it.
void finish_not_found(WebKitURISchemeRequest* request) {
  GErrorPtr error(
      g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_uri(request)));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeFiles*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // A URI of the scheme outside the page origin, such as another host, ends as not found before
  // any file lookup.
  if (!uri.starts_with(app_page_origin)) return finish_not_found(request);
  const EmbeddedFile* file = answer_page_path(scheme->files, webkit_uri_scheme_request_get_path(request));
  if (!file) return finish_not_found(request);

  // The embedded bytes live as long as the program: the stream needs no copy.
  auto stream =
      adopt(g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
  // Copied into a std::string because the C call needs a terminated string, and a string_view does
  // not guarantee one.
  std::string content_type(content_type_of(file->path));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only HTML documents carry the policy. Scripts, styles and images go out without a
  // Content-Security-Policy header.
  if (is_html(file->path)) {
    soup_message_headers_append(headers, "Content-Security-Policy", scheme->policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, FileTable files, std::string_view policy) {
  // Allocated once per registration and freed by the destroy callback when the context drops the
  // scheme's handler.
  auto* scheme = new SchemeFiles{files, std::string(policy)};
  webkit_web_context_register_uri_scheme(context, page_scheme, &answer_request, scheme,
                                         [](gpointer data) { delete static_cast<SchemeFiles*>(data); });
}

}  // namespace vostal::shell
