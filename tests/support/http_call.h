// A plain HTTP client for tests that talk to the control API.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corbastrine::test_support {

struct HTTPReply {
  int status = 0;  // 0 when no reply arrived
  std::string error;
  // Header names in lower case; the last value of a repeated header.
  std::map<std::string, std::string> headers;
  std::string body;
};

// Sends one request to `url` (no redirects followed, 30 s limit).
HTTPReply HTTPCall(const std::string& method, const std::string& url, const std::string& body = "",
                   const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace corbastrine::test_support
