// One connection: its requests one after another, until either side ends
// it. Each request is read (request_reader.h), refused or routed on its head
// alone (admission.h) and let on or refused by the server's gate (gate.h)
// before any body is read, answered by its route's
// handler (dispatch.h) and the reply written (reply_writer.h). The
// connection counts as idle at the connection cap (connection_cap.h) while
// it waits for a request, and may be evicted then; its owner is asked of
// the gate only when the cap or the byte budget needs it, once, and is
// what the gate vouches for instead once a request showed it (gate.h).
//
// Example (the listener's hand-off):
//   Session::Begin(std::move(socket), std::move(seat), shared);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpserver/admission.h"
#include "internal/httpserver/dispatch.h"
#include "internal/httpserver/gate.h"
#include "internal/httpserver/http_server.h"
#include "internal/httpserver/http_types.h"
#include "internal/httpserver/limits/byte_budget.h"
#include "internal/httpserver/limits/connection_cap.h"
#include "internal/httpserver/limits/reply_forecast.h"
#include "internal/httpserver/owner.h"
#include "internal/httpserver/reply_writer.h"
#include "internal/httpserver/request_reader.h"
#include "internal/logging/throttled_log.h"

namespace corbastrine::httpserver {

// What every session of a server shares; it outlives them all.
struct SessionShared {
  std::span<const Route> routes;
  ByteBudget& budget;
  Dispatcher& dispatcher;
  Gate* gate;                                             // none: every routed request goes on
  ReplyForecast& forecast;                                // by route, numbered as in `routes`
  const std::function<void(const ReplySeen&)>& on_reply;  // may be empty
  RequestReader::Limits reading;
  ReplyWriter::Limits writing;
  // Added to every reply to a request a browser sent (ServerOptions).
  const std::vector<std::pair<std::string, std::string>>& browser_headers;
  // Where the requests refused as a web page's are told.
  logging::ThrottledLog& refusals;
};

class Session final : public std::enable_shared_from_this<Session>,
                      public ConnectionCap::Connection {
 public:
  // Where a connection begins: serves `socket`, already on a strand of its
  // own, until the connection ends.
  static void Begin(boost::asio::ip::tcp::socket socket, ConnectionCap::Seat seat,
                    const SessionShared& shared);

  Session(boost::asio::ip::tcp::socket socket, ConnectionCap::Seat seat,
          const SessionShared& shared);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ConnectionCap::Connection
  void Evict() override;
  void CloseNow() override;

 private:
  using Outcome = RequestReader::Outcome;

  static boost::asio::awaitable<void> Run(std::shared_ptr<Session> self);
  boost::asio::awaitable<void> Serve();
  // The connection's owner, asked of the gate once, when a limit first
  // needs it; none without a gate.
  boost::asio::awaitable<std::optional<Owner>> FindOwner();
  // Tells the seat (and the budget) the owner; false when the connection
  // must end.
  boost::asio::awaitable<bool> OwnSeat();
  // Tells the seat and the budget the owner the gate vouched for after a
  // request it let on, when it did; false when the connection must end.
  bool Vouch();
  // Routes a request on its head (admission.h), then asks the gate, when
  // there is one, whether it may go on; the refusal to send when not.
  boost::asio::awaitable<std::expected<Admitted, Response>> Admit(const RequestHead& head);
  // Ends a connection whose request could not be read whole, answering it
  // when there is something to say.
  boost::asio::awaitable<void> Fail(Outcome outcome, const Route* route = nullptr);
  // Answers a request that cannot be served and ends the connection.
  boost::asio::awaitable<void> Refuse(Response reply, const Route* route = nullptr);
  // `reply` with the headers for a browser's (ServerOptions::browser_headers)
  // when a browser sent the request.
  Response ForBrowser(Response reply) const;
  // Notes whether a browser sent the request, and logs one refused as a web
  // page's (throttled).
  void NoteAdmission(const RequestHead& head, const std::expected<Admitted, Response>& admitted);
  // Notes the reply about to be sent, for TellSent to tell the server's user.
  void Tell(const Route* route, int status, bool refused_by_gate = false);
  // Tells the server's user of the reply noted, with the status the writer
  // sends.
  void TellSent(int status);
  // Ends a connection after its last reply.
  boost::asio::awaitable<void> CloseGracefully();

  const SessionShared& shared_;
  boost::asio::ip::tcp::socket socket_;
  // The port the connection came in on: the server's own, that its own
  // pages' Origin names.
  const std::uint16_t own_port_;
  ConnectionCap::Seat seat_;
  // What the gate keeps of this connection; made once the socket is here,
  // dropped before it.
  std::unique_ptr<Gate::Connection> gate_;
  bool from_browser_ = false;  // of the request being served
  bool owner_asked_ = false;
  std::optional<Owner> owner_;
  // Whose the reader's and the writer's shares of the budget are.
  ByteBudget::Holder holder_;
  RequestReader reader_;
  ReplyWriter writer_;
  ReplySeen told_;  // the reply being sent, as Tell noted it
};

}  // namespace corbastrine::httpserver
