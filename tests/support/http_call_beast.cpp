// Windows: the same plain HTTP client on Beast, since there is no libcurl for
// this target.
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <chrono>

#include "tests/support/http_call.h"

namespace corbastrine::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

HTTPReply HTTPCall(const std::string& method, const std::string& url, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  HTTPReply reply;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    reply.error = "invalid URL";
    return reply;
  }
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(30));
    asio::ip::tcp::resolver resolver(io);
    const std::string port = parsed->has_port() ? std::string(parsed->port()) : "80";
    stream.connect(resolver.resolve(std::string(parsed->host()), port));

    http::request<http::string_body> request;
    request.method_string(method);
    // Both parts stay percent-encoded, as the request line needs them. A URL with no path and the
    // query x=1 gives "/?x=1".
    std::string target(parsed->encoded_path());
    if (target.empty()) target = "/";
    if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());
    request.target(target);
    request.version(11);
    request.set(http::field::host, parsed->encoded_host_and_port());
    // set replaces a field of the same name, so a caller's Host header overrides the one above and
    // a name given twice keeps its last value.
    for (const auto& [name, value] : headers) request.set(name, value);
    if (!body.empty() || method == "POST") {
      request.body() = body;
      // Adds the Content-Length; an empty POST gets a length of 0.
      request.prepare_payload();
    }
    http::write(stream, request);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Lifts the parser's default cap, past which a long body would end in an error.
    parser.body_limit(boost::none);
    // Tells the parser that no body follows, whatever Content-Length says; otherwise the read
    // would wait for one.
    if (method == "HEAD") parser.skip(true);
    http::read(stream, buffer, parser);
    const auto& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      reply.headers[name] = std::string(field.value());
    }
    reply.body = response.body();
    beast::error_code ignored;
    // The reply is complete by now, so an error from the shutdown must not turn it into a failure.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  } catch (const std::exception& e) {
    // The status may already be set when a later step throws; 0 marks the reply as not received.
    reply.status = 0;
    reply.error = e.what();
  }
  return reply;
}

}  // namespace corbastrine::test_support
