// What an open page costs the agent, as bench/run measures it: the real
// control API (an Agent) on a free loopback port, its history filled with a
// full day (8,640 exchanges, a few of them failures) and a 200 KB log.
//
//   page_bench [SECONDS]
//
// 1. A page opens (reads /status, the whole day and the log), then
//    refreshes as it does every 4 s with nothing new: /status,
//    /history?since=<its newest entry> and /logs with If-None-Match, over
//    one kept-alive connection, with the headers a browser sends. Printed:
//    the bytes one refresh moves (requests and replies, as on the wire) and
//    the CPU the agent's threads spend on it (every thread of the process
//    but the client's, from /proc/self/task/*/schedstat).
// 2. /status over 8 kept-alive connections for SECONDS (default 5), alone,
//    then while another account (nobody, when run as root) loops on the
//    full day over 4 connections of its own: requests/s and p99 of each.
//
// Linux only; prints rows of bench/run's table (Measure, Agent, baseline,
// Ratio, Goal, Met).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/controlapi/agent.h"
#include "internal/history/history.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace {

using namespace corbastrine;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// What Chromium sends with a fetch() from the page, give or take.
constexpr const char* kBrowserHeaders =
    "Host: 127.0.0.1:18181\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Accept: */*\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\n"
    "Referer: http://127.0.0.1:18181/ui\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "Cache-Control: no-cache\r\n"
    "Pragma: no-cache\r\n";

// One kept-alive connection that counts the bytes it moves.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(ioc_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(tcp::no_delay(true));
  }

  http::response<http::string_body> Get(const std::string& target, const std::string& extra = "",
                                        bool browser = true) {
    const std::string request = "GET " + target + " HTTP/1.1\r\n" +
                                (browser ? kBrowserHeaders : "Host: 127.0.0.1\r\n") + extra +
                                "\r\n";
    asio::write(socket_, asio::buffer(request));
    moved_ += request.size();
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    // The bytes the parser took: the reply as it came on the wire.
    moved_ += http::read(socket_, buffer_, parser);
    return parser.release();
  }

  std::uint64_t moved() const { return moved_; }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::uint64_t moved_ = 0;
};

// CPU nanoseconds of every thread of the process but `except`.
std::uint64_t AgentCPU(pid_t except) {
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(except)) continue;
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

struct Rate {
  double per_second = 0;
  double p99_ms = 0;
};

Rate StatusLoad(std::uint16_t port, std::chrono::seconds length) {
  constexpr int kClients = 8;
  std::vector<std::future<std::vector<double>>> clients;
  const Clock::time_point end = Clock::now() + length;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [port, end] {
      std::vector<double> took;
      Client c(port);
      while (Clock::now() < end) {
        const Clock::time_point began = Clock::now();
        if (c.Get("/status", "", false).result_int() != 200) std::abort();
        took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
      }
      return took;
    }));
  }
  std::vector<double> all;
  for (auto& c : clients) {
    const std::vector<double> took = c.get();
    all.insert(all.end(), took.begin(), took.end());
  }
  std::sort(all.begin(), all.end());
  return {.per_second = static_cast<double>(all.size()) / static_cast<double>(length.count()),
          .p99_ms = all.empty() ? 0 : all[all.size() * 99 / 100]};
}

// The other account's loop: the full day, over and over, on 4 connections.
int LoopHistory(std::uint16_t port, int seconds) {
  std::vector<std::thread> loops;
  std::atomic<long> days = 0;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < 4; ++i) {
    loops.emplace_back([&] {
      Client c(port);
      while (Clock::now() < end) {
        if (c.Get("/history", "", false).body().size() > 100000) ++days;
      }
    });
  }
  for (std::thread& t : loops) t.join();
  std::printf("%ld\n", days.load());
  return 0;
}

