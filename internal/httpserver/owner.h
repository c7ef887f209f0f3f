// Who holds a connection, as the server's user names it (gate.h): the server
// knows nothing of accounts, only that connections of one owner share one
// share of its limits, and that a favoured owner is never shut out while
// others hold room. A connection may also become a favoured owner's part
// way through, when a request shows its user's credential (gate.h).
//
// Example:
//   const Owner owner{.id = 1001, .favoured = false};
//   if (!seat.Own(owner)) return;   // no room for this owner
#pragma once

#include <cstdint>

namespace corbastrine::httpserver {

struct Owner {
  // Opaque; equal for connections of one owner.
  std::uint64_t id = 0;
  // Never turned away while another owner holds room, and may draw on what
  // the limits keep back for such owners.
  bool favoured = false;
  // Stands for all the connections whose owners cannot be told apart (the
  // system names none): at the cap they are one owner, but in the byte
  // budget they hold what owners not favoured may hold together, not one
  // owner's half of it, since honest clients are among them.
  bool anonymous = false;

  friend bool operator==(const Owner&, const Owner&) = default;
};

}  // namespace corbastrine::httpserver
