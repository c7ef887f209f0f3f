#include "internal/httpserver/session.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/httpserver/admission.h"
#include "internal/httpserver/replies.h"
#include "internal/text/ascii.h"
#include "internal/text/shown_text.h"

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using ErrorCode = boost::system::error_code;
using Written = ReplyWriter::Written;

// A refusal's line in the log shows this much of each text the client sent.
constexpr std::size_t kShownChars = 100;

std::uint16_t OwnPort(const asio::ip::tcp::socket& socket) {
  ErrorCode ignored;
  return socket.local_endpoint(ignored).port();
}

std::string Shown(std::string_view sent) {
  return text::ShownLine(sent.substr(0, std::min(sent.size(), kShownChars)));
}

// Why a request was refused as a web page's, as far as its head tells.
std::string RefusalLine(const http::request_header<>& head) {
  std::string line = "http: refused " + Shown(head.method_string()) + " " + Shown(head.target()) +
                     ": sent from a web page of another site or origin, not by a local tool or "
                     "this server's own page (";
  std::string_view sep;
  for (const std::string_view name : {"Host", "Origin", "Sec-Fetch-Site"}) {
    for (auto [it, last] = head.equal_range(name); it != last; ++it) {
      line += std::string(sep) + std::string(name) + ": " + Shown(it->value());
      sep = ", ";
    }
  }
  return line + ")";
}

}  // namespace

void Session::Begin(asio::ip::tcp::socket socket, ConnectionCap::Seat seat,
                    const SessionShared& shared) {
  const auto strand = socket.get_executor();
  auto session = std::make_shared<Session>(std::move(socket), std::move(seat), shared);
  session->seat_.Bind(*session);
  asio::co_spawn(strand, Run(std::move(session)), asio::detached);
}

