#include "internal/ctl/control_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <utility>

#include "internal/config/config_file.h"
#include "internal/platform/network/tcp_end.h"
#include "internal/worker/next_job.h"

namespace corbastrine::ctl {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Runs the operation started on `ioc` to its end and gives its error.
template <class Start>
beast::error_code RunOne(asio::io_context& ioc, Start start) {
  beast::error_code result = asio::error::operation_aborted;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result;
}

// "30 s", "250 ms".
std::string Duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

// Three settings-file sized texts (the settings themselves, an error quoting
// the base URL, a job service's reply quoting more) with room to spare.
const std::uint64_t kReplyLimit =
    6 * (2 * std::uint64_t{config::kMaxFileBytes} + worker::kReplyBodyLimit) + (1 << 20);

std::string EndpointText(const Endpoint& agent) {
  const std::string port = std::to_string(agent.port);
  return agent.address.find(':') == std::string::npos ? agent.address + ":" + port
                                                      : "[" + agent.address + "]:" + port;
}

ControlClient::ControlClient(Endpoint agent, std::string control_key,
                             platform::ExpectedServer agent_accounts,
                             std::chrono::milliseconds limit)
    : agent_(std::move(agent)),
      control_key_(std::move(control_key)),
      agent_accounts_(std::move(agent_accounts)),
      limit_(limit) {}

base::Result<AgentReply> ControlClient::Call(std::string_view method, std::string_view target,
                                             std::string body, Body kind) const {
  const std::string where = EndpointText(agent_);
  auto failed = [&](const std::string& why) {
    return base::Fail("no agent answered at " + where + ": " + why);
  };
  auto ended = [&](const beast::error_code& ec) {
    if (ec == beast::error::timeout) {
      return base::Fail(base::ErrorKind::kTimedOut,
                        "no whole answer came from " + where + " within " + Duration(limit_));
    }
    return failed(ec.message());
  };
  try {
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(agent_.address, ec);
    if (ec) return failed(ec.message());

    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    // One limit for the whole exchange.
    stream.expires_after(limit_);
    ec = RunOne(
        ioc, [&](auto done) { stream.async_connect(tcp::endpoint(address, agent_.port), done); });
    if (ec) return ended(ec);

    // Never off the machine, whatever the caller was told, and never where
    // it is not needed: a status or a log followed for hours sends none.
    const bool sends_key = !control_key_.empty() && address.is_loopback() && method != "GET";
    // Asked of this very connection, so that whoever is checked is whoever
    // receives what is written next.
    const tcp::endpoint local = stream.socket().local_endpoint(ec);
    const tcp::endpoint remote = ec ? tcp::endpoint() : stream.socket().remote_endpoint(ec);
    const std::optional<platform::ServerAccount> holder =
        ec ? std::nullopt
           : platform::FindServerAccount(
                 {.server = platform::ToTCPEnd(remote), .client = platform::ToTCPEnd(local)},
                 agent_accounts_);
    std::optional<std::string> stranger;
    if (holder && !holder->expected) stranger = holder->name;
    if (sends_key || kind == Body::kSecret) {
      const std::string unsent = sends_key && kind == Body::kSecret
                                     ? "neither the control key nor the token was sent"
                                 : sends_key ? "the control key was not sent"
                                             : "the token was not sent";
      if (stranger) {
        return failed("the port is held by " + *stranger +
                      ", an account the agent does not run as; " + unsent);
      }
      if (!holder) {
        return failed("the system does not tell which account holds the port; " + unsent);
      }
    }

    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, where);
    request.set(http::field::user_agent, "corbastrine-ctl");
    request.set(http::field::connection, "close");
    if (sends_key) {
      request.set(http::field::authorization, "Bearer " + control_key_);
    }
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    ec = RunOne(ioc, [&](auto done) { http::async_write(stream, request, done); });
    if (ec) return ended(ec);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kReplyLimit);
    ec = RunOne(ioc, [&](auto done) { http::async_read(stream, buffer, parser, done); });
    // Said as it is: an answer came, larger than the agent's largest.
    if (ec == http::error::body_limit && parser.is_header_done()) {
      return AgentReply{.status = static_cast<int>(parser.get().result_int()),
                        .body = {},
                        .stranger = std::move(stranger),
                        .too_large = true};
    }
    if (ec) return ended(ec);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return AgentReply{.status = static_cast<int>(parser.get().result_int()),
                      .body = std::move(parser.get().body()),
                      .stranger = std::move(stranger)};
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace corbastrine::ctl
