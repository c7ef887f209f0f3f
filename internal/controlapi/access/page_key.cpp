/*
 * Decides which page requests may be given the page key and checks that a request carries it.
 * MayHoldPageKey tests the Fetch Metadata fields, then passes the single brand list to
 * ChromiumVersion, a small parser whose helpers share one cursor, `at`: each moves it past what it
 * read, so they must run in the order of the text. Input the parser cannot read yields no version,
 * and no version means no key.
 */
#include "internal/controlapi/access/page_key.h"

#include <cstddef>
#include <iterator>
#include <utility>

#include "internal/controlapi/access/control_key.h"
#include "internal/text/ascii.h"

namespace corbastrine::controlapi {
namespace {

constexpr std::string_view kSite = "Sec-Fetch-Site";
constexpr std::string_view kMode = "Sec-Fetch-Mode";
constexpr std::string_view kDest = "Sec-Fetch-Dest";
constexpr std::string_view kPreload = "Service-Worker-Navigation-Preload";
constexpr std::string_view kBrands = "Sec-CH-UA";
// More digits than any version has: a longer number is not one.
constexpr std::size_t kVersionDigits = 6;

// Whether the request carries `name` once, with exactly `value`.
bool OnlyValue(const httpserver::Request& request, std::string_view name, std::string_view value) {
  const std::vector<std::string_view> values = request.Fields(name);
  return values.size() == 1 && values.front() == value;
}

// Reads one structured-field string ("..." with \" and \\ escapes) at `at`
// in `s`, moving `at` past it; none when there is no well-formed one.
std::optional<std::string> ReadString(std::string_view s, std::size_t& at) {
  if (at >= s.size() || s[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < s.size(); ++at) {
    char c = s[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c == '\\') {
      // The end is tested before the byte after the backslash is read, so a value that ends in a
      // backslash fails instead of reading past the view.
      if (++at == s.size() || (s[at] != '"' && s[at] != '\\')) return std::nullopt;
      c = s[at];
    } else if (c < 0x20 || c > 0x7e) {
      return std::nullopt;
    }
    out += c;
  }
  return std::nullopt;
}

void SkipSpaces(std::string_view s, std::size_t& at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
}

// A parameter's bare value (a token or a number): up to the next
// separator.
void SkipBareValue(std::string_view s, std::size_t& at) {
  while (at < s.size() && s[at] != ';' && s[at] != ',' && s[at] != ' ' && s[at] != '\t') ++at;
}

std::optional<int> LeadingNumber(std::string_view version) {
  std::size_t digits = 0;
  while (digits < version.size() && text::IsDigitASCII(version[digits])) ++digits;
  // Six digits reach 999999 at most, so the sum below fits an int; "131.0.1" stops at the dot and
  // gives 131.
  if (digits == 0 || digits > kVersionDigits) return std::nullopt;
  int number = 0;
  for (std::size_t i = 0; i < digits; ++i) number = number * 10 + (version[i] - '0');
  return number;
}

}  // namespace

// Keep this list in step with the fields MayHoldPageKey reads.
std::vector<std::string> PageKeyFields() {
  return {std::string(kSite), std::string(kMode), std::string(kDest), std::string(kPreload),
          std::string(kBrands)};
}

bool MayHoldPageKey(const httpserver::Request& request) {
  if (!OnlyValue(request, kSite, "none") || !OnlyValue(request, kMode, "navigate") ||
      !OnlyValue(request, kDest, "document") || !request.Fields(kPreload).empty()) {
    return false;
  }
  const std::vector<std::string_view> brands = request.Fields(kBrands);
  if (brands.size() != 1) return false;
  const std::optional<int> chromium = ChromiumVersion(brands.front());
  return chromium && *chromium >= kFirstIsolatingChromium;
}

std::optional<int> ChromiumVersion(std::string_view s) {
  std::optional<int> found;
  std::size_t at = 0;
  for (;;) {
    SkipSpaces(s, at);
    const std::optional<std::string> brand = ReadString(s, at);
    if (!brand) return std::nullopt;
    std::optional<std::string> version;
    // No space may stand before the semicolon: in '"Chromium" ;v="131"' the loop does not start,
    // and the check for a comma below then gives none.
    while (at < s.size() && s[at] == ';') {
      ++at;
      SkipSpaces(s, at);
      const std::size_t key_start = at;
      while (at < s.size() && (text::IsAlphaASCII(s[at]) || text::IsDigitASCII(s[at]) ||
                               s[at] == '_' || s[at] == '-' || s[at] == '.' || s[at] == '*')) {
        ++at;
      }
      const std::string_view key = s.substr(key_start, at - key_start);
      if (key.empty()) return std::nullopt;
      if (at < s.size() && s[at] == '=') {
        ++at;
        if (at < s.size() && s[at] == '"') {
          std::optional<std::string> value = ReadString(s, at);
          if (!value) return std::nullopt;
          // Only a quoted v counts, and the last one wins; v=131 without quotes is skipped,
          // leaving the brand without a version.
          if (key == "v") version = std::move(value);
        } else {
          SkipBareValue(s, at);
        }
      }
    }
    if (*brand == "Chromium" && version) found = LeadingNumber(*version);
    SkipSpaces(s, at);
    // The list may end only after a whole brand: a trailing comma goes round again, finds no
    // string and gives none, even if Chromium was already found.
    if (at == s.size()) return found;
    if (s[at] != ',') return std::nullopt;
    ++at;
  }
}

bool CarriesPageKey(const httpserver::RequestHead& head, std::string_view key) {
  const auto [first, last] = head.equal_range(kPageKeyField);
  // Two such fields are refused even if one holds the key, and the range is checked before the
  // iterator is read.
  return first != last && std::next(first) == last && SameKey(first->value(), key);
}

}  // namespace corbastrine::controlapi
