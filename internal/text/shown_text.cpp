#include "internal/text/shown_text.h"

#include <cstdio>

#include "internal/text/utf8.h"

namespace corbastrine::text {

namespace {

bool Acts(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\x%02x", byte);
  out += buf;
}

std::string Shown(std::string_view s, bool keep_newline_and_tab) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Rune r = DecodeFirst(s);
    const std::string_view bytes = s.substr(0, r.size);
    s.remove_prefix(r.size);
    if (!r.valid()) {
      AppendByteEscape(out, static_cast<unsigned char>(bytes[0]));
    } else if (!Acts(r.value) || (keep_newline_and_tab && (r.value == '\n' || r.value == '\t'))) {
      out += bytes;
    } else if (r.value < 0x80) {
      AppendByteEscape(out, static_cast<unsigned char>(r.value));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r.value));
      out += buf;
    }
  }
  return out;
}

}  // namespace

std::string ShownLine(std::string_view s) { return Shown(s, false); }

std::string ShownLines(std::string_view s) { return Shown(s, true); }

}  // namespace corbastrine::text
