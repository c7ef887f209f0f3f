#include "internal/ctl/help_text.h"

namespace corbastrine::ctl {
namespace {

constexpr std::string_view kOverall =
    R"(usage: corbastrine-ctl [--agent ADDRESS:PORT] COMMAND [OPTIONS]

Talks to the corbastrine agent on this machine through its control API.

commands:
  status [--json]       whether it polls, the last exchange, the settings, the hardware
  start                 start polling the job service
  stop                  stop polling
  set OPTIONS           change the node's settings (see corbastrine-ctl set --help)
  logs [--lines N] [--follow]
                        the end of the agent's log
  doctor [--json]       check the connection to the job service, layer by layer
  bundle [-o FILE]      write a support archive that holds no secret

options:
  --agent ADDRESS:PORT  the control API's address, a loopback address only
                        (default 127.0.0.1:18181)
  -h, --help            this help; after a command, that command's

exit status: 0 done, 1 the agent refused (only the machine's operator may change
the node), 2 a usage error (nothing was sent), 3 no agent answered, 4 the agent
answered an error (for doctor: a layer failed).
)";

constexpr std::string_view kStatus =
    R"(usage: corbastrine-ctl status [--json]

Shows whether the agent polls, whether the job service answered, the last
exchange, the node's settings (the token never; a password in the base URL
masked) and the hardware it found.

  --json   print the agent's reply as it is
)";

constexpr std::string_view kStart =
    R"(usage: corbastrine-ctl start

Starts polling the job service (the machine's operator only).
)";

constexpr std::string_view kStop =
    R"(usage: corbastrine-ctl stop

Stops polling the job service (the machine's operator only).
)";

constexpr std::string_view kSet =
    R"(usage: corbastrine-ctl set [--node-id ID] [--payout-address A] [--cpu-cap X]
                           [--gpu on|off]
                           [--base-url URL | --base-url-stdin | --base-url-file FILE]
                           [--token-stdin | --token-file FILE]

Changes the settings given, in one request, and leaves the others as they are
(the machine's operator only). They apply from the agent's next poll.

  --node-id ID            the node's identifier (spaces around it are dropped)
  --payout-address A      the payout address
  --cpu-cap X             the CPU share, a number greater than 0 and at most 1
  --gpu on|off            whether the node takes GPU work
  --base-url URL          the job service's absolute http or https URL, without
                          a password
  --base-url-stdin        read the base URL from the first line of standard
                          input (at a terminal: typed without being shown)
  --base-url-file FILE    read it from FILE, which no other account may read
  --token-stdin           read the job service's token from the first line of
                          standard input (at a terminal: typed without being
                          shown)
  --token-file FILE       read it from FILE, which no other account may read

Neither the token nor a base URL with a password is taken as an argument: the
process list shows arguments to every account. Standard input gives one line:
with both, read one of them from a file. A line or file longer than 64 KiB is
refused.
)";

constexpr std::string_view kLogs =
    R"(usage: corbastrine-ctl logs [--lines N] [--follow]

Prints the last lines of the agent's log.

  -n, --lines N   how many (default 20)
  -f, --follow    then print new lines as they are written, across a rotation
                  of the log, until interrupted
)";

constexpr std::string_view kDoctor =
    R"(usage: corbastrine-ctl doctor [--json]

Asks the agent to check its connection to the job service from its own side,
with its own settings, proxy, trusted authorities and token, and prints each
layer: ok, or what is wrong and what to do. The layers are the settings, the
proxy in effect and where it came from, the name's addresses, a TCP
connection to each, the TLS handshake (protocol, the certificate's subject,
issuer and dates, whether it is trusted), the clock against the service's,
and one real poll, recorded like any other (a job it brings is the node's).

Any account may run it. Checks are shared: one asked for within 10 s of the
last gets that one's result, so it costs the job service at most one poll in
10 s. While polling is stopped the poll is not made, and the poll layer says so.

  --json   print the agent's reply as it is: one object

exit status: 0 every layer passed, 4 one failed (the output names the first),
3 no agent answered.
)";

constexpr std::string_view kBundle =
    R"(usage: corbastrine-ctl bundle [-o FILE]

Writes one archive for a support request (.tar.gz on Linux, .zip on Windows)
from what any account may read from the agent and facts about the system,
taken by allow-lists: the version, the system, /status, /health, /metrics, the
day's history, the agent's own lines of its log, a fresh doctor, the service
manager's view of the service, and the agent's files' paths, sizes, owners
and modes. No token, control key, password, base URL, error text quoting the
job service, or settings file's contents enters it; README.txt inside says
what it holds and what was left out.

  -o, --output FILE   where to write it (default:
                      corbastrine-bundle-<host>-<time> in the current
                      folder); an existing file is never replaced

Exit status: 0 written; 2 the file exists; 3 no agent answered (the archive
is written all the same, with what the system can tell); 4 it cannot be
written.
)";

}  // namespace

std::string_view HelpText(Command command) {
  switch (command) {
    case Command::kStatus:
      return kStatus;
    case Command::kStart:
      return kStart;
    case Command::kStop:
      return kStop;
    case Command::kSet:
      return kSet;
    case Command::kLogs:
      return kLogs;
    case Command::kDoctor:
      return kDoctor;
    case Command::kBundle:
      return kBundle;
    case Command::kHelp:
      break;
  }
  return kOverall;
}

}  // namespace corbastrine::ctl
