/*
 * Checks the parser that turns a link into an intent or a refusal text, and the redaction used
 * when a refused link is reported. Both tests run tables of links against expected strings,
 * comparing the JSON text of the intent so that each member and its order count. The limits are
 * tried at their edge and one past it, since it matters when each is applied: media ids while the
 * pairs are read, tokens once all pairs are in.
 */
#include "app/host/deep_zezi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick::host {
namespace {

// The intent as the open event carries it, or the refusal prefixed with "refused: ".
std::string outcome(std::string_view link) {
  auto intent = parse_deep_zezi(link);
  // A refusal becomes text too, so accepted and refused links can share one table.
  if (!intent) return "refused: " + intent.error();
  return deep_zezi_json_text(deep_zezi_intent_json(*intent));
}

// Spells out the expected JSON by hand rather than through the serializer under test. media_ids
// and slug are pasted in as ready JSON, quotes included, and raw_url is not escaped, so it must
// not contain characters that need escaping.
std::string intent_text(std::string_view action, std::string_view raw_url,
                        std::string_view media_ids = "[]", std::string_view slug = "null") {
  return std::string(R"({"action":")") + std::string(action) + R"(","slug":)" + std::string(slug) +
         R"(,"subroom":null,"token":null,"server":null,"launchToken":null,)" + R"("mediaIds":)" +
         std::string(media_ids) + R"(,"rawUrl":")" + std::string(raw_url) + "\"}";
}

// Gives a comma-separated list counting from zero: ids(3) is "0,1,2".
std::string ids(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(i);
  return out;
}

struct LinkCase {
  std::string link;
  std::string expected;
};

TEST(ParseDeepZezi, ReadsTheLinkGrammarItsLimitsAndItsReasons) {
  // One token exactly at the limit and one a single byte over it, to pin which side of the
  // comparison is refused.
  const std::string token_ok(kMaxDeepZeziTokenBytes, 't');
  const std::string token_over(kMaxDeepZeziTokenBytes + 1, 't');
  // The action is the host or, without one, the first path segment, matched in any case. "open"
  // defers to the action parameter, where the first one wins, while for slug the last one wins.
  // Query keys are case-sensitive, so "Action" counts as missing. Surrounding white space,
  // including U+3000, is trimmed before the raw URL is kept.
  const std::vector<LinkCase> cases = {
      {"quarrytide://room", intent_text("room", "quarrytide://room")},
      {"quarrytide:room", intent_text("room", "quarrytide:room")},
      {"quarrytide:///room/more?x=1", intent_text("room", "quarrytide:///room/more?x=1")},
      {" \tquarrytide://room\u3000\n", intent_text("room", "quarrytide://room")},
      {"quarrytide://ROOM", intent_text("room", "quarrytide://ROOM")},
      {"QuarryTide://login", intent_text("login", "QuarryTide://login")},
      {"quarrytide://OPEN?action=Review", intent_text("review", "quarrytide://OPEN?action=Review")},
      {"quarrytide://open?action=download&action=room",
       intent_text("download", "quarrytide://open?action=download&action=room")},
      {"quarrytide://open", "refused: missing action query parameter"},
      {"quarrytide://open?Action=room", "refused: missing action query parameter"},
      {"quarrytide://open?action=open", "refused: unknown action 'open'"},
      {"quarrytide://Nope?action=room", "refused: unknown action 'Nope'"},
      {"quarrytide://", "refused: missing action in deep link"},
      {"quarrytide:///", "refused: missing action in deep link"},
      {"HTTPS://example.com/room", "refused: unsupported scheme 'https'"},
      {"mailto:room", "refused: unsupported scheme 'mailto'"},
      {"not a url", "refused: invalid deep link URL: relative URL without a base"},
      {"quarrytide://room?mediaIds=a,%20b,,c&media_ids=d",
       intent_text("room", "quarrytide://room?mediaIds=a,%20b,,c&media_ids=d",
                   R"(["a","b","c","d"])")},
      {"quarrytide://room?slug=first&slug=second+one",
       intent_text("room", "quarrytide://room?slug=first&slug=second+one", "[]",
                   R"("second one")")},
      {"quarrytide://download?mediaIds=" + ids(10'000),
       intent_text(
           "download", "quarrytide://download?mediaIds=" + ids(10'000),
           "[" +
               [] {
                 std::string out;
                 // Writes the same numbers as ids() but each in quotes, because media ids are
                 // strings in the JSON.
                 for (std::size_t i = 0; i < 10'000; ++i) {
                   out += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
                 }
                 return out;
               }() +
               "]")},
      {"quarrytide://download?mediaIds=" + ids(10'001),
       "refused: deep link exceeds 10000 media ids"},
      // The id limit is met at its pair, before a later oversized token is looked at.
      {"quarrytide://download?mediaIds=" + ids(5'000) + "&media_ids=" + ids(5'001) +
           "&token=" + token_over,
       "refused: deep link exceeds 10000 media ids"},
      {"quarrytide://login?token=" + token_over, "refused: deep link token is too large"},
      {"quarrytide://login?launchToken=" + token_over, "refused: deep link token is too large"},
      {"quarrytide://login?launch_token=" + token_over, "refused: deep link token is too large"},
      {"quarrytide://room?" + std::string(kMaxDeepZeziLinkBytes, 'x'),
       "refused: deep link is too large"},
  };
  // The failure message is cut to 80 characters, as some links carry thousands of ids or an
  // oversized token.
  for (const LinkCase& c : cases) {
    EXPECT_EQ(outcome(c.link), c.expected) << c.link.substr(0, 80);
  }

  // Tokens at the limit are kept whole, under their own members.
  auto intent =
      parse_deep_zezi("quarrytide://login?server=https%3A%2F%2Fq.example&token=" + token_ok +
                      "&launch_token=" + token_ok + "&subroom=s1");
  ASSERT_TRUE(intent.has_value()) << intent.error();
  EXPECT_EQ(intent->token, token_ok);
  EXPECT_EQ(intent->launch_token, token_ok);
  // The query value is percent-decoded: %3A%2F%2F becomes "://".
  EXPECT_EQ(intent->server, "https://q.example");
  EXPECT_EQ(intent->subroom, "s1");

  // The token limit looks at the value that won, after all pairs.
  intent = parse_deep_zezi("quarrytide://login?token=" + token_over + "&token=short");
  ASSERT_TRUE(intent.has_value()) << intent.error();
  // The oversized first token was replaced by a later pair before the limit was looked at, so the
  // link is accepted.
  EXPECT_EQ(intent->token, "short");
}

TEST(RedactDeepZezi, HidesTheValuesOfSecretKeysOnly) {
  // Keys are matched exactly, so "Token" with a capital keeps its value. The query is rebuilt pair
  // by pair: "flag" gains an equals sign, empty pairs vanish, and with no pairs left the question
  // mark goes too. The fragment stays, outer blanks are trimmed and the scheme becomes lower case.
  const std::vector<LinkCase> cases = {
      {"quarrytide://nope?token=SECRET&slug=s", "quarrytide://nope?token=redacted&slug=s"},
      {" QUARRYTIDE://x?password=p&launch_token=q&launchToken=r&Token=keep#frag ",
       "quarrytide://x?password=redacted&launch_token=redacted&launchToken=redacted&Token=keep"
       "#frag"},
      {"quarrytide://x?slug=a+b%2Fc&flag", "quarrytide://x?slug=a+b%2Fc&flag="},
      {"quarrytide://x?", "quarrytide://x"},
      {"quarrytide://x?&&", "quarrytide://x"},
      {"quarrytide:x/y?token=t#f", "quarrytide:x/y?token=redacted#f"},
      {"not a url?token=SECRET", "redacted invalid link"},
  };
  for (const LinkCase& c : cases) EXPECT_EQ(redacted_deep_zezi_link(c.link), c.expected);

  // The error event redacts the link by itself, so a caller passes the raw link. The reason text
  // goes through as given.
  EXPECT_EQ(
      deep_zezi_json_text(deep_zezi_error_json(
          deep_zezi_error("quarrytide://nope?token=SECRET&slug=s", "unknown action 'nope'"))),
      R"({"rawUrl":"quarrytide://nope?token=redacted&slug=s","reason":"unknown action 'nope'"})");
}

}  // namespace
}  // namespace lanternwick::host
