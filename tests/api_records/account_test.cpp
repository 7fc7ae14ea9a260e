// Sign-in replies: account sessions, link resolution and link sign-in, and the answers built from
// them for the front end.

#include <gtest/gtest.h>

#include "core/api/records/account.h"
#include "tests/api_records/record_test_support.h"

namespace lanternwick::api::testing {
namespace {

// Reads sign-in replies into records, compares them with expected values or exact error texts, and
// checks the JSON answers built from them. A record can arrive as an object with named keys or as
// an array in field order, and both forms must give equal values. Replies come from fixtures or
// inline text; error tables run through message_of, which gives "ok" for input that reads. The
// records that hold access tokens are turned into JSON by account_sign_in_answer and
// zezi_login_answer, and the tests search those answers and the error texts for leaked tokens.
static_assert(!GenericallyWritable<AccountSessionResponse>);
// Both replies hold an access token, so the generic writer must refuse them at compile time;
// making either one writable would let a token out without passing through its answer function.
static_assert(!GenericallyWritable<ZeziLoginResponse>);
static_assert(GenericallyWritable<UserInfo> && GenericallyWritable<ZeziLoginActor> &&
              GenericallyWritable<ZeziResolveResponse>);

// Fields stand in the order id, email, role, which is also the order of the array form used below.
const UserInfo kMira{"usr_7f3a", "mira.okafor@example.com", "EDITOR"};

// The two flags at the end are canUpload and canDownload. They differ here, so a reader that
// swapped them would fail the comparison.
const ZeziLoginActor kGuest{
    "ZEZI", "SUBROOM", "harbour-cut-v3", "room_5521", "rvw_5521", "sub_88", "GUEST", false, true};

TEST(AccountSessionResponse, LoginReplyReadsAlikeInBothForms) {
  // The second value, nullopt, is the pending token, absent once sign-in is complete. The values
  // follow the array order, so moving a field in the record also changes what the array form
  // means.
  const AccountSessionResponse expected{false,
                                        std::nullopt,
                                        "at.eyJzdWIiOiJ1c3JfN2YzYSJ9.sig",
                                        "rt_4c9e1d0b8a7f",
                                        "2026-03-14T09:20:00.000Z",
                                        kMira};
  auto object = json::parse_record<AccountSessionResponse>(fixture("account_login.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected);

  // The user is nested as an array too, so this covers the short form on both levels.
  auto array = json::parse_record<AccountSessionResponse>(
      R"([false,null,"at.eyJzdWIiOiJ1c3JfN2YzYSJ9.sig","rt_4c9e1d0b8a7f",)"
      R"("2026-03-14T09:20:00.000Z",["usr_7f3a","mira.okafor@example.com","EDITOR"]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected);
}

// In the object form a missing key leaves its field unset. The array form has no names to tell
// which value is missing, so six positions are required and null marks the unset ones.
TEST(AccountSessionResponse, EveryFieldIsOptionalButTheArrayNeedsAllSix) {
  auto empty = json::parse_record<AccountSessionResponse>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AccountSessionResponse{});

  // Null counts as a value given: it fills a position in the array, and a second "user" key is a
  // duplicate even though both are null. Numbers and strings are not converted to booleans or the
  // other way round. Messages about a string leave out its content, while integers are quoted.
  const Case cases[] = {
      {R"([null,null,null,null,null,null])", "ok"},
      {R"([null,null,null,null,null])",
       "invalid length 5, expected struct AccountSessionResponse with 6 elements"},
      {R"({"requires2FA":"true"})", "invalid type: a string, expected a boolean"},
      {R"({"requires2FA":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"expiresAt":1773479400})", "invalid type: integer `1773479400`, expected a string"},
      {R"({"expiresAt":null})", "ok"},
      {R"({"accessToken":42})", "invalid type: integer `42`, expected a string"},
      {R"({"user":{}})", "missing field `id`"},
      {R"({"user":null,"user":null})", "duplicate field `user`"},
      {R"({"user":"usr_7f3a"})", "invalid type: a string, expected struct UserInfo"},
      {R"({"user":["usr_7f3a","mira.okafor@example.com"]})",
       "invalid length 2, expected struct UserInfo with 3 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<AccountSessionResponse>(c.input), c.expected) << c.input;
  }

  // Another letter case is another key: skipped, so the flag stays without a value.
  auto lower = json::parse_record<AccountSessionResponse>(R"({"requires2fa":true})");
  ASSERT_TRUE(lower);
  // Unset is not the same as false here: the sign-in answer passes an unset flag on as null.
  EXPECT_FALSE(lower->requires_2fa.has_value());
}

// A token sent where another kind of value belongs: the reading error, which becomes the error's
// display text and from there log lines, names only the kind of what it refused.
TEST(AccountSessionResponse, ATokenInTheWrongPlaceNeverReachesTheErrorText) {
  constexpr std::string_view kToken = "at.eyJzdWIiOiJ1c3JfN2YzYSJ9.sig";
  const std::string token(kToken);
  // The columns follow from the token's 31 characters. In the first row two characters stand
  // before it and the closing quote after it, giving 34; in the second, nine stand before it,
  // giving 41. In both the error points at the end of the refused string.
  const struct {
    std::string input;
    std::string display;
  } cases[] = {
      // Shifted one place left in the array form: the token stands at the flag's position.
      {"[\"" + token + "\",\"rt_4c9e\",null,null,null,null]",
       "network error: invalid type: a string, expected a boolean at line 1 column 34"},
      {R"({"user":")" + token + R"("})",
       "network error: invalid type: a string, expected struct UserInfo at line 1 column 41"},
  };
  for (const auto& c : cases) {
    // read_record turns the reading error into a CoreError with the "network error" prefix and the
    // position, which is the text a caller may log; parse_record, used in most other tests, gives
    // the bare reading error.
    auto reply = json::read_record<AccountSessionResponse>(c.input);
    ASSERT_FALSE(reply) << c.input;
    EXPECT_EQ(reply.error().display(), c.display);
    EXPECT_EQ(reply.error().display().find(kToken), std::string::npos);
  }
  // Inside the link sign-in reply's actor, a record that holds no token of its own.
  auto link = json::read_record<ZeziLoginResponse>(
      R"({"accessToken":"a","actor":["ZEZI","ROOM",null,"room_1",null,null,"GUEST",")" + token +
      R"(",true],"label":"Cut"})");
  // The token stands in the actor's eighth position, where canUpload belongs. The actor type alone
  // would quote it, so the masking has to come from the reply around it.
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().display().find(kToken), std::string::npos) << link.error().display();
  // Compares just the beginning, which leaves the position at the end open.
  EXPECT_TRUE(link.error().display().starts_with(
      "network error: invalid type: a string, expected a boolean"));
  // The same actor read on its own is no secret record: the text stays exact.
  auto actor = json::parse_record<ZeziLoginActor>(
      R"(["ZEZI","ROOM",null,"room_1",null,null,"GUEST","yes",true])");
  ASSERT_FALSE(actor);
  // The same position refused in the same way, but now with the value quoted: masking depends on
  // the record being read from outside, not on the actor's own type.
  EXPECT_EQ(actor.error().message, "invalid type: string \"yes\", expected a boolean");
}

TEST(AccountSessionResponse, SignInAnswerCarriesNoSessionToken) {
  auto login = json::parse_record<AccountSessionResponse>(fixture("account_login.json"));
  ASSERT_TRUE(login);
  const std::string text = json::write_compact(account_sign_in_answer(*login));
  // The expiry time is left out along with the two session tokens, and the keys come out sorted.
  EXPECT_EQ(text, R"({"pendingToken":null,"requires2FA":false,)"
                  R"("user":{"email":"mira.okafor@example.com","id":"usr_7f3a","role":"EDITOR"}})");
  // value() throws if a token is missing, so the fixture must contain both; that keeps these
  // searches from passing on a reply that had nothing to leak.
  EXPECT_EQ(text.find(login->access_token.value()), std::string::npos);
  EXPECT_EQ(text.find(login->refresh_token.value()), std::string::npos);

  auto two_factor = json::parse_record<AccountSessionResponse>(fixture("account_two_factor.json"));
  ASSERT_TRUE(two_factor) << two_factor.error().text();
  EXPECT_FALSE(two_factor->access_token || two_factor->refresh_token);
  // The pending token is handed on, unlike the access and refresh tokens, which this reply does
  // not have yet.
  EXPECT_EQ(json::write_compact(account_sign_in_answer(*two_factor)),
            R"({"pendingToken":"pend_91b2c7e4","requires2FA":true,"user":null})");

  // Unset fields are written as null and not dropped, so the answer has the same three keys for
  // any reply.
  EXPECT_EQ(json::write_compact(account_sign_in_answer(AccountSessionResponse{})),
            R"({"pendingToken":null,"requires2FA":null,"user":null})");
}

TEST(ZeziResolveResponse, LinkReplyReadsAlikeInBothFormsAndIsWrittenWhole) {
  const ZeziResolveResponse expected{"ROOM_SHARE",
                                     "harbour-cut-v3",
                                     "Harbour documentary \xE2\x80\x93 cut 3",
                                     true,
                                     "room_5521",
                                     "rvw_5521",
                                     "r2",
                                     true,
                                     false};
  auto object = json::parse_record<ZeziResolveResponse>(fixture("zezi_resolve.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected);
  auto array = json::parse_record<ZeziResolveResponse>(
      R"(["ROOM_SHARE","harbour-cut-v3","Harbour documentary \u2013 cut 3",true,"room_5521",)"
      R"("rvw_5521","r2",true,false])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected);

  // Keys sorted, the unknown expiresAt not carried over.
  EXPECT_EQ(written(*object),
            "{\"canDownload\":true,\"canUpload\":false,\"kind\":\"ROOM_SHARE\","
            "\"label\":\"Harbour documentary \xE2\x80\x93 cut 3\",\"requiresPassword\":true,"
            "\"reviewRoomId\":\"rvw_5521\",\"roomId\":\"room_5521\",\"slug\":\"harbour-cut-v3\","
            "\"storageBackend\":\"r2\"}");

  // Leaves out the two optional keys, reviewRoomId and storageBackend; the other seven are
  // required.
  auto bare = json::parse_record<ZeziResolveResponse>(
      R"({"kind":"ROOM_SHARE","slug":"s","label":"l","requiresPassword":false,"roomId":"r",)"
      R"("canDownload":true,"canUpload":true})");
  ASSERT_TRUE(bare) << bare.error().text();
  const auto out = json::record_to_json(*bare);
  // at() throws on a missing key, so this tells a key written as null from one left out.
  EXPECT_TRUE(out.at("reviewRoomId").is_null());
  EXPECT_TRUE(out.at("storageBackend").is_null());
}

TEST(ZeziResolveResponse, RequiredFieldsAndArrayLength) {
  // The first short array holds six elements, yet the message says 7: the missing seventh,
  // storageBackend, is optional and passes as left off, and reading stops at the eighth,
  // canDownload, which is required. With eight elements canUpload is the one missing, so the
  // length is 8. Of several missing keys the first in field order is named, as "{}" shows with
  // kind.
  const Case cases[] = {
      {R"({"kind":"k","slug":"s","label":"l","requiresPassword":false,"roomId":"r",)"
       R"("canDownload":true})",
       "missing field `canUpload`"},
      {R"({"kind":"k","slug":"s","label":"l","requiresPassword":false,"roomId":5521,)"
       R"("canDownload":true,"canUpload":true})",
       "invalid type: integer `5521`, expected a string"},
      {"{}", "missing field `kind`"},
      // storageBackend may only be left off with the required flags after it.
      {R"(["k","s","l",false,"r",null])",
       "invalid length 7, expected struct ZeziResolveResponse with 9 elements"},
      {R"(["k","s","l",false,"r",null,null,true])",
       "invalid length 8, expected struct ZeziResolveResponse with 9 elements"},
      {R"(["k","s","l",false,"r",null,null,true,true])", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<ZeziResolveResponse>(c.input), c.expected) << c.input;
  }
}

TEST(ZeziLoginResponse, LinkSignInReadsAlikeInBothForms) {
  // Nests the shared actor, so this comparison covers its nine fields as well as the token, label
  // and backend.
  const ZeziLoginResponse expected{"zz.scoped.0c1f7a", kGuest,
                                   "Harbour documentary \xE2\x80\x93 cut 3", "r2"};
  auto object = json::parse_record<ZeziLoginResponse>(fixture("zezi_login.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected);
  auto array = json::parse_record<ZeziLoginResponse>(
      R"(["zz.scoped.0c1f7a",["ZEZI","SUBROOM","harbour-cut-v3","room_5521","rvw_5521","sub_88",)"
      R"("GUEST",false,true],"Harbour documentary \u2013 cut 3","r2"])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected);

  // Three elements: no storage backend.
  auto short_form = json::parse_record<ZeziLoginResponse>(
      R"(["t",{"kind":"ZEZI","scopeType":"ROOM","roomId":"r","role":"GUEST","canUpload":true,)"
      R"("canDownload":false},"Room"])");
  // The reply is an array while its actor is an object, so the two forms may be mixed from one
  // level to the next.
  ASSERT_TRUE(short_form) << short_form.error().text();
  EXPECT_FALSE(short_form->storage_backend);
  EXPECT_FALSE(short_form->actor.scope_key || short_form->actor.review_room_id ||
               short_form->actor.subroom_id);
  // These flags are the reverse of those in kGuest, so between them the two cases catch a reader
  // that fixes either flag or swaps them.
  EXPECT_TRUE(short_form->actor.can_upload);
  EXPECT_FALSE(short_form->actor.can_download);
}

TEST(ZeziLoginResponse, ActorIsRequiredAndCheckedInItsOwnOrder) {
  // Errors inside the actor come before those of the reply around it. In the row with an
  // eight-element actor the outer array is also too short, but the actor's length is reported;
  // once the actor has its nine elements, the outer length of 2 shows up.
  const Case cases[] = {
      {R"({"accessToken":"t","label":"l"})", "missing field `actor`"},
      {R"({"accessToken":"t","actor":null,"label":"l"})",
       "invalid type: null, expected struct ZeziLoginActor"},
      {R"({"actor":{"kind":"k","scopeType":"s","roomId":"r","role":"g","canUpload":true,)"
       R"("canDownload":true},"label":"l"})",
       "missing field `accessToken`"},
      {R"({"accessToken":"t","actor":{"kind":"k","scopeType":"s","roomId":"r",)"
       R"("canUpload":true,"canDownload":true},"label":"l"})",
       "missing field `role`"},
      {R"(["t",["k","s",null,"r",null,null,"g",true]])",
       "invalid length 8, expected struct ZeziLoginActor with 9 elements"},
      {R"(["t",["k","s",null,"r",null,null,"g",true,true]])",
       "invalid length 2, expected struct ZeziLoginResponse with 4 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<ZeziLoginResponse>(c.input), c.expected) << c.input;
  }
}

TEST(ZeziLoginResponse, LoginAnswerHandsOnActorLabelAndBackendOnly) {
  auto reply = json::parse_record<ZeziLoginResponse>(fixture("zezi_login.json"));
  ASSERT_TRUE(reply);
  // The answer is built from the reply and written as text, so the search below sees exactly what
  // would be handed on.
  const std::string text = json::write_compact(zezi_login_answer(*reply));
  EXPECT_EQ(text,
            "{\"actor\":{\"canDownload\":true,\"canUpload\":false,\"kind\":\"ZEZI\","
            "\"reviewRoomId\":\"rvw_5521\",\"role\":\"GUEST\",\"roomId\":\"room_5521\","
            "\"scopeKey\":\"harbour-cut-v3\",\"scopeType\":\"SUBROOM\",\"subroomId\":\"sub_88\"},"
            "\"label\":\"Harbour documentary \xE2\x80\x93 cut 3\",\"storageBackend\":\"r2\"}");
  // Searches for the start of the token, so even a shortened copy would be found.
  EXPECT_EQ(text.find("zz.scoped"), std::string::npos);

  // Clears one optional field on the reply and one inside the actor, to show that both levels
  // write null and keep the key.
  reply->storage_backend.reset();
  reply->actor.scope_key.reset();
  const auto answer = zezi_login_answer(*reply);
  EXPECT_TRUE(answer.at("storageBackend").is_null());
  EXPECT_TRUE(answer.at("actor").at("scopeKey").is_null());
}

}  // namespace
}  // namespace lanternwick::api::testing
