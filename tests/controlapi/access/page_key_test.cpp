/*
 * Checks how ChromiumVersion reads a brand list and how MayHoldPageKey judges a request by its
 * header fields. The request cases start from one set of fields that is accepted and replace, add
 * or drop a single field, so a refusal can be put down to that field.
 */
#include "internal/controlapi/access/page_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corbastrine::controlapi {
namespace {

TEST(PageKeyTest, TheChromiumVersionIsReadFromTheBrandList) {
  // Only the leading whole number counts, so 135.0.1 gives 135, while the seven digits of 1234567
  // give nothing. A syntax error anywhere voids the whole list: the trailing comma loses a version
  // that was already complete before it.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {R"("Not:A-Brand";v="8", "Chromium";v="156")", 156},
      {R"("Chromium";v="131", "Google Chrome";v="131", "Not_A Brand";v="24")", 131},
      // A brand that pretends to be GREASE may hold any of ; = , \ ".
      {R"("Not;A=Brand,\"Chromium\"";v="99", "Chromium";v="140")", 140},
      {R"("Chromium";x=1;v="135.0.1")", 135},
      {R"("Not)A;Brand";v="99")", std::nullopt},
      {R"("Chromium";v="abc")", std::nullopt},
      {R"("Chromium")", std::nullopt},
      {R"("Chromium";v="1234567")", std::nullopt},
      {R"(Chromium;v="156")", std::nullopt},
      {R"("Chromium";v="156" "x")", std::nullopt},
      {R"("Chromium";v="156",)", std::nullopt},
      {R"("Chromi)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [brands, version] : cases) {
    SCOPED_TRACE(brands);
    EXPECT_EQ(ChromiumVersion(brands), version);
  }
}

// Only a top-level navigation the user made, straight from the agent, in a
// browser that keeps the page apart from the origin's other windows.
TEST(PageKeyTest, OnlyAFreshNavigationInAnIsolatingBrowserMayHoldTheKey) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields fresh = {{"Sec-Fetch-Site", "none"},
                        {"Sec-Fetch-Mode", "navigate"},
                        {"Sec-Fetch-Dest", "document"},
                        {"sec-ch-ua", R"("Chromium";v="156", "Not:A-Brand";v="8")"}};
  // Works on a copy, so cases don't affect each other. Names are compared exactly: spell them as
  // in fresh, or the field is appended beside the original instead of replacing it.
  const auto with = [&fresh](std::string name, std::string value) {
    Fields fields = fresh;
    for (auto& field : fields) {
      if (field.first == name) field.second = value;
    }
    if (std::ranges::none_of(fields, [&](const auto& f) { return f.first == name; })) {
      fields.emplace_back(std::move(name), std::move(value));
    }
    return fields;
  };
  // Drops the field entirely, which is not the same request as one that sends it empty.
  const auto without = [&fresh](const std::string& name) {
    Fields fields;
    for (const auto& field : fresh) {
      if (field.first != name) fields.push_back(field);
    }
    return fields;
  };
  // For the browser version, 156 is accepted and 130 refused; the cases don't pin down where
  // between them the limit lies.
  const struct {
    std::string name;
    Fields fields;
    bool may;
  } cases[] = {
      {"typed, a bookmark or a reload", fresh, true},
      {"a page's own navigation (location, a link, window.open)",
       with("Sec-Fetch-Site", "same-origin"), false},
      {"from another site", with("Sec-Fetch-Site", "cross-site"), false},
      {"a service worker's fetch of the navigation", with("Sec-Fetch-Dest", "empty"), false},
      {"a frame", with("Sec-Fetch-Dest", "iframe"), false},
      {"a script's fetch", with("Sec-Fetch-Mode", "cors"), false},
      {"a navigation preload, read by a service worker",
       with("Service-Worker-Navigation-Preload", "true"), false},
      {"a browser before noopener-allow-popups", with("sec-ch-ua", R"("Chromium";v="130")"), false},
      {"a browser that names no Chromium (or no Fetch Metadata)", without("sec-ch-ua"), false},
      {"no Fetch Metadata", without("Sec-Fetch-Site"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayHoldPageKey(
                  {.method = "GET", .path = "/ui", .query = "", .body = "", .fields = c.fields}),
              c.may);
  }
  // Both values are the accepted one, so it is the repetition itself that must be refused.
  Fields twice = fresh;
  twice.emplace_back("Sec-Fetch-Site", "none");
  EXPECT_FALSE(
      MayHoldPageKey({.method = "GET", .path = "/ui", .query = "", .body = "", .fields = twice}));
}

}  // namespace
}  // namespace corbastrine::controlapi
