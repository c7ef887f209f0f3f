// Windows: what finding a tool on PATH asks of the system (see
// program_search.h), and running it with CreateProcessW in a job object that
// ends it and everything it started, reading its output through an
// overlapped pipe while a deadline bounds the wait.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"
#include "internal/platform/process/child_process.h"
#include "internal/platform/process/program_search.h"

namespace corbastrine::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool Valid(const Handle& h) { return h && h.get() != INVALID_HANDLE_VALUE; }

std::string LastErrorText() { return SystemErrorText(::GetLastError()); }

// One argument as CommandLineToArgvW and the C runtime split it again:
// quoted when needed, backslashes doubled only before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The read end (ours, overlapped) and the write end (the child's standard
// output, inheritable) of a fresh pipe. Anonymous pipes cannot be read with
// a time limit, so this is a named one, local and single-instance.
struct Pipe {
  Handle read;
  Handle write;
};

base::Result<Pipe> MakePipe() {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\corbastrine-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  Pipe pipe;
  pipe.read.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!Valid(pipe.read)) return base::Fail("pipe: " + LastErrorText());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!Valid(pipe.write)) return base::Fail("pipe: " + LastErrorText());
  return pipe;
}

// A job that ends every process in it once its last handle is closed, so
// nothing the tool started outlives the call, whichever way it leaves.
base::Result<Handle> MakeJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!Valid(job)) return base::Fail("job object: " + LastErrorText());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return base::Fail("job object: " + LastErrorText());
  }
  return job;
}

// Starts the tool suspended, puts it in the job, then lets it run, so that
// it cannot start anything outside the job first. Only the three standard
// handles are inherited, whatever other threads hold open meanwhile.
base::Result<Handle> Start(const std::string& program, const std::vector<std::string>& args,
                           HANDLE job, HANDLE stdout_write, HANDLE null_in, HANDLE null_err) {
  const std::wstring wide_program = Widen(program);
  std::wstring line;
  AppendQuoted(line, wide_program);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Widen(arg));
  }

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return base::Fail(program + ": cannot start: " + LastErrorText());
  }
  HANDLE inherited[] = {stdout_write, null_in, null_err};
  const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof inherited, nullptr, nullptr);
  if (!listed) {
    const std::string reason = LastErrorText();
    ::DeleteProcThreadAttributeList(attributes);
    return base::Fail(program + ": cannot start: " + reason);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in;
  startup.StartupInfo.hStdOutput = stdout_write;
  startup.StartupInfo.hStdError = null_err;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                           EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD start_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) return base::Fail(program + ": cannot start: " + SystemErrorText(start_error));

  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (!::AssignProcessToJobObject(job, process.get())) {
    const std::string reason = LastErrorText();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return base::Fail(program + ": cannot start: " + reason);
  }
  ::ResumeThread(thread.get());
  return process;
}

// Reads taken in at once before the deadline is looked at again.
constexpr int kReadsPerRound = 16;

DWORD RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

// Overlapped reads of the pipe into a buffer of its own. A read still pending
// when it goes is cancelled and waited for, since the system writes into the
// buffer until then.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, std::string& out, std::size_t limit)
      : pipe_(pipe),
        out_(out),
        limit_(limit),
        event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = event_.get();
  }
  ~PipeReader() {
    if (pending_) {
      ::CancelIoEx(pipe_, &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
    }
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  bool ok() const { return Valid(event_); }
  HANDLE event() const { return event_.get(); }
  bool open() const { return open_; }

  // Starts a read unless one is pending; a read that completes at once is
  // taken in and the next one started. After a round of those the event is
  // left set, so that a tool that never stops writing cannot keep the caller
  // from its deadline. False once the pipe has ended.
  bool Issue() {
    for (int round = 0; open_ && !pending_; ++round) {
      if (round == kReadsPerRound) {
        ::SetEvent(event_.get());
        break;
      }
      ::ResetEvent(event_.get());
      DWORD got = 0;
      if (::ReadFile(pipe_, buffer_, sizeof buffer_, &got, &overlapped_)) {
        Keep(got);
        continue;
      }
      const DWORD err = ::GetLastError();
      if (err == ERROR_IO_PENDING) {
        pending_ = true;
      } else if (err == ERROR_PIPE_LISTENING) {
        return open_;  // not connected yet; cannot happen with the end made here
      } else {
        open_ = false;
      }
    }
    return open_;
  }

  // Takes in a read that has completed (the event is set).
  void Complete() {
    if (!pending_) return;
    DWORD got = 0;
    const BOOL ok = ::GetOverlappedResult(pipe_, &overlapped_, &got, FALSE);
    pending_ = false;
    if (!ok) {
      open_ = false;
      return;
    }
    Keep(got);
  }

  // Reads what the pipe holds right now and no more: the tool has ended, but
  // something it left running may still hold the pipe's write end.
  void DrainAvailable() {
    Complete();
    for (int rounds = 0; open_ && rounds < 64; ++rounds) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
        return;
      }
      if (!Issue()) return;
      if (pending_) {
        DWORD got = 0;
        if (!::GetOverlappedResult(pipe_, &overlapped_, &got, TRUE)) open_ = false;
        pending_ = false;
        Keep(got);
      }
    }
  }

 private:
  void Keep(DWORD got) {
    if (got == 0) return;
    out_.append(buffer_, std::min<std::size_t>(got, limit_ - std::min(limit_, out_.size())));
  }

  HANDLE pipe_;
  std::string& out_;
  std::size_t limit_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool open_ = true;
  char buffer_[16 * 1024];
};

