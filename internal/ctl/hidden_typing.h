// What is typed at a prompt for a secret is not shown: while a HiddenTyping
// lives, the terminal (on Windows the console) that is standard input does
// not echo. Standard input that is no terminal (a pipe, a file) is left as
// it is.
//
// Example:
//   const HiddenTyping hidden;
//   if (hidden.at_terminal()) err << "job service token (not shown): ";
//   std::getline(std::cin, token);
#pragma once

#include <functional>

namespace corbastrine::ctl {

class HiddenTyping {
 public:
  HiddenTyping();
  ~HiddenTyping() {
    if (restore_) restore_();
  }
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;

  // Whether standard input is a terminal, its echo now off.
  bool at_terminal() const { return static_cast<bool>(restore_); }

 private:
  // Turns the echo back on as it was.
  std::function<void()> restore_;
};

}  // namespace corbastrine::ctl
