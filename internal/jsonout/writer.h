// The one JSON writer of the program: the configuration file and every JSON
// reply of the control API are written through it, byte for byte alike.
//
// Output is pretty-printed: one member per line, two spaces per nesting
// level, ": " after each name, an empty object as "{}". Strings are escaped
// so that the text is safe to embed in HTML: < > & become \u003c \u003e
// \u0026, U+2028 and U+2029 become \u2028 \u2029, and bytes that are not
// valid UTF-8 become \ufffd. Numbers are written in the shortest decimal
// form that reads back as the same double, without an exponent for
// magnitudes from 1e-6 up to 1e21.
//
// Example:
//   std::string out;
//   jsonout::Writer w(out);
//   w.BeginObject();
//   w.Key("ok");
//   w.Bool(true);
//   w.EndObject();   // out == "{\n  \"ok\": true\n}"
//
// A large text is best written twice: first by a Counting() writer, which
// says how long it will be, then into a string reserved to that length. A
// string left to grow as it is written is copied whole at each doubling of
// its buffer, and so holds about twice the text for a moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace corbastrine::jsonout {

class Writer {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::string& out);
  // A writer that writes nothing and only counts what it would write.
  static Writer Counting();

  // The bytes written (or counted) so far.
  std::size_t Size() const { return size_; }

  void BeginObject();
  void EndObject();
  // Names the next member; must be followed by exactly one value.
  void Key(std::string_view name);

  void String(std::string_view s);
  void Bool(bool b);
  void Null();
  void Int(std::int64_t n);
  // Fails for NaN and infinities, which JSON cannot express; nothing is
  // written then.
  [[nodiscard]] base::Status Double(double d);

 private:
  Writer() = default;

  void BeforeValue();
  void NewLine();
  void Put(std::string_view s);
  void Quoted(std::string_view s);

  std::string* out_ = nullptr;  // none while counting
  std::size_t size_ = 0;
  // One entry per open object: whether it has no member yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

// `s` as a quoted, escaped JSON string (see above).
void AppendQuoted(std::string& out, std::string_view s);
// The bytes AppendQuoted appends for `s`.
std::size_t QuotedSize(std::string_view s);

// The shortest round-trip decimal text of `d` (see above); NaN and
// infinities fail.
[[nodiscard]] base::Result<std::string> FormatDouble(double d);

}  // namespace corbastrine::jsonout