// What tells one file from every other: its volume and its index there.
std::optional<std::tuple<DWORD, DWORD, DWORD>> FileIdentity(const std::string& path) {
  Handle file(::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Valid(file) || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return std::tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}

}  // namespace

SearchPathSyntax SystemSearchPathSyntax() {
  // PATH entries may be quoted when they hold a semicolon of their own.
  return {.separator = ';', .quoted_entries = true, .shown = "%PATH%"};
}

std::string ProgramFileName(std::string_view name) {
  // Only programs: a batch file would run through cmd.exe, which reads its
  // arguments by rules of its own.
  std::filesystem::path file(Widen(name));
  if (file.extension().empty()) file += L".exe";
  return Narrow(file.native());
}

std::string PathInFolder(std::string_view dir, std::string_view file) {
  return Narrow((std::filesystem::path(Widen(dir)) / Widen(file)).native());
}

// Drive-qualified ("C:\x") or a share ("\\host\x"); "\x" and "C:x" depend on
// the current drive or directory and do not count.
bool IsAbsolutePath(std::string_view path) {
  return std::filesystem::path(Widen(path)).is_absolute();
}

bool IsExecutableFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  const auto identity = FileIdentity(a);
  return identity && identity == FileIdentity(b);
}

base::Result<std::string> RunAndCapture(const std::string& program,
                                        const std::vector<std::string>& args, RunLimits limits) {
  if (!IsAbsolutePath(program)) {
    return base::Fail(program + ": not an absolute path; not run");
  }
  const Clock::time_point deadline = Clock::now() + limits.timeout;

  base::Result<Handle> job = MakeJob();
  if (!job) return base::Fail(program + ": cannot start: " + job.error().message);
  base::Result<Pipe> pipe = MakePipe();
  if (!pipe) return base::Fail(program + ": " + pipe.error().message);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  Handle null_err(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (!Valid(null_in) || !Valid(null_err)) {
    return base::Fail(program + ": cannot open NUL: " + LastErrorText());
  }

  base::Result<Handle> process =
      Start(program, args, job->get(), pipe->write.get(), null_in.get(), null_err.get());
  // So that the pipe ends when the tool (and what it started) close it.
  pipe->write.reset();
  null_in.reset();
  null_err.reset();
  if (!process) return std::unexpected(process.error());

  std::string output;
  {
    PipeReader reader(pipe->read.get(), output, limits.output_limit);
    if (!reader.ok()) {
      ::TerminateJobObject(job->get(), 1);
      return base::Fail(program + ": event: " + LastErrorText());
    }
    bool ended = false;
    while (!ended) {
      HANDLE waited[2] = {process->get(), reader.event()};
      const DWORD count = reader.Issue() ? 2 : 1;
      const DWORD wait_ms = RemainingMs(deadline);
      const DWORD r =
          wait_ms == 0 ? WAIT_TIMEOUT : ::WaitForMultipleObjects(count, waited, FALSE, wait_ms);
      if (r == WAIT_OBJECT_0) {
        reader.DrainAvailable();
        ended = true;
      } else if (r == WAIT_OBJECT_0 + 1) {
        reader.Complete();
      } else if (r == WAIT_TIMEOUT) {
        ::TerminateJobObject(job->get(), 1);
        ::WaitForSingleObject(process->get(), INFINITE);
        return base::Fail(program + ": still running after " +
                          std::to_string(limits.timeout.count()) + " ms; killed");
      } else {
        const std::string reason = LastErrorText();
        ::TerminateJobObject(job->get(), 1);
        ::WaitForSingleObject(process->get(), INFINITE);
        return base::Fail(program + ": wait: " + reason);
      }
    }
  }
  // Anything the tool left running goes with the job.
  ::TerminateJobObject(job->get(), 1);

  DWORD code = 0;
  if (!::GetExitCodeProcess(process->get(), &code)) {
    return base::Fail(program + ": exit status unavailable");
  }
  if (code == 0) return output;
  return base::Fail(program + ": exit status " + std::to_string(code));
}

}  // namespace corbastrine::platform
