// Custom URI schemes: a WebKit scheme request answered by a `SchemeHandler`, with its status,
// type and headers.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_internal.h"

namespace shell {
namespace {

// Calls the handler in place and gives WebKit its whole answer at once, as a stream over the body
// held in memory.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler& handler) {
  SchemeRequest in;
  in.uri = webkit_uri_scheme_request_get_uri(request);
  // The path may be null, which a `std::string` cannot be built from; the method below is guarded
  // likewise.
  in.path = webkit_uri_scheme_request_get_path(request)
                ? webkit_uri_scheme_request_get_path(request)
                : "";
  in.method = webkit_uri_scheme_request_get_http_method(request)
                  ? webkit_uri_scheme_request_get_http_method(request)
                  : "GET";
  // An empty handler answers every request with 404.
  SchemeResponse out = handler ? handler(in) : SchemeResponse{404, "text/plain", {}, "Not Found"};
  // The body moves to the heap so the stream can read it without a copy. The free function deletes
  // it when the last reference to `bytes` goes, which may be after this function returns.
  auto* body = new std::string(std::move(out.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(out.status), nullptr);
  if (!out.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), out.content_type.c_str());
  // The response takes ownership of these headers when they are set below, so they are not freed
  // here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated names as separate headers.
  for (const auto& [name, value] : out.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Comes after the loop so that `content_type` wins over a Content-Type among `out.headers`; when
  // it is empty, the listed one stays.
  if (!out.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", out.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The handler's address is registered, not a copy, so the handler must stay in place for as long
// as the context can serve requests.
void serve_scheme(WebKitWebContext* context, const std::string& scheme,
                  const SchemeHandler& handler) {
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        finish_scheme_request(request, *static_cast<const SchemeHandler*>(data));
      },
      const_cast<SchemeHandler*>(&handler), nullptr);
  // Marks the scheme as secure, so that WebKit does not treat its loads as insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace shell
