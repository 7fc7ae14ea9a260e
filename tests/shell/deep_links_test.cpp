/*
 * Follows deep links from a second launch's arguments, or from a new-URL event, to the events the
 * page receives and the calls made on the window. Two paths can pick up the same link: the
 * facility, which takes a lone argument and normalizes it, and the collector, which takes
 * arguments with an exact lowercase prefix. The tests fix when a link is therefore handled once,
 * twice or not at all. They also check that refused links are reported without their secrets and
 * that link arguments can be wiped from argv.
 */
#include "app/shell/instance/deep_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/instance/deep_link_facility.h"
#include "tests/support/fake_app.h"
#include "tests/support/log_capture.h"

namespace lanternwick::shell {
namespace {

using testing::FakeApp;
using Args = std::vector<std::string>;

// One round of bringing the window forward, in the order the calls are recorded. Tests multiply it
// by the number of rounds they expect.
const Args kForward = {"show", "unminimize", "set_focus"};

Args repeated(const Args& steps, int times) {
  Args out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

// A second launch as the running instance receives it: the facility (listened to as the setup
// hook does) is offered the arguments, then on_second_instance runs.
struct SecondLaunch {
  FakeApp app;
  DeepLinkFacility links{Args{"lanternwick"}};

  SecondLaunch() {
    // The facility's payload goes straight to the URL handler, which is the first of the two
    // paths. The lambda holds this, so the object has to stay where it was built.
    links.on_open_url([this](std::string_view payload) { on_deep_zezi_urls(app, payload); });
  }
  void launch(Args argv) { receive_second_launch(app, links, {std::move(argv), "/home/u"}); }
};

// The link is the only argument, so the facility takes it, and it has the exact prefix, so the
// collector takes it too. That gives two equal open events.
TEST(SecondInstance, OneLinkReachesThePageTwiceAndBringsTheWindowForward) {
  SecondLaunch s;
  const std::string link =
      "quarrytide://OPEN?action=Review&slug=a&slug=b&mediaIds=a,%20b,,c&media_ids=d";
  s.launch({"lanternwick", link});

  // The action comes from the query in lower case, the last slug wins, and both spellings of the
  // media id key feed one list with blanks trimmed and the empty entry dropped. The raw URL keeps
  // its original text.
  const std::string intent =
      R"({"action":"review","slug":"b","subroom":null,"token":null,"server":null,)"
      R"("launchToken":null,"mediaIds":["a","b","c","d"],"rawUrl":")" +
      link + "\"}";
  const std::vector<FakeApp::Event> events = s.app.events();
  ASSERT_EQ(events.size(), 2u);
  for (const FakeApp::Event& event : events) {
    EXPECT_EQ(event.name, "deep-link-open");
    EXPECT_EQ(event.payload, intent);
  }
  // Once for the launch itself and once before each open event.
  EXPECT_EQ(s.app.window_calls(), repeated(kForward, 3));
  EXPECT_EQ(*s.links.current(), Args{link});
}

TEST(SecondInstance, WithoutALinkOnlyTheWindowComesForward) {
  SecondLaunch s;
  s.launch({"lanternwick"});
  s.launch({"lanternwick", "--flag", "https://example.com/"});
  EXPECT_TRUE(s.app.events().empty());
  EXPECT_EQ(s.app.window_calls(), repeated(kForward, 2));

  auto lock = s.app.lock();
  // Without a main window the launch makes no window calls, so the total stays at the two rounds
  // already counted.
  s.app.has_main_window = false;
  lock.unlock();
  s.launch({"lanternwick"});
  EXPECT_EQ(s.app.window_calls(), repeated(kForward, 2));
}

// The collector compares the prefix exactly and passes this link over, so only the facility's path
// produces an event. The facility writes the scheme in lower case, as the raw URL shows.
TEST(SecondInstance, ACapitalSchemeIsHandledOnceThroughTheFacility) {
  SecondLaunch s;
  s.launch({"lanternwick", "QUARRYTIDE://room"});
  const std::vector<FakeApp::Event> events = s.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link-open");
  EXPECT_NE(events[0].payload.find(R"("rawUrl":"quarrytide://room")"), std::string::npos);
}

TEST(SecondInstance, SeveralLinksAreEachHandledOnceInOrder) {
  SecondLaunch s;
  // There are three arguments after the program, so the facility's one-argument rule leaves both
  // links to the collector. It skips "--x", and the refusal of the second link does not affect the
  // first.
  s.launch({"lanternwick", "quarrytide://room?slug=one", "--x", "quarrytide://nope?slug=two"});
  const std::vector<FakeApp::Event> events = s.app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "deep-link-open");
  EXPECT_NE(events[0].payload.find(R"("slug":"one")"), std::string::npos);
  EXPECT_EQ(events[1].name, "deep-link-error");
  EXPECT_EQ(events[1].payload,
            R"({"rawUrl":"quarrytide://nope?slug=two","reason":"unknown action 'nope'"})");
  EXPECT_TRUE(s.links.current()->empty());  // two arguments: the facility takes none
}

TEST(HandleDeepLinks, ARefusedLinkIsReportedRedactedWithoutTouchingTheWindow) {
  testing::LogCapture log;
  FakeApp app;
  // The first link parses, so just its token value is replaced. The second does not parse as a
  // URL, so its whole text gives way to a fixed phrase.
  const Args links = {"quarrytide://nope?token=SECRET&slug=s", "not a url?token=SECRET"};
  handle_deep_links(app, links);

  const std::vector<FakeApp::Event> events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "deep-link-error");
  EXPECT_EQ(
      events[0].payload,
      R"({"rawUrl":"quarrytide://nope?token=redacted&slug=s","reason":"unknown action 'nope'"})");
  EXPECT_EQ(
      events[1].payload,
      R"({"rawUrl":"redacted invalid link","reason":"invalid deep link URL: relative URL without a base"})");
  // The window comes forward for links that open, not for refused ones.
  EXPECT_TRUE(app.window_calls().empty());
  for (const FakeApp::Event& event : events) {
    EXPECT_EQ(event.payload.find("SECRET"), std::string::npos);
  }
  EXPECT_FALSE(log.contains("SECRET"));
}

TEST(DeepLinkListener, TheSubscribedListenerHandlesPayloadsAndDropsBadOnes) {
  testing::LogCapture log;
  FakeApp app;
  subscribe_deep_link_listener(app);
  app.raise_new_url(R"(["QUARRYTIDE://login?launchToken=L1","quarrytide:room"])");
  // One entry that is not a URL drops the whole payload, including the good link beside it. Both
  // events checked below come from the first payload.
  app.raise_new_url(R"(["quarrytide://room", "relative?token=SECRET"])");
  app.raise_new_url(R"({"url":"quarrytide://room"})");
  app.raise_new_url("not json");

  const std::vector<FakeApp::Event> events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].payload.find(R"("launchToken":"L1")"), std::string::npos);
  EXPECT_NE(events[0].payload.find(R"("rawUrl":"quarrytide://login?launchToken=L1")"),
            std::string::npos);
  EXPECT_NE(events[1].payload.find(R"("rawUrl":"quarrytide:room")"), std::string::npos);
  // Dropped payloads leave no log line, so the token in the second one cannot reach the log
  // either.
  EXPECT_TRUE(log.lines().empty());
}

TEST(CollectDeepZeziArgs, TakesTheExactPrefixAfterTheProgramPath) {
  // The first argument is skipped as the program path although it looks like a link. A capital
  // letter, a missing "//" or a leading space is enough to be left out, while the bare prefix is
  // taken.
  EXPECT_EQ(collect_deep_zezi_args(Args{"quarrytide://prog", "quarrytide://a", "Quarrytide://b",
                                        "quarrytide:c", " quarrytide://d", "quarrytide://"}),
            (Args{"quarrytide://a", "quarrytide://"}));
  EXPECT_TRUE(collect_deep_zezi_args(Args{}).empty());
}

TEST(DeepLinkFacility, KeepsTheLaunchLinkByTheOneArgumentRule) {
  // Outer blanks are trimmed and the scheme goes to lower case, but "Room" keeps its capital.
  EXPECT_EQ(*DeepLinkFacility(Args{"lw", " QuarryTide://Room?x=1"}).current(),
            Args{"quarrytide://Room?x=1"});
  // The rule wants exactly one argument after the program. Two links are as little use to the
  // facility as none.
  EXPECT_TRUE(DeepLinkFacility(Args{"lw", "quarrytide://a", "quarrytide://b"}).current()->empty());
  EXPECT_TRUE(DeepLinkFacility(Args{"lw", "https://example.com/"}).current()->empty());
  EXPECT_TRUE(DeepLinkFacility(Args{"lw", "room"}).current()->empty());
  EXPECT_TRUE(DeepLinkFacility(Args{"lw"}).current()->empty());

  DeepLinkFacility links(Args{"lw", "quarrytide://room"});
  std::vector<std::string> payloads;
  links.on_open_url([&](std::string_view payload) { payloads.emplace_back(payload); });
  // An offer without a link keeps the current one and does not call the listener, which is why
  // payloads ends with a single entry.
  links.offer(Args{"lw", "--x"});
  EXPECT_EQ(*links.current(), Args{"quarrytide://room"});
  // The quote in the argument is percent-encoded as %22, both in the stored link and in the JSON
  // array given to the listener.
  links.offer(Args{"lw", "quarrytide://login?server=a\"b"});
  EXPECT_EQ(*links.current(), Args{"quarrytide://login?server=a%22b"});
  EXPECT_EQ(payloads, Args{R"(["quarrytide://login?server=a%22b"])"});
}

TEST(EraseLinkArguments, BlanksInPlaceEveryArgumentTheFacilityCouldTakeAndNothingElse) {
  // Whatever the facility or a second launch's handling could read as a link of the scheme.
  for (const char* link : {"quarrytide://login?launchToken=T", "QuarryTide://room", "quarrytide:room",
                           " \x01quarrytide://a", "quar\trytide://b", "QUARRYTIDE:"}) {
    // URL parsing in the WHATWG manner strips leading control characters and removes tabs, so the
    // odd spellings in this list still read as the scheme and must be recognised.
    EXPECT_TRUE(is_link_argument(link)) << link;
  }
  // Near misses: no colon, a scheme one letter short or long, another scheme, and the scheme
  // appearing only after a question mark.
  for (const char* other : {"quarrytide", "quarrytid://a", "quarrytidex://a", "https://example.com/",
                            "--x", "", "room?quarrytide://a"}) {
    EXPECT_FALSE(is_link_argument(other)) << other;
  }

  std::string program = "quarrytide://program";  // the program path is never touched
  std::string first = "QuarryTide://login?launchToken=launch-secret";
  std::string option = "--verbose";
  std::string second = "quarrytide://room?slug=a&token=share-secret";
  // Built like a real argv: writable character arrays and a closing null pointer that the count of
  // 4 leaves out.
  char* argv[] = {program.data(), first.data(), option.data(), second.data(), nullptr};
  erase_link_arguments(4, argv);
  EXPECT_EQ(program, "quarrytide://program");
  // Every byte is overwritten with zero, not just the first. Ending the string early would leave
  // the launch token in memory behind the terminator.
  EXPECT_EQ(first, std::string(first.size(), '\0'));
  EXPECT_EQ(option, "--verbose");
  EXPECT_EQ(second, std::string(second.size(), '\0'));
}

}  // namespace
}  // namespace lanternwick::shell
