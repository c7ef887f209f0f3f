#include "internal/controlapi/page_endpoints.h"

#include <utility>

#include "internal/controlapi/access/page_key.h"
#include "internal/controlapi/embedded_file.h"
#include "internal/httpserver/replies.h"

namespace corbastrine::controlapi {

using httpserver::Effect;
using httpserver::QuickHandler;
using httpserver::Request;
using httpserver::Response;
using httpserver::Route;

namespace {

std::string_view ContentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  if (name.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// `cache`: the script and style may be kept and asked again (no-cache); the
// page is never kept (no-store).
Response PageReply(const Request& r, std::string_view content_type, std::string body,
                   std::string_view cache = "no-cache") {
  if (r.method != "GET" && r.method != "HEAD") return httpserver::MethodNotAllowed();
  Response w;
  w.SetHeader("Content-Type", std::string(content_type));
  w.SetHeader("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  w.SetHeader("X-Frame-Options", "DENY");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Referrer-Policy", "no-referrer");
  // A new version of the agent brings a new page: never keep an old one.
  w.SetHeader("Cache-Control", std::string(cache));
  w.body = std::move(body);
  return w;
}

// `html` with every `mark` replaced by `text`, escaped.
std::string Fill(std::string html, std::string_view mark, std::string_view text) {
  const std::string escaped = EscapeHTML(text);
  for (std::size_t at = html.find(mark); at != std::string::npos;
       at = html.find(mark, at + escaped.size())) {
    html.replace(at, mark.size(), escaped);
  }
  return html;
}

// The page for one request: with the key only where it may hold it.
Response Page(const Request& r, std::string_view type, const std::string& html,
              const std::string& page_key) {
  const bool keyed = !page_key.empty() && MayHoldPageKey(r);
  // A copy of a page that holds the key must never be kept where another
  // page of the origin could read it back; nor is one without.
  return PageReply(r, type, Fill(html, kPageKeyMark, keyed ? page_key : ""), "no-store");
}

}  // namespace

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<Route> PageRoutes(const PageOptions& options) {
  std::vector<Route> routes;
  for (const EmbeddedFile& file : PageFiles()) {
    const std::string_view type = ContentType(file.name);
    if (file.name == "index.html") {
      std::string html = Fill(std::string(file.bytes), kOperatorHintMark, options.operator_hint);
      html = Fill(std::move(html), kRunMark, options.run);
      routes.push_back(
          {.path = "/ui",
           .handler = QuickHandler{[type, html = std::move(html), key = options.page_key](
                                       const Request& r) { return Page(r, type, html, key); }},
           .effect = Effect::kReadsOnly,
           .fields = PageKeyFields()});
    } else {
      routes.push_back({.path = "/ui/" + std::string(file.name),
                        .handler = QuickHandler{[type, bytes = file.bytes](const Request& r) {
                          return PageReply(r, type, std::string(bytes));
                        }},
                        .effect = Effect::kReadsOnly});
    }
  }
  return routes;
}

}  // namespace corbastrine::controlapi