void FillDay(history::History& day) {
  const std::int64_t now = timefmt::Now().unix_nanos;
  constexpr std::int64_t kStep = 10'000'000'000;
  const auto n = static_cast<std::int64_t>(history::kCapacity);
  for (std::int64_t i = 0; i < n; ++i) {
    worker::Exchange e{.when = {.unix_nanos = now - (n - 1 - i) * kStep},
                       .outcome = worker::Outcome::kNoJob,
                       .http_status = 204,
                       .duration = std::chrono::milliseconds(40)};
    if (i % 97 == 0) {
      e.outcome = worker::Outcome::kJob;
      e.http_status = 200;
      e.job_id = "job-" + std::to_string(i) + "-7f3a9c2e";
    } else if (i % 1440 == 700 || i % 1440 == 701) {
      e.outcome = worker::Outcome::kTransportError;
      e.http_status = 0;
      e.duration = std::chrono::seconds(20);
    }
    day.Record(e);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "loop-history") {
    return LoopHistory(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The rows go to standard output; the agent's log, which goes there too,
  // is sent to standard error instead.
  FILE* rows = fdopen(dup(1), "w");
  if (rows == nullptr || dup2(2, 1) < 0) return 1;

  char dir_template[] = "/tmp/page-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string cfg_path = dir + "/config.json";
  const std::string log_path = dir + "/agent.log";
  if (!config::Save(cfg_path, config::DefaultConfig())) return 1;
  {
    std::ofstream log(log_path);
    for (int i = 0; log.tellp() < 200000; ++i) {
      log << "2027/01/04 12:00:00 poll " << i << ": no job (204) from https://jobs.example.net\n";
    }
  }
  history::History day;
  FillDay(day);
  worker::State state;
  worker::RunnerOptions runner_options;
  runner_options.jobs_dir = dir + "/jobs";
  auto runner = worker::Runner::New(cfg_path, state, std::move(runner_options));
  std::promise<std::uint16_t> bound;
  controlapi::AgentOptions options;
  options.log_path = log_path;
  options.port = 0;
  options.history = &day;
  options.probe.search_path = dir;  // no nvidia-smi
  options.on_listening = [&bound](std::uint16_t port) { bound.set_value(port); };
  auto agent = controlapi::Agent::New(cfg_path, *runner, state, std::move(options));
  std::future<base::Status> served = std::async(std::launch::async, [&] { return agent->Serve(); });
  const std::uint16_t port = bound.get_future().get();

  // 1. An open page's refresh with nothing new.
  {
    Client page(port);
    (void)page.Get("/status");
    const auto whole = page.Get("/history");
    const auto log = page.Get("/logs");
    const std::string& body = whole.body();
    const std::size_t time_at = body.rfind("{\"time\":\"");
    const std::string last = body.substr(time_at + 9, body.find('"', time_at + 9) - time_at - 9);
    const std::string tag(log[http::field::etag]);
    const std::string since = "/history?since=" + last;
    const std::string unless = "If-None-Match: " + tag + "\r\n";
    constexpr int kRefreshes = 2000;
    const pid_t me = gettid();
    const std::uint64_t moved_before = page.moved();
    const std::uint64_t cpu_before = AgentCPU(me);
    const char* only = std::getenv("PAGE_BENCH_ONLY");
    const auto skip = [&](const char* what) {
      return only != nullptr && std::string(only) != what;
    };
    for (int i = 0; i < kRefreshes; ++i) {
      if ((!skip("status") && page.Get("/status").result_int() != 200) ||
          (!skip("history") && page.Get(since).body().size() > 64) ||
          (!skip("logs") && page.Get("/logs", unless).result_int() != 304)) {
        std::fprintf(stderr, "a refresh was not what an unchanged page gets\n");
        return 1;
      }
    }
    const double cpu_ms = static_cast<double>(AgentCPU(me) - cpu_before) / 1e6 / kRefreshes;
    const double bytes = static_cast<double>(page.moved() - moved_before) / kRefreshes;
    // The baseline: a refresh that reads everything again, as a page that
    // keeps nothing does.
    constexpr int kWholeRefreshes = 100;
    const std::uint64_t whole_moved_before = page.moved();
    const std::uint64_t whole_cpu_before = AgentCPU(me);
    for (int i = 0; i < kWholeRefreshes; ++i) {
      (void)page.Get("/status");
      (void)page.Get("/history");
      (void)page.Get("/logs");
    }
    const double whole_cpu_ms =
        static_cast<double>(AgentCPU(me) - whole_cpu_before) / 1e6 / kWholeRefreshes;
    const double whole_bytes =
        static_cast<double>(page.moved() - whole_moved_before) / kWholeRefreshes;
    std::fprintf(rows,
                 "| The whole day, read once as the page opens (GET /history) | %zu B, %zu entries "
                 "| | | | |\n",
                 body.size(),
                 static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n') - 2));
    std::fprintf(rows,
                 "| An open page's refresh with nothing new (/status, /history?since, /logs with "
                 "If-None-Match) vs. one that reads all again: bytes moved | %.0f B | %.0f B | "
                 "%.4f | ≤ 4 KiB | %s |\n",
                 bytes, whole_bytes, bytes / whole_bytes, bytes <= 4096 ? "yes" : "**no**");
    std::fprintf(rows,
                 "| The same: agent CPU per refresh | %.3f ms | %.3f ms | %.3f | ≤ 0.2 ms | %s |\n",
                 cpu_ms, whole_cpu_ms, cpu_ms / whole_cpu_ms, cpu_ms <= 0.2 ? "yes" : "**no**");
  }

  // 2. /status while another account loops on the full day.
  const Rate alone = StatusLoad(port, std::chrono::seconds(seconds));
  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t looper = fork();
  if (looper == 0) {
    dup2(out[1], 1);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    const std::string port_text = std::to_string(port);
    const std::string seconds_text = std::to_string(seconds + 1);
    execl("/proc/self/exe", "page_bench", "loop-history", port_text.c_str(), seconds_text.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const Rate beside = StatusLoad(port, std::chrono::seconds(seconds));
  int status = 0;
  waitpid(looper, &status, 0);
  char days[32] = {};
  const ssize_t got = read(out[0], days, sizeof days - 1);
  close(out[0]);
  const std::string read_days =
      got > 0 ? std::string(days, std::strcspn(days, "\n")) : std::string("?");
  const double ratio = alone.per_second > 0 ? beside.per_second / alone.per_second : 0;
  std::fprintf(
      rows,
      "| GET /status req/s (8 connections) while another account loops on the full day (%s days "
      "read on 4 connections) vs. alone | %.0f | %.0f | %.2f | ≥ 0.9 × alone | %s |\n",
      read_days.c_str(), beside.per_second, alone.per_second, ratio,
      ratio >= 0.9 ? "yes" : "**no**");
  std::fprintf(rows, "| GET /status p99 the same way | %.2f ms | %.2f ms | %.2f | | |\n",
               beside.p99_ms, alone.p99_ms, alone.p99_ms > 0 ? beside.p99_ms / alone.p99_ms : 0);

  agent->Shutdown();
  (void)served.get();
  agent.reset();
  std::filesystem::remove_all(dir);
  std::fclose(rows);
  return 0;
}
