// The object and the array form of a record: keys, repeated keys, unknown keys, presences and the
// invalid-length error.

#include <string>

#include <gtest/gtest.h>

#include "tests/json/test_records.h"

namespace lanternwick::json::testing {
namespace {

struct Case {
  std::string input;
  std::string expected;  // "ok" or the exact error text
};

TEST(JsonRecordForms, ArrayFormReadsLikeObjectForm) {
  // One value serves for all three spellings: key order is free in the object form, while the
  // array form goes by position alone.
  const UserInfo user{"1", "e@x", "admin"};
  EXPECT_EQ(parse_record<UserInfo>(R"({"id":"1","email":"e@x","role":"admin"})"), user);
  EXPECT_EQ(parse_record<UserInfo>(R"({"role":"admin","id":"1","email":"e@x"})"), user);
  EXPECT_EQ(parse_record<UserInfo>(R"(["1","e@x","admin"])"), user);

  const Session session{true, "p", user};
  EXPECT_EQ(
      parse_record<Session>(
          R"({"requires2FA":true,"pendingToken":"p","user":{"id":"1","email":"e@x","role":"admin"}})"),
      session);
  // The form is chosen anew at each level, so an array may hold an array-form user, and an object
  // may hold one as well.
  EXPECT_EQ(parse_record<Session>(R"([true,"p",["1","e@x","admin"]])"), session);
  EXPECT_EQ(parse_record<Session>(
                R"({"user":["1","e@x","admin"],"requires2FA":true,"pendingToken":"p"})"),
            session);
}

TEST(JsonRecordForms, TextsAreKeptAsSent) {
  auto user = parse_record<UserInfo>(
      R"({"id":" 1 ","email":"","role":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->id, " 1 ");
  EXPECT_EQ(user->email, "");
  EXPECT_EQ(user->role, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  auto with_nul = parse_record<UserInfo>(R"(["\u0000","",""])");
  ASSERT_TRUE(with_nul);
  // The length is given because a string built from a bare literal would end at the NUL and
  // compare as empty.
  EXPECT_EQ(with_nul->id, std::string(1, '\0'));
}

TEST(JsonRecordForms, KeysMatchExactlyAndUnknownKeysAreSkipped) {
  // A key that differs only in case is an unknown key. It is skipped, and the field keeps its
  // default without any error.
  auto lower = parse_record<Session>(R"({"requires2fa":true})");
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, Session{});

  const Case cases[] = {
      {R"({"ID":"1","email":"e","role":"r"})", "missing field `id` at line 1 column 33"},
      {R"({"id ":"1","email":"e","role":"r"})", "missing field `id` at line 1 column 34"},
      {R"({"\u0069d":"1","email":"e","role":"r"})", "ok"},
      {R"({"x":1,"x":2,"id":"1","email":"e","role":"r"})", "ok"},
      {R"({"x":{"id":5},"id":"1","email":"e","role":"r","y":[null,{"a":[1e400]}]})", "ok"},
      {R"({"x":"\ud800","id":"1","email":"e","role":"r"})", "ok"},
      {"{\"x\":\"\xFF\",\"id\":\"1\",\"email\":\"e\",\"role\":\"r\"}", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<UserInfo>(c.input), c.expected) << c.input;
}

TEST(JsonRecordForms, RepeatedKnownKeyIsRefusedBeforeItsValue) {
  // The error stands at the last byte before the colon. In the first case the second key takes
  // columns 11 to 14, which gives 14; in the last, the space after the key has been read as well,
  // which gives 15. Since neither the colon nor the value is reached, a missing or malformed value
  // cannot change the message.
  const Case user_cases[] = {
      {R"({"id":"1","id":"1","email":"e","role":"r"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"1","email":"e","role":"r","role":"r"})",
       "duplicate field `role` at line 1 column 39"},
      // The second value is never read.
      {R"({"id":"1","id":})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"1","id" : nonsense)", "duplicate field `id` at line 1 column 15"},
  };
  for (const auto& c : user_cases) EXPECT_EQ(error_of<UserInfo>(c.input), c.expected) << c.input;

  // A null counts as having given the field. Repeats are tracked by key, not by whether a value is
  // held.
  EXPECT_EQ(error_of<Session>(R"({"pendingToken":null,"pendingToken":"t"})"),
            "duplicate field `pendingToken` at line 1 column 35");
  EXPECT_EQ(error_of<Session>(R"({"user":null,"user":null})"),
            "duplicate field `user` at line 1 column 19");
}

TEST(JsonRecordForms, PresencesInTheObjectForm) {
  // a and d are required; b and c may be absent or null. Missing fields are looked for at the
  // closing brace in declared order, so {} names a although d is missing too. A null for a
  // required field is a type error, not a missing field.
  const Case mixed[] = {
      {R"({"a":"1","d":"4"})", "ok"},
      {R"({"a":"1","b":null,"c":null,"d":"4"})", "ok"},
      {R"({"a":"1"})", "missing field `d` at line 1 column 9"},
      {R"({"d":"4"})", "missing field `a` at line 1 column 9"},
      {R"({})", "missing field `a` at line 1 column 2"},
      {R"({"a":null,"d":"4"})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"a":"1","b":5,"d":"4"})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
  };
  for (const auto& c : mixed) EXPECT_EQ(error_of<Mixed>(c.input), c.expected) << c.input;

  auto mixed_none = parse_record<Mixed>(R"({"a":"1","b":null,"d":"4"})");
  ASSERT_TRUE(mixed_none);
  EXPECT_EQ(*mixed_none, (Mixed{"1", std::nullopt, std::nullopt, "4"}));

  // Only room is required. The other three fall back to an empty list, no value and false.
  auto page = parse_record<Page>(R"({"room":"r"})");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (Page{"r", {}, std::nullopt, false}));

  // Being allowed to be absent does not mean null is allowed: folders and hasMore have a default
  // yet refuse null, while nextCursor accepts both.
  const Case pages[] = {
      {R"({"room":"r","folders":[],"nextCursor":null,"hasMore":false})", "ok"},
      {R"({"room":"r","folders":null})",
       "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"room":"r","hasMore":null})",
       "invalid type: null, expected a boolean at line 1 column 26"},
  };
  for (const auto& c : pages) EXPECT_EQ(error_of<Page>(c.input), c.expected) << c.input;

  auto empty_session = parse_record<Session>("{}");
  ASSERT_TRUE(empty_session);
  EXPECT_EQ(*empty_session, Session{});
  // An empty object is still a user and must have its required fields, whereas null means there is
  // no user.
  EXPECT_EQ(error_of<Session>(R"({"user":{}})"), "missing field `id` at line 1 column 10");
  EXPECT_EQ(error_of<Session>(R"({"user":null})"), "ok");
}

TEST(JsonRecordForms, PresencesInTheArrayForm) {
  auto full = parse_record<Mixed>(R"(["1","2","3","4"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Mixed{"1", "2", "3", "4"}));

  // b and c differ here, though both take null. The array may not end before b, so ["1"] fails
  // with length 1. It may end before c, so ["1",null] passes over c and fails at d, the position
  // with index 3. The length in the message is therefore the index of the first position that
  // could not be filled, not the number of elements sent, which was two.
  const Case mixed[] = {
      {R"(["1",null,null,"4"])", "ok"},
      {R"([])", "invalid length 0, expected struct Mixed with 4 elements at line 1 column 2"},
      {R"(["1"])", "invalid length 1, expected struct Mixed with 4 elements at line 1 column 5"},
      // An optional trailing position may end the array, but a required one follows it.
      {R"(["1",null])",
       "invalid length 3, expected struct Mixed with 4 elements at line 1 column 10"},
      {R"(["1",null,null,"4",null])", "trailing characters at line 1 column 20"},
      {R"(["1",null,null,null])", "invalid type: null, expected a string at line 1 column 19"},
  };
  for (const auto& c : mixed) EXPECT_EQ(error_of<Mixed>(c.input), c.expected) << c.input;

  // Every position after the first has a default, so the array may stop after any of them.
  auto page = parse_record<Page>(R"(["r"])");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (Page{"r", {}, std::nullopt, false}));
  auto page_full = parse_record<Page>(R"(["r",["f","f"],"c",true])");
  ASSERT_TRUE(page_full);
  EXPECT_EQ(*page_full, (Page{"r", {"f", "f"}, "c", true}));

  // Leaving a position off the end and writing null in it are different things: ["r"] is accepted,
  // but a null for folders or hasMore is refused as in the object form.
  const Case pages[] = {
      {R"(["r",[]])", "ok"},
      {R"(["r",[],null])", "ok"},
      {R"([])",
       "invalid length 0, expected struct RoomManifestResponse with 4 elements at line 1 column 2"},
      {R"(["r",null])", "invalid type: null, expected a sequence at line 1 column 9"},
      {R"(["r",[],null,null])", "invalid type: null, expected a boolean at line 1 column 17"},
  };
  for (const auto& c : pages) EXPECT_EQ(error_of<Page>(c.input), c.expected) << c.input;

  // The user position may be null but may not be left off, although the object form accepts its
  // absence. The record name in the message is the one given for error texts, which need not match
  // the C++ type.
  EXPECT_EQ(error_of<Session>(R"([null,null])"),
            "invalid length 2, expected struct AccountSessionResponse with 3 elements at line 1 "
            "column 11");
  EXPECT_EQ(error_of<Single>(R"([])"),
            "invalid length 0, expected struct PersistedBackendSettings with 1 element at line 1 "
            "column 2");
}

TEST(JsonRecordForms, NestedRecordsAndTheirErrors) {
  // A nested error names the inner record and stops the reading there, so the stray parenthesis in
  // the third case is never reported. In the last case the user object covers columns 12 to 44,
  // and the surplus element follows the comma at 46.
  const Case cases[] = {
      {R"({"user":["1","e"]})",
       "invalid length 2, expected struct UserInfo with 3 elements at line 1 column 17"},
      {R"({"user":"1"})",
       "invalid type: string \"1\", expected struct UserInfo at line 1 column 11"},
      {R"({"user":[]} )",
       "invalid length 0, expected struct UserInfo with 3 elements at line 1 column 10"},
      {R"([null,null,{"id":"1","email":"e","role":"r"},1])",
       "trailing characters at line 1 column 46"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Session>(c.input), c.expected) << c.input;
}

TEST(JsonRecordForms, FlagsTakeOnlyBooleans) {
  // Nothing is converted: neither the texts "true" and "false" nor the numbers 1 and 0 pass for a
  // boolean. Only the second flag also takes null.
  const Case cases[] = {
      {R"({"ok":true,"maybe":false})", "ok"},
      {R"({"ok":false,"maybe":null})", "ok"},
      {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 12"},
      {R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {R"({"ok":0})", "invalid type: integer `0`, expected a boolean at line 1 column 7"},
      {R"({"ok":true,"maybe":"false"})",
       "invalid type: string \"false\", expected a boolean at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Flags>(c.input), c.expected) << c.input;
}

// A record that holds a secret names a refused string by its kind only, inside its nested records
// too; the content shows again once reading has left it.
TEST(JsonRecordForms, RecordsHoldingASecretNeverQuoteARefusedString) {
  // Only strings are hidden; a refused boolean is still shown by value. The flags record quotes
  // strings when read by itself, as the test before this one shows, but not while it is read
  // inside a secret.
  const Case secret[] = {
      {R"("tok-1")", "invalid type: a string, expected struct Secret at line 1 column 7"},
      {R"([true])", "invalid type: boolean `true`, expected a string at line 1 column 5"},
      {R"(["t",["tok-2"]])", "invalid type: a string, expected a boolean at line 1 column 13"},
      {R"({"token":"t","flags":{"ok":true,"maybe":"tok-3"}})",
       "invalid type: a string, expected a boolean at line 1 column 47"},
  };
  for (const auto& c : secret) EXPECT_EQ(error_of<Secret>(c.input), c.expected) << c.input;

  // "tok-4" is hidden because it was refused as a Secret. "yes" comes after the list of secrets
  // has ended, and "none" is refused as a list before any Secret is begun, so both are quoted.
  const Case holder[] = {
      {R"({"secrets":["tok-4"],"ok":true})",
       "invalid type: a string, expected struct Secret at line 1 column 19"},
      {R"({"secrets":[["t"]],"ok":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 29"},
      {R"({"secrets":"none","ok":true})",
       "invalid type: string \"none\", expected a sequence at line 1 column 17"},
  };
  for (const auto& c : holder) EXPECT_EQ(error_of<SecretHolder>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace lanternwick::json::testing
