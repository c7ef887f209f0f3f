#include "internal/config/json_read.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

namespace corbastrine::config {
namespace {

namespace json = boost::json;
using ErrorCode = boost::system::error_code;

// Deep enough for any sensible document, shallow enough that walking or
// freeing one cannot exhaust the stack.
constexpr std::size_t kMaxDepth = 512;

// Builds the document as Boost.JSON's own parser does, except for doubles,
// which are converted again from their text.
class Builder {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  Builder() { stack_.reset(); }

  json::value Release() { return stack_.release(); }
  bool OutOfRange() const { return out_of_range_; }

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }
  bool on_object_begin(ErrorCode&) { return true; }
  bool on_object_end(std::size_t n, ErrorCode&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(ErrorCode&) { return true; }
  bool on_array_end(std::size_t n, ErrorCode&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, ErrorCode&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, ErrorCode&) {
    stack_.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, ErrorCode&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, ErrorCode&) {
    stack_.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, ErrorCode&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view s, ErrorCode&) {
    number_.append(s.data(), s.size());
    // "-0" is the double minus zero, as a writer of one puts it; as the
    // integer 0 it would read back as plus zero.
    if (i == 0 && number_.starts_with('-')) {
      stack_.push_double(-0.0);
    } else {
      stack_.push_int64(i);
    }
    number_.clear();
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, ErrorCode&) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double approximate, json::string_view s, ErrorCode&) {
    number_.append(s.data(), s.size());
    double exact = 0;
    const auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
    if (ec == std::errc::result_out_of_range) {
      // Beyond the largest double, or so close to zero that the parser's own
      // value (zero or a subnormal) serves.
      if (!(std::abs(approximate) < 1)) out_of_range_ = true;
      exact = approximate;
    } else if (ec != std::errc() || end != number_.data() + number_.size()) {
      exact = approximate;  // not expected: the parser has checked the syntax
    }
    if (!std::isfinite(exact)) out_of_range_ = true;
    number_.clear();
    stack_.push_double(exact);
    return true;
  }
  bool on_bool(bool b, ErrorCode&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(ErrorCode&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, ErrorCode&) { return true; }
  bool on_comment(json::string_view, ErrorCode&) { return true; }

 private:
  json::value_stack stack_;
  std::string number_;  // the text of the number being read, when split
  bool out_of_range_ = false;
};

// "line L, column C: " of the byte at `offset`, counted from 1, so that a
// person can find the fault in the file.
std::string Where(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

}  // namespace

base::Result<json::value> ReadJSON(std::string_view text) {
  try {
    json::parse_options options;
    options.max_depth = kMaxDepth;
    options.allow_invalid_utf8 = true;
    json::basic_parser<Builder> parser(options);
    ErrorCode ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = json::error::extra_data;
    if (ec) return base::Fail(Where(text, used) + ec.message());
    if (parser.handler().OutOfRange()) return base::Fail("number out of range");
    return parser.handler().Release();
  } catch (const std::exception& e) {
    return base::Fail(e.what());  // out of memory
  }
}

}  // namespace corbastrine::config