Session::Session(asio::ip::tcp::socket socket, ConnectionCap::Seat seat,
                 const SessionShared& shared)
    : shared_(shared),
      socket_(std::move(socket)),
      own_port_(OwnPort(socket_)),
      seat_(std::move(seat)),
      gate_(shared.gate == nullptr
                ? nullptr
                : shared.gate->OnConnect(
                      {.socket = socket_, .blocking = shared.dispatcher.slow_executor()})),
      holder_(
          shared.budget,
          gate_ == nullptr
              ? ByteBudget::Holder::Finder()
              : [this]() -> asio::awaitable<std::optional<Owner>> { return FindOwner(); }),
      reader_(socket_, holder_, shared.reading),
      writer_(socket_, holder_, shared.writing) {
  // Replies leave at once: a reply's last small segment is not held back
  // until the client acknowledges the one before, which a client delays.
  ErrorCode ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

void Session::Evict() {
  // The socket is closed on its strand, between the session's steps; a
  // session that is already ending has nothing to close.
  if (std::shared_ptr<Session> self = weak_from_this().lock()) {
    asio::post(socket_.get_executor(), [self = std::move(self)] { self->CloseNow(); });
  }
}

void Session::CloseNow() {
  ErrorCode ignored;
  socket_.close(ignored);
}

asio::awaitable<void> Session::Run(std::shared_ptr<Session> self) {
  // Over the cap: a seat, or none, once the owner is known.
  // (Here, not in Serve: one more wait there and g++ 12 warns of a
  // mismatched delete that is not there.)
  if (self->seat_.WantsOwner()) {
    const bool seated = co_await self->OwnSeat();
    if (!seated) co_return;
  }
  co_await self->Serve();
}

asio::awaitable<std::optional<Owner>> Session::FindOwner() {
  if (!owner_asked_) {
    owner_asked_ = true;
    if (gate_) owner_ = co_await gate_->FindOwner();
  }
  co_return owner_;
}

asio::awaitable<bool> Session::OwnSeat() {
  const std::optional<Owner> owner = co_await FindOwner();
  holder_.Own(owner);
  co_return seat_.Own(owner.value_or(Owner{}));
}

bool Session::Vouch() {
  if (!gate_) return true;
  const std::optional<Owner> vouched = gate_->Vouched();
  if (!vouched) return true;
  owner_asked_ = true;
  owner_ = vouched;
  holder_.Own(vouched);
  return seat_.Own(*vouched);
}

asio::awaitable<void> Session::Serve() {
  for (;;) {
    if (!reader_.HasBuffered()) {
      seat_.Idle();
      if (!co_await reader_.AwaitRequest()) co_return;
    }
    if (!seat_.Busy()) co_return;  // evicted while it waited
    if (seat_.WantsOwner()) {
      const bool kept = co_await OwnSeat();
      if (!kept) co_return;
    }
    const Outcome head_read = co_await reader_.ReadHead();
    if (head_read != Outcome::kDone) {
      co_await Fail(head_read);
      co_return;
    }

    // What the request needs of its head is taken now; the fields, which
    // can be many, are not kept while the body arrives.
    const http::request_header<>& head = reader_.head();
    const unsigned version = head.version();
    const bool head_only = head.method() == http::verb::head;
    const bool wants_continue =
        version >= 11 && text::EqualFoldASCII(head[http::field::expect], "100-continue");
    std::expected<Admitted, Response> admitted = co_await Admit(head);
    reader_.ForgetHead();
    if (admitted && !Vouch()) co_return;
    // A plea the request did not make good: turned away, unanswered, as
    // any newcomer without a seat.
    if (seat_.Pleading()) co_return;

    Response reply;
    bool keep_alive = false;
    if (!admitted) {
      // Refused on its head alone: a body that follows is never read, so
      // the connection then cannot carry another request; nor can it after
      // a malformed one (a framing in doubt, above all), since where the
      // next request would begin is in doubt as well.
      keep_alive = reader_.KeepAlive() && !reader_.BodyFollows() && admitted.error().status != 400;
      reply = std::move(admitted.error());
    } else {
      const Route& route = *admitted->route;
      const auto index = static_cast<std::size_t>(&route - shared_.routes.data());
      const std::size_t expected = shared_.forecast.Expected(index);
      const bool reserved =
          co_await holder_.GrowAsOwner(std::bind_front(&ReplyWriter::Reserve, &writer_, expected));
      if (!reserved) {
        // Its reply would not fit, if it is like the route's last one:
        // refused before anything is built or its body read.
        co_await Refuse(ServiceUnavailable(), &route);
        co_return;
      }
      if (wants_continue && reader_.BodyFollows()) {
        if (!co_await writer_.SendRaw("HTTP/1.1 100 Continue\r\n\r\n")) co_return;
      }
      const Outcome body_read = co_await reader_.ReadBody(route.keeps_body);
      if (body_read != Outcome::kDone) {
        co_await Fail(body_read, &route);
        co_return;
      }
      keep_alive = reader_.KeepAlive();
      admitted->request.body = reader_.TakeBody();
      reply = co_await shared_.dispatcher.Answer(route, std::move(admitted->request));
      shared_.forecast.Record(index, reply.file ? 0 : reply.body.size());
      Tell(&route, reply.status);
    }
    // The handler is done with the body: its share of the budget goes back
    // before the reply, which the client may be slow to take.
    reader_.EndRequest();

    switch (co_await writer_.Send(
        ForBrowser(std::move(reply)),
        {.version = version, .head_only = head_only, .keep_alive = keep_alive},
        std::bind_front(&Session::TellSent, this))) {
      case Written::kWhole:
        break;
      case Written::kRefused:
        co_await CloseGracefully();
        co_return;
      case Written::kFailed:
        co_return;
    }
    if (!keep_alive) {
      co_await CloseGracefully();
      co_return;
    }
  }
}

asio::awaitable<std::expected<Admitted, Response>> Session::Admit(const RequestHead& head) {
  std::expected<Admitted, Response> admitted = httpserver::Admit(head, shared_.routes, own_port_);
  if (!admitted) Tell(nullptr, admitted.error().status);
  NoteAdmission(head, admitted);
  if (!admitted || !gate_) co_return admitted;
  std::optional<Response> refusal = co_await gate_->Admit(head, *admitted->route);
  if (refusal) {
    Tell(admitted->route, refusal->status, /*refused_by_gate=*/true);
    co_return std::unexpected(std::move(*refusal));
  }
  co_return admitted;
}

asio::awaitable<void> Session::Fail(Outcome outcome, const Route* route) {
  switch (outcome) {
    case Outcome::kMalformed:
      co_await Refuse(BadRequest(), route);
      break;
    case Outcome::kTooLarge:
      co_await Refuse(HeadersTooLarge(), route);
      break;
    case Outcome::kBusy:
      co_await Refuse(ServiceUnavailable(), route);
      break;
    case Outcome::kDone:
    case Outcome::kClientGone:
    case Outcome::kStalled:
      break;
  }
}

asio::awaitable<void> Session::Refuse(Response reply, const Route* route) {
  Tell(route, reply.status);
  // Whatever the request held goes back before the client hears the
  // answer, so that it may at once try again.
  reader_.EndRequest();
  reader_.DropBuffered();
  const Written written = co_await writer_.Send(std::move(reply), {.version = 11},
                                                std::bind_front(&Session::TellSent, this));
  if (written != Written::kFailed) co_await CloseGracefully();
}

Response Session::ForBrowser(Response reply) const {
  if (from_browser_) {
    for (const auto& [name, value] : shared_.browser_headers) reply.SetHeader(name, value);
  }
  return reply;
}

// Apart from Admit: one more branch in that coroutine and g++ 12 warns of a
// mismatched delete that is not there.
void Session::NoteAdmission(const RequestHead& head,
                            const std::expected<Admitted, Response>& admitted) {
  from_browser_ = FromBrowser(head);
  if (!admitted && admitted.error().status == 403) {
    shared_.refusals.Log(RefusalLine(head));
  } else {
    shared_.refusals.Flush();
  }
}

void Session::Tell(const Route* route, int status, bool refused_by_gate) {
  told_ = {.route = route != nullptr ? std::string_view(route->path) : std::string_view(),
           .status = status,
           .refused_by_gate = refused_by_gate};
}

void Session::TellSent(int status) {
  // The writer may put 503 in the reply's place: what is counted is what
  // the client is sent.
  told_.status = status;
  if (shared_.on_reply) shared_.on_reply(told_);
}

// Closing a socket with unread input resets the connection, and the client
// may then lose the reply it has not read yet; so the sending side is shut
// first and what the client still sends is read and dropped until it closes
// too.
asio::awaitable<void> Session::CloseGracefully() {
  ErrorCode ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_await reader_.Drain();
  socket_.close(ignored);
}

}  // namespace corbastrine::httpserver
