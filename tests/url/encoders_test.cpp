/*
 * Checks the two ways text is escaped for a URL, and the reader for the second. Path segments keep
 * only unreserved bytes and write a space as %20; form fields write it as a plus sign and keep a
 * slightly different set of bytes. The segment encoder can refuse its input, so it returns a
 * result, while the form encoder returns a plain string. Segments are also joined to a base URL to
 * show that the parser leaves them whole, and form fields are written and read back.
 */
#include "core/url/encoders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/url/url.h"

namespace lanternwick::url {
namespace {

// In the refusal test the second field holds the expected error message instead of encoded text.
struct EncodeCase {
  std::string input;
  std::string encoded;
};

TEST(EncodePathSegment, KeepsOnlyUnreservedBytes) {
  // Existing escapes get no special treatment: "%2e%2e" becomes "%252e%252e", since left alone the
  // URL parser would read it as "..". Encoding works on bytes, so the two UTF-8 bytes of an
  // accented e give two escapes. The NUL case passes its length, 5, because a string built from
  // the bare literal would stop at the NUL.
  const std::vector<EncodeCase> cases = {
      {"room-1_a.b~c", "room-1_a.b~c"},
      {"AZaz09", "AZaz09"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"a b+c", "a%20b%2Bc"},
      {"%2e%2e", "%252e%252e"},
      {"...", "..."},
      {".a", ".a"},
      {"a\\b;c=d&e@f:g", "a%5Cb%3Bc%3Dd%26e%40f%3Ag"},
      {"!$'()*,[]", "%21%24%27%28%29%2A%2C%5B%5D"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xe2\x98\x83", "%E2%98%83"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<std::string> encoded = encode_path_segment(c.input);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
    EXPECT_EQ(*encoded, c.encoded);
  }
}

// Escaping cannot help with these: dots are unreserved and would pass unchanged, then be resolved
// away as path steps, and an empty identifier would leave two slashes side by side.
TEST(EncodePathSegment, RefusesIdentifiersThatWouldChangeThePath) {
  const std::vector<EncodeCase> cases = {
      {"", "identifier cannot be empty"},
      {".", "identifier cannot be \".\" or \"..\""},
      {"..", "identifier cannot be \".\" or \"..\""},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<std::string> encoded = encode_path_segment(c.input);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(encoded.error().message(), c.encoded);
  }
}

TEST(EncodePathSegment, AnEncodedIdentifierStaysOneSegmentOfItsEndpoint) {
  const Result<Url> base = Url::parse("https://example.com/");
  // For example, "../../admin" is encoded as "..%2F..%2Fadmin", which is one segment and not a dot
  // segment. The backslash matters too, because the parser treats it as a slash in https URLs.
  for (const std::string id : {"../../admin", "a/b", "x?y=1#z", "..%2F", "\\..\\"}) {
    SCOPED_TRACE(id);
    const std::string path =
        "/api/desktop-transfer/v1/rooms/" + *encode_path_segment(id) + "/files";
    const Result<Url> url = base->join(path);
    ASSERT_TRUE(url.has_value());
    // Equality with the unparsed text shows that joining removed no segment and decoded no escape.
    EXPECT_EQ(url->path(), path);
    EXPECT_FALSE(url->query().has_value());
    EXPECT_FALSE(url->fragment().has_value());
  }
}

TEST(FormUrlencode, SpacesBecomePlusReservedBytesArePercentEncoded) {
  // Compared with path segments, "*" is kept and "~" is escaped. A literal plus must become %2B,
  // or it would read back as a space.
  const std::vector<EncodeCase> cases = {
      {"a b/c", "a+b%2Fc"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"50%", "50%25"},
      {"", ""},
      {"caf\xc3\xa9 \xe2\x98\x83", "caf%C3%A9+%E2%98%83"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(form_urlencode(c.input), c.encoded);
  }
}

TEST(FormUrlencodedQuery, FieldsInOrderEmptyValuesKept) {
  EXPECT_EQ(form_urlencoded_query({}), "");
  const std::vector<FormField> page = {{"page", "2"}, {"pageSize", "50"}};
  EXPECT_EQ(form_urlencoded_query(page), "page=2&pageSize=50");
  const std::vector<FormField> folder = {{"folder", "a b/c"}, {"query", ""}, {"limit", "2000"}};
  EXPECT_EQ(form_urlencoded_query(folder), "folder=a+b%2Fc&query=&limit=2000");
  const std::vector<FormField> empty = {{"folder", ""}};
  EXPECT_EQ(form_urlencoded_query(empty), "folder=");
}

// The pairs form a list, not a map, because order and repeated names are kept: "a=1&a=2" gives two
// entries.
struct FormReadCase {
  std::string query;
  std::vector<FormPair> pairs;
};

TEST(ParseFormUrlencoded, ReadsPairsAsTheFormEncodingWritesThem) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Empty pieces between ampersands are skipped, but "=v" still counts as a pair with an empty
  // name. Only the first equals sign splits, so "k=v=w" has the value "v=w". Malformed escapes
  // stay as written, while %FF decodes to a byte that is not valid UTF-8 and becomes the
  // replacement character.
  const std::vector<FormReadCase> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d%2Be", {{"a b", "c d+e"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"=v", {{"", "v"}}},
      {"p=%zz%4", {{"p", "%zz%4"}}},
      {"u=%C3%A9%FFx", {{"u", "\xC3\xA9" + replacement + "x"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const FormReadCase& c : cases) {
    EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs) << c.query;
  }
  // What the encoder writes reads back unchanged.
  const std::vector<FormField> fields = {{"sp ace", "a&b=c+d"}, {"x", "caf\xC3\xA9/?"}};
  // The first field travels as "sp+ace=a%26b%3Dc%2Bd", so its own ampersand, equals sign and plus
  // are not taken for separators or a space.
  EXPECT_EQ(parse_form_urlencoded(form_urlencoded_query(fields)),
            (std::vector<FormPair>{{"sp ace", "a&b=c+d"}, {"x", "caf\xC3\xA9/?"}}));
}

}  // namespace
}  // namespace lanternwick::url
