#include "internal/config/config_json.h"

#include <boost/json.hpp>
#include <exception>
#include <functional>
#include <initializer_list>

#include "internal/config/json_read.h"
#include "internal/jsonout/writer.h"
#include "internal/text/ascii.h"

namespace corbastrine::config {
namespace {

namespace json = boost::json;

std::string_view KindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::object:
      return "an object";
    case json::kind::array:
      return "an array";
    case json::kind::string:
      return "a string";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::null:
      return "null";
    default:
      return "a number";
  }
}

base::Status WrongType(std::string_view path, std::string_view expected, const json::value& got) {
  return base::Fail(std::string(path) + ": expected " + std::string(expected) + ", not " +
                    std::string(KindName(got)));
}

// One settable member of an object: its name in the file and what to do with
// a non-null value found under it, given the member's dotted path.
struct Member {
  std::string_view name;
  std::function<base::Status(const json::value&, const std::string& path)> set;
};

// Applies each member of `object`, in document order, to the first entry of
// `members` whose name it matches exactly, else case-insensitively. Unknown
// members and null values change nothing.
base::Status ReadMembers(const json::object& object, std::string_view prefix,
                         std::initializer_list<Member> members) {
  for (const auto& entry : object) {
    const std::string_view key = entry.key();
    const Member* match = nullptr;
    for (const Member& m : members) {
      if (m.name == key) {
        match = &m;
        break;
      }
    }
    if (match == nullptr) {
      for (const Member& m : members) {
        if (text::EqualFoldASCII(m.name, key)) {
          match = &m;
          break;
        }
      }
    }
    if (match == nullptr || entry.value().is_null()) continue;
    const std::string path = prefix.empty() ? std::string(match->name)
                                            : std::string(prefix) + "." + std::string(match->name);
    if (base::Status s = match->set(entry.value(), path); !s) return s;
  }
  return base::Ok();
}

Member StringMember(std::string_view name, std::string& field) {
  return {name, [&field](const json::value& v, const std::string& path) -> base::Status {
            if (!v.is_string()) return WrongType(path, "a string", v);
            field.assign(v.get_string().data(), v.get_string().size());
            return base::Ok();
          }};
}

Member BoolMember(std::string_view name, bool& field) {
  return {name, [&field](const json::value& v, const std::string& path) -> base::Status {
            if (!v.is_bool()) return WrongType(path, "true or false", v);
            field = v.get_bool();
            return base::Ok();
          }};
}

Member NumberMember(std::string_view name, double& field) {
  return {name, [&field](const json::value& v, const std::string& path) -> base::Status {
            // The parser keeps integers as integers; every JSON number reads
            // as the nearest double.
            if (v.is_double()) {
              field = v.get_double();
            } else if (v.is_int64()) {
              field = static_cast<double>(v.get_int64());
            } else if (v.is_uint64()) {
              field = static_cast<double>(v.get_uint64());
            } else {
              return WrongType(path, "a number", v);
            }
            return base::Ok();
          }};
}

Member GroupMember(std::string_view name,
                   std::function<base::Status(const json::object&, const std::string&)> read) {
  return {name, [read = std::move(read)](const json::value& v, const std::string& path) {
            if (!v.is_object()) return WrongType(path, "an object", v);
            return read(v.get_object(), path);
          }};
}

base::Status ReadConfig(const json::object& root, Config& cfg) {
  return ReadMembers(
      root, "",
      {
          StringMember("node_id", cfg.NodeID),
          StringMember("token", cfg.Token),
          StringMember("payout_address", cfg.Payout),
          GroupMember("cpu",
                      [&cfg](const json::object& o, const std::string& path) {
                        return ReadMembers(o, path, {NumberMember("cap", cfg.CPU.Cap)});
                      }),
          GroupMember("gpu",
                      [&cfg](const json::object& o, const std::string& path) {
                        return ReadMembers(o, path,
                                           {BoolMember("enabled", cfg.GPU.Enabled),
                                            StringMember("vendor", cfg.GPU.Vendor),
                                            StringMember("model", cfg.GPU.Model)});
                      }),
          GroupMember("api",
                      [&cfg](const json::object& o, const std::string& path) {
                        return ReadMembers(o, path, {StringMember("base_url", cfg.API.BaseURL)});
                      }),
      });
}

}  // namespace

base::Status WriteConfig(jsonout::Writer& w, const Config& cfg) {
  w.BeginObject();
  w.Key("node_id");
  w.String(cfg.NodeID);
  w.Key("token");
  w.String(cfg.Token);
  w.Key("payout_address");
  w.String(cfg.Payout);

  w.Key("cpu");
  w.BeginObject();
  w.Key("cap");
  if (base::Status s = w.Double(cfg.CPU.Cap); !s) return s;
  w.EndObject();

  w.Key("gpu");
  w.BeginObject();
  w.Key("enabled");
  w.Bool(cfg.GPU.Enabled);
  w.Key("vendor");
  w.String(cfg.GPU.Vendor);
  w.Key("model");
  w.String(cfg.GPU.Model);
  w.EndObject();

  w.Key("api");
  w.BeginObject();
  w.Key("base_url");
  w.String(cfg.API.BaseURL);
  w.EndObject();

  w.EndObject();
  return base::Ok();
}

base::Result<std::string> Encode(const Config& cfg) {
  std::string out;
  jsonout::Writer w(out);
  if (base::Status s = WriteConfig(w, cfg); !s) return std::unexpected(s.error());
  return out;
}

base::Result<Config> Decode(std::string_view text) {
  // Some editors begin a UTF-8 file with a byte-order mark; it is no part of
  // the JSON text, and refusing it would cost the node its settings at the
  // next update (which starts from the defaults when the file does not load).
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  try {
    // Bytes that are not UTF-8 are kept as they are; writing the record
    // back turns them into replacement characters.
    const base::Result<json::value> doc = ReadJSON(text);
    if (!doc) return std::unexpected(doc.error());

    Config cfg;
    if (doc->is_null()) return cfg;
    if (!doc->is_object())
      return base::Fail("expected an object, not " + std::string(KindName(*doc)));
    if (base::Status s = ReadConfig(doc->get_object(), cfg); !s) return std::unexpected(s.error());
    return cfg;
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::config
