#include "internal/controlapi/page_endpoints.h"

#include <utility>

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

Response PageReply(const Request& r, std::string_view content_type, std::string_view body) {
  if (r.method != "GET" && r.method != "HEAD") return httpserver::MethodNotAllowed();
  Response w;
  w.SetHeader("Content-Type", std::string(content_type));
  w.SetHeader("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  w.SetHeader("X-Frame-Options", "DENY");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Referrer-Policy", "no-referrer");
  // A new version of the agent brings a new page: never keep an old one.
  w.SetHeader("Cache-Control", "no-cache");
  w.body = body;
  return w;
}

std::string WithHint(std::string_view html, const std::string& operator_hint) {
  std::string out(html);
  if (const std::size_t at = out.find(kOperatorHintMark); at != std::string::npos) {
    out.replace(at, kOperatorHintMark.size(), EscapeHTML(operator_hint));
  }
  return out;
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

std::vector<Route> PageRoutes(const std::string& operator_hint) {
  std::vector<Route> routes;
  for (const EmbeddedFile& file : PageFiles()) {
    const std::string_view type = ContentType(file.name);
    if (file.name == "index.html") {
      routes.push_back(
          {.path = "/ui",
           .handler = QuickHandler{[type, html = WithHint(file.bytes, operator_hint)](
                                       const Request& r) { return PageReply(r, type, html); }},
           .effect = Effect::kReadsOnly});
    } else {
      routes.push_back({.path = "/ui/" + std::string(file.name),
                        .handler = QuickHandler{[type, bytes = file.bytes](const Request& r) {
                          return PageReply(r, type, bytes);
                        }},
                        .effect = Effect::kReadsOnly});
    }
  }
  return routes;
}

}  // namespace corbastrine::controlapi
