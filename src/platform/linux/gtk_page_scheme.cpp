#include "platform/linux/gtk_page_scheme.hpp"

#include <string>

namespace kestrova::platform {

bool in_origin(const char* uri) { return uri && std::string_view(uri).starts_with(ORIGIN); }

void serve_asset(WebKitURISchemeRequest* request, std::span<const EmbeddedAsset> assets) {
  const EmbeddedAsset* asset = nullptr;
  // The raw path, never percent-decoded: only exact table paths are served.
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    const char* host = g_uri_get_host(uri);
    if (host && std::string_view(host) == "app") asset = find_asset(assets, g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string mime(mime_type_for(asset->path));
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(PAGE_CONTENT_SECURITY_POLICY).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The files are built into the program and never change while it runs: the later pages take
  // the script and style sheet from the web process's memory cache, decoded and parsed once for
  // all three (about 1.5 MB less than one copy per page).
  soup_message_headers_append(headers, "Cache-Control", "max-age=31536000, immutable");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace kestrova::platform
