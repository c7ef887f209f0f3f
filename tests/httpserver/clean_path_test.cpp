/*
 * Table tests for the functions that take a request target apart and put a path in order, each
 * called alone on plain strings. SplitTarget cuts the target into path, query and authority,
 * DecodePath undoes percent escapes, CleanPath resolves repeated slashes and dot segments, and
 * EscapePath encodes a path again. The first two report bad input as nullopt; the other two return
 * a string.
 */
#include "internal/httpserver/clean_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corbastrine::httpserver {
namespace {

TEST(SplitTargetTest, OriginAndAbsoluteForms) {
  struct Case {
    std::string target;
    std::string path;
    std::string query;
    std::string authority;
  };
  // The first '?' ends the path, so "/a?b?c" gives "/a" and "b?c", and a URL after it is plain
  // query text. An absolute target without a path gets "/", and its authority keeps port and user
  // part.
  const Case cases[] = {
      {"/status", "/status", "", ""},
      {"/status?a=1&b", "/status", "a=1&b", ""},
      {"/status?", "/status", "", ""},
      {"/a?b?c", "/a", "b?c", ""},
      {"//status?x", "//status", "x", ""},
      {"/x?http://evil.example/", "/x", "http://evil.example/", ""},
      {"http://127.0.0.1:18181/status?x=1", "/status", "x=1", "127.0.0.1:18181"},
      {"HTTPS://localhost/a/b", "/a/b", "", "localhost"},
      {"http://127.0.0.1", "/", "", "127.0.0.1"},
      {"http://127.0.0.1?x", "/", "x", "127.0.0.1"},
      {"http://user@evil.example/status", "/status", "", "user@evil.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<Target> split = SplitTarget(c.target);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->path, c.path);
    EXPECT_EQ(split->query, c.query);
    EXPECT_EQ(split->authority, c.authority);
  }
}

TEST(SplitTargetTest, OtherFormsAreRefused) {
  for (const char* target : {"", "*", "status", "127.0.0.1:18181", "ftp://host/x", "http://",
                             "http:///status", "://host/x"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(SplitTarget(target).has_value());
  }
}

TEST(DecodePathTest, EscapesAreUndoneAndBrokenOnesRefused) {
  // An escaped slash becomes a real one, hex digits count in either case, and '+' is not turned
  // into a space.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/plain", "/plain"},    {"/st%61tus", "/status"},
      {"/a%2Fb%2f", "/a/b/"},  {"/%e2%82%AC+", "/\xe2\x82\xac+"},
      {"/100%", std::nullopt}, {"/x%4", std::nullopt},
      {"/x%zz", std::nullopt}, {"/x%4g", std::nullopt},
  };
  for (const auto& [path, decoded] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DecodePath(path), decoded);
  }
}

TEST(CleanPathTest, Table) {
  // A final slash survives, as in /a/b/../ to /a/, but a final dot segment leaves none: /a/b/..
  // gives /a. Going above the root stays at the root, and "..." or "..b" are ordinary names.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"status", "/status"},
      {"/status", "/status"},
      {"/status/", "/status/"},
      {"//status", "/status"},
      {"/a//b///c", "/a/b/c"},
      {"/./status", "/status"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/../../..", "/"},
      {"/../status", "/status"},
      {"/..", "/"},
      {"//", "/"},
      {"/a/.../b", "/a/.../b"},
      {"/.a/..b", "/.a/..b"},
  };
  for (const auto& [path, clean] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CleanPath(path), clean);
  }
}

TEST(EscapePathTest, OnlyWhatMayNotStandInAPathIsEncoded) {
  EXPECT_EQ(EscapePath("/a-z_A.Z~0:9@!$&'()*+,;=/"), "/a-z_A.Z~0:9@!$&'()*+,;=/");
  // '%' itself becomes %25, so that decoding the result gives back the same path.
  EXPECT_EQ(EscapePath("/a b?c#d%e\"<>\\"), "/a%20b%3Fc%23d%25e%22%3C%3E%5C");
  EXPECT_EQ(EscapePath("/\xe2\x82\xac\x01"), "/%E2%82%AC%01");
}

}  // namespace
}  // namespace corbastrine::httpserver
