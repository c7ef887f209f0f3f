#include "internal/enrolment/carrier.h"

#include <boost/json.hpp>

#include "internal/config/json_read.h"
#include "internal/jsonout/writer.h"

namespace corbastrine::enrolment {
namespace {

constexpr std::string_view kOwnerSid = "owner_sid";

}  // namespace

std::string EncodeCarrier(const Carrier& c) {
  std::string out;
  jsonout::Writer w(out);
  w.BeginObject();
  for (const PropertyField& f : kPropertyFields) {
    const std::string& value = c.properties.*f.member;
    if (value.empty()) continue;
    w.Key(f.name);
    w.String(value);
  }
  w.Key(kOwnerSid);
  w.String(c.owner_sid);
  w.EndObject();
  return out;
}

base::Result<Carrier> DecodeCarrier(std::string_view text) {
  try {
    const base::Result<boost::json::value> doc = config::ReadJSON(text);
    if (!doc || !doc->is_object()) return base::Fail("the enrolment data is not a JSON object");
    Carrier c;
    for (const auto& entry : doc->get_object()) {
      if (!entry.value().is_string()) {
        return base::Fail("the enrolment data's member " + std::string(entry.key()) +
                          " is not a string");
      }
      const boost::json::string& s = entry.value().get_string();
      std::string value(s.data(), s.size());
      if (entry.key() == kOwnerSid) {
        c.owner_sid = std::move(value);
        continue;
      }
      for (const PropertyField& f : kPropertyFields) {
        if (entry.key() == f.name) c.properties.*f.member = value;
      }
    }
    return c;
  } catch (const std::exception& e) {
    return base::Fail(std::string("the enrolment data: ") + e.what());
  }
}

}  // namespace corbastrine::enrolment
