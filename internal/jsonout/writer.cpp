#include "internal/jsonout/writer.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

#include "internal/text/utf8.h"

namespace corbastrine::jsonout {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes what would be appended to a string and keeps only its length.
struct Counter {
  std::size_t size = 0;
  Counter& operator+=(char) {
    ++size;
    return *this;
  }
  Counter& operator+=(std::string_view s) {
    size += s.size();
    return *this;
  }
  void append(std::string_view s) { size += s.size(); }
};

template <class Out>
void AppendUnicodeEscape(Out& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0xF];
}

// Escapes one ASCII byte; returns false when it goes out as it is.
template <class Out>
bool AppendASCIIEscape(Out& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    // Kept out of the text so that it can sit inside an HTML page or script.
    case '<':
    case '>':
    case '&':
      AppendUnicodeEscape(out, b);
      return true;
    default:
      if (b < 0x20) {
        AppendUnicodeEscape(out, b);
        return true;
      }
      return false;
  }
}

template <class Out>
void Quote(Out& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      if (!AppendASCIIEscape(out, b)) out += static_cast<char>(b);
      s.remove_prefix(1);
      continue;
    }
    const text::Rune r = text::DecodeFirst(s);
    if (!r.valid() || r.value == U'\u2028' || r.value == U'\u2029') {
      // Line and paragraph separators end a line inside JavaScript strings.
      AppendUnicodeEscape(out, r.value);
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  out += '"';
}

// "1e-07" -> "1e-7": the exponent without leading zeros, its sign kept.
void TrimExponentZeros(std::string& s) {
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return;
  std::size_t digits = e + 1;
  if (digits < s.size() && (s[digits] == '+' || s[digits] == '-')) ++digits;
  std::size_t first_nonzero = digits;
  while (first_nonzero + 1 < s.size() && s[first_nonzero] == '0') ++first_nonzero;
  s.erase(digits, first_nonzero - digits);
}

// "-1.2345e+02" -> "-123.45": the same digits with the point moved.
std::string ScientificToFixed(std::string_view sci) {
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  int exponent = 0;
  const std::size_t exp_start = e + (sci[e + 1] == '+' ? 2 : 1);
  std::from_chars(sci.data() + exp_start, sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }

  const long int_digits = exponent + 1L;  // digits before the point
  const long n = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  if (int_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-int_digits), '0');
    out += digits;
  } else if (int_digits >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(int_digits - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(int_digits));
    out += '.';
    out.append(digits, static_cast<std::size_t>(int_digits));
  }
  return out;
}

}  // namespace

Writer::Writer(std::string& out) : out_(&out) {}

Writer Writer::Counting() { return Writer(); }

void Writer::Put(std::string_view s) {
  size_ += s.size();
  if (out_ != nullptr) out_->append(s);
}

void Writer::Quoted(std::string_view s) {
  if (out_ == nullptr) {
    size_ += QuotedSize(s);
    return;
  }
  const std::size_t before = out_->size();
  AppendQuoted(*out_, s);
  size_ += out_->size() - before;
}

void Writer::BeginObject() {
  BeforeValue();
  Put("{");
  empty_.push_back(true);
}

void Writer::EndObject() {
  const bool was_empty = empty_.back();
  empty_.pop_back();
  if (!was_empty) NewLine();
  Put("}");
}

void Writer::Key(std::string_view name) {
  if (!empty_.back()) Put(",");
  empty_.back() = false;
  NewLine();
  Quoted(name);
  Put(": ");
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  Quoted(s);
}

void Writer::Bool(bool b) {
  BeforeValue();
  Put(b ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  Put("null");
}

void Writer::Int(std::int64_t n) {
  BeforeValue();
  std::array<char, 24> buf;
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  Put(std::string_view(buf.data(), end));
}

base::Status Writer::Double(double d) {
  base::Result<std::string> text = FormatDouble(d);
  if (!text) return std::unexpected(text.error());
  BeforeValue();
  Put(*text);
  return base::Ok();
}

// A value either follows its key on the same line or stands at the top level,
// so nothing needs writing before it.
void Writer::BeforeValue() {
  assert(empty_.empty() || after_key_);  // a member's value needs its Key first
  after_key_ = false;
}

void Writer::NewLine() {
  const std::size_t spaces = 2 * empty_.size();
  size_ += 1 + spaces;
  if (out_ == nullptr) return;
  *out_ += '\n';
  out_->append(spaces, ' ');
}

void AppendQuoted(std::string& out, std::string_view s) { Quote(out, s); }

std::size_t QuotedSize(std::string_view s) {
  Counter counter;
  Quote(counter, s);
  return counter.size;
}

base::Result<std::string> FormatDouble(double d) {
  if (!std::isfinite(d)) return base::Fail("json: unsupported value: " + std::to_string(d));
  // Scientific notation from to_chars gives the shortest digits that read
  // back as `d`. Its fixed notation may instead spell out the exact binary
  // value of a large number at the same length, so fixed text is laid out
  // from the scientific digits.
  std::array<char, 32> buf;
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  if (ec != std::errc()) return base::Fail("json: cannot format number");
  std::string text(buf.data(), end);

  const double magnitude = std::fabs(d);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    TrimExponentZeros(text);
    return text;
  }
  return ScientificToFixed(text);
}

}  // namespace corbastrine::jsonout
