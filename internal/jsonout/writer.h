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
#pragma once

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
  void BeforeValue();
  void NewLine();

  std::string& out_;
  // One entry per open object: whether it has no member yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

// `s` as a quoted, escaped JSON string (see above).
void AppendQuoted(std::string& out, std::string_view s);

// The shortest round-trip decimal text of `d` (see above); NaN and
// infinities fail.
[[nodiscard]] base::Result<std::string> FormatDouble(double d);

}  // namespace corbastrine::jsonout
