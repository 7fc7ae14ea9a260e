#include "app/shell/instance/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/instance/launch_hand_over.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

}  // namespace

// Failures name the launches rather than their bytes.
void PrintTo(const HandOver& launch, std::ostream* out) {
  *out << "{";
  for (const std::string& arg : launch.argv) *out << "\"" << arg << "\" ";
  *out << "in \"" << launch.cwd << "\"}";
}

namespace {

// Collects what a primary delivers; waits for a delivery without sleeping.
class Inbox {
 public:
  SingleInstancePrimary::Deliver deliver() {
    return [this](HandOver launch) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  // The first `count` deliveries, or fewer when they do not come within a generous bound.
  std::vector<HandOver> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= count; });
    return received_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandOver> received_;
};

int connect_raw(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Blocks until the primary closes the connection (or drops it), true when it did.
bool closed_by_primary(int fd) {
  char byte;
  for (;;) {
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string frame_with_length(std::uint32_t length) {
  std::string header(4, '\0');
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
  return header;
}

const HandOver kLaunch{{"/usr/bin/lanternwick", "quarrytide://room?slug=a", "", "\xFF bytes"},
                       "/home/u/some folder"};

TEST(HandOverFrame, RoundTripsAndRefusesWhatBreaksItsRules) {
  Result<std::string> frame = encode_hand_over(kLaunch);
  ASSERT_TRUE(frame.has_value());
  const auto* header = reinterpret_cast<const unsigned char*>(frame->data());
  ASSERT_EQ(read_frame_length(header), frame->size() - kHandOverHeaderBytes);
  const std::string body = frame->substr(kHandOverHeaderBytes);
  EXPECT_EQ(decode_hand_over(body), kLaunch);

  EXPECT_FALSE(decode_hand_over(body.substr(0, body.size() - 1)).has_value());
  EXPECT_FALSE(decode_hand_over(body + "x").has_value());
  EXPECT_FALSE(decode_hand_over("").has_value());
  // 4,097 empty arguments fit in a few bytes, but not in the count cap.
  std::string many = frame_with_length(4'097) + std::string(4 * 4'098, '\0');
  EXPECT_FALSE(decode_hand_over(many).has_value());

  HandOver too_many{std::vector<std::string>(kMaxHandOverArgs + 1, "a"), "/"};
  EXPECT_FALSE(encode_hand_over(too_many).has_value());
  too_many.argv.resize(kMaxHandOverArgs);
  EXPECT_TRUE(encode_hand_over(too_many).has_value());
  HandOver too_big{{std::string(kMaxHandOverBytes, 'x')}, "/"};
  EXPECT_FALSE(encode_hand_over(too_big).has_value());
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToThePrimary) {
  TempDir temp;
  const fs::path folder = temp / "instance";
  Result<SingleInstanceClaim> first = claim_single_instance(folder, {{"first"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_NE(first->primary, nullptr);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(first->primary->socket_path()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // Arriving before the primary serves (it is still starting): the launch waits in the socket
  // until the primary takes its frame.
  std::future<Result<SingleInstanceClaim>> second =
      std::async(std::launch::async, [&] { return claim_single_instance(folder, kLaunch); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  Inbox inbox;
  first->primary->serve(inbox.deliver());
  Result<SingleInstanceClaim> handed = second.get();
  ASSERT_TRUE(handed.has_value()) << handed.error().display();
  EXPECT_EQ(handed->primary, nullptr);
  EXPECT_FALSE(handed->not_taken.has_value());
  const HandOver later{{"lanternwick", "quarrytide://login"}, "/tmp"};
  ASSERT_TRUE(claim_single_instance(folder, later).has_value());
  EXPECT_EQ(inbox.wait_for(2), (std::vector<HandOver>{kLaunch, later}));

  // Once the primary is gone, the next launch takes over.
  first->primary.reset();
  EXPECT_FALSE(fs::exists(folder / kSingleInstanceSocketName));
  Result<SingleInstanceClaim> next = claim_single_instance(folder, kLaunch);
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->primary, nullptr);
}

TEST(SingleInstance, AStaleSocketIsTakenOver) {
  TempDir temp;
  const fs::path folder = temp / "instance";
  ASSERT_TRUE(ensure_private_folder(folder).has_value());
  // A socket file whose process is gone: bound, never unlinked.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / kSingleInstanceSocketName).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(folder / kSingleInstanceSocketName));

  Result<SingleInstanceClaim> claim = claim_single_instance(folder, kLaunch);
  ASSERT_TRUE(claim.has_value()) << claim.error().display();
  ASSERT_NE(claim->primary, nullptr);
  Inbox inbox;
  claim->primary->serve(inbox.deliver());
  ASSERT_TRUE(claim_single_instance(folder, kLaunch).has_value());
  EXPECT_EQ(inbox.wait_for(1), std::vector<HandOver>{kLaunch});
}

TEST(SingleInstance, OversizedSlowAndMalformedFramesAreDroppedAndServingGoesOn) {
  TempDir temp;
  const fs::path folder = temp / "instance";
  SingleInstanceOptions options;
  options.timings.read_limit = std::chrono::milliseconds(50);
  Result<SingleInstanceClaim> claim = claim_single_instance(folder, kLaunch, options);
  ASSERT_TRUE(claim.has_value());
  Inbox inbox;
  claim->primary->serve(inbox.deliver());
  const fs::path socket_path = claim->primary->socket_path();

  // Announces one byte over the cap: dropped at once, nothing of the body read.
  int fd = connect_raw(socket_path);
  const std::string oversized = frame_with_length(kMaxHandOverBytes + 1) + "body";
  ASSERT_EQ(::send(fd, oversized.data(), oversized.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(oversized.size()));
  EXPECT_TRUE(closed_by_primary(fd));
  ::close(fd);

  // Stalls inside the header: dropped when the read limit passes.
  fd = connect_raw(socket_path);
  ASSERT_EQ(::send(fd, "\0\0", 2, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(closed_by_primary(fd));
  ::close(fd);

  // Whole but malformed: more arguments than the cap.
  fd = connect_raw(socket_path);
  const std::string many =
      frame_with_length(4 + 4 * 4'098) + frame_with_length(4'097) + std::string(4 * 4'098, '\0');
  // The primary may refuse the frame from its first bytes and close before the rest is sent.
  const ssize_t sent = ::send(fd, many.data(), many.size(), MSG_NOSIGNAL);
  const int send_errno = errno;
  EXPECT_TRUE(sent == static_cast<ssize_t>(many.size()) ||
              (sent < 0 && (send_errno == EPIPE || send_errno == ECONNRESET)))
      << sent << " " << send_errno;
  EXPECT_TRUE(closed_by_primary(fd));
  ::close(fd);

  ASSERT_TRUE(claim_single_instance(folder, kLaunch, options).has_value());
  EXPECT_EQ(inbox.wait_for(1), std::vector<HandOver>{kLaunch});
  claim->primary.reset();
  EXPECT_EQ(inbox.size(), 1u);
}

TEST(SingleInstance, LaunchesAtAPrimaryThatNeverServesEachEndWithinTheirLimits) {
  TempDir temp;
  const fs::path folder = temp / "instance";
  SingleInstanceOptions options;
  options.timings.connect_wait = std::chrono::milliseconds(300);
  options.timings.send_limit = std::chrono::milliseconds(300);
  // Claimed and never served, as a stopped primary or one still starting: its listen backlog
  // fills, and no frame is ever taken.
  Result<SingleInstanceClaim> claim = claim_single_instance(folder, kLaunch, options);
  ASSERT_TRUE(claim.has_value()) << claim.error().display();
  ASSERT_NE(claim->primary, nullptr);

  struct Launch {
    bool done = false;
    bool taken = false;
    std::chrono::steady_clock::duration took{};
  };
  constexpr std::size_t kLaunches = 20;
  // Shared with the launches' threads, so that a launch that hangs cannot outlive what it writes.
  struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::array<Launch, kLaunches> launches;
  };
  auto board = std::make_shared<Board>();
  for (std::size_t i = 0; i < kLaunches; ++i) {
    std::thread([board, i, folder, options] {
      const auto start = std::chrono::steady_clock::now();
      Result<SingleInstanceClaim> launch = claim_single_instance(folder, kLaunch, options);
      std::lock_guard lock(board->mutex);
      board->launches[i] = {true, launch && !launch->primary && !launch->not_taken,
                            std::chrono::steady_clock::now() - start};
      board->changed.notify_all();
    }).detach();
  }
  const auto all_done = [&] {
    return std::all_of(board->launches.begin(), board->launches.end(),
                       [](const Launch& launch) { return launch.done; });
  };
  std::unique_lock lock(board->mutex);
  board->changed.wait_for(lock, std::chrono::seconds(20), all_done);
  const auto limit = options.timings.connect_wait + options.timings.send_limit;
  std::size_t hung = 0;
  std::size_t taken = 0;
  for (const Launch& launch : board->launches) {
    if (!launch.done) {
      ++hung;
      continue;
    }
    if (launch.taken) ++taken;
    // The limits, and room for a loaded machine to schedule the thread.
    EXPECT_LT(launch.took, limit + std::chrono::seconds(3));
  }
  EXPECT_EQ(hung, 0u) << hung << " of " << kLaunches << " launches never returned";
  EXPECT_EQ(taken, 0u) << taken
                       << " launches counted as handed over to a primary that read nothing";
}

TEST(SingleInstance, FramesOfLaunchesThatGaveUpAreNeverActedOnWhenThePrimaryResumes) {
  TempDir temp;
  const fs::path folder = temp / "instance";
  SingleInstanceOptions options;
  options.timings.send_limit = std::chrono::milliseconds(200);
  // Claimed but not serving, as a primary that is stopped: the launches connect (the backlog
  // holds them), send their frames, get no answer and report that they were not taken.
  Result<SingleInstanceClaim> claim = claim_single_instance(folder, kLaunch, options);
  ASSERT_TRUE(claim.has_value()) << claim.error().display();
  ASSERT_NE(claim->primary, nullptr);
  for (const char* name : {"gave-up-1", "gave-up-2", "gave-up-3"}) {
    Result<SingleInstanceClaim> launch = claim_single_instance(folder, {{name}, "/"}, options);
    ASSERT_TRUE(launch.has_value()) << launch.error().display();
    EXPECT_EQ(launch->primary, nullptr);
    ASSERT_TRUE(launch->not_taken.has_value()) << name;
  }

  // The primary resumes: the frames still waiting in its socket are read, and dropped. A launch
  // after that is taken as ever; the waiting ones are ahead of it in the backlog.
  Inbox inbox;
  claim->primary->serve(inbox.deliver());
  SingleInstanceOptions patient = options;
  patient.timings.send_limit = std::chrono::seconds(10);
  const HandOver later{{"later"}, "/"};
  Result<SingleInstanceClaim> taken = claim_single_instance(folder, later, patient);
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(taken->not_taken.has_value());
  EXPECT_EQ(inbox.wait_for(1), std::vector<HandOver>{later});
  claim->primary.reset();  // joins the serving thread: any delivery has happened by now
  EXPECT_EQ(inbox.size(), 1u);
}

TEST(SingleInstance, PeersThatStallHoldNoOtherLaunch) {
  TempDir temp;
  const fs::path folder = temp / "instance";
  SingleInstanceOptions options;
  // Far past the launch's own limit: a launch served only after a stalled peer's read limit
  // would have given up.
  options.timings.read_limit = std::chrono::seconds(30);
  Result<SingleInstanceClaim> claim = claim_single_instance(folder, kLaunch, options);
  ASSERT_TRUE(claim.has_value()) << claim.error().display();
  Inbox inbox;
  claim->primary->serve(inbox.deliver());

  // One sends nothing, one stops inside the header, one after the header inside the body.
  std::vector<int> stalled;
  for (const std::string& part : {std::string(), std::string("\0\0", 2), frame_with_length(64)}) {
    const int fd = connect_raw(claim->primary->socket_path());
    if (!part.empty()) {
      ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(part.size()));
    }
    stalled.push_back(fd);
  }
  SingleInstanceOptions launch_options;
  launch_options.timings.send_limit = std::chrono::seconds(5);
  for (const char* name : {"first", "second"}) {
    Result<SingleInstanceClaim> launch =
        claim_single_instance(folder, {{name}, "/"}, launch_options);
    ASSERT_TRUE(launch.has_value());
    EXPECT_FALSE(launch->not_taken.has_value()) << name << ": " << launch->not_taken->display();
  }
  EXPECT_EQ(inbox.wait_for(2), (std::vector<HandOver>{{{"first"}, "/"}, {{"second"}, "/"}}));
  for (const int fd : stalled) ::close(fd);
}

TEST(SingleInstance, AFolderSwappedAfterItsCheckIsNotTheOneUsed) {
  TempDir temp;
  const fs::path folder = temp / "instance";
  Result<SingleInstanceClaim> primary = claim_single_instance(folder, kLaunch);
  ASSERT_TRUE(primary.has_value()) << primary.error().display();
  ASSERT_NE(primary->primary, nullptr);
  Inbox inbox;
  primary->primary->serve(inbox.deliver());

  // Between the check and the use the folder is moved away and a decoy put in its place, with a
  // lock that is held and a socket that listens.
  int decoy_lock = -1;
  int decoy_listener = -1;
  SingleInstanceOptions options;
  options.timings.send_limit = std::chrono::milliseconds(500);
  options.after_folder_check = [&] {
    fs::rename(folder, temp / "moved");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    decoy_lock =
        ::open((folder / kSingleInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(decoy_lock, LOCK_EX | LOCK_NB), 0);
    decoy_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / kSingleInstanceSocketName).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(decoy_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(decoy_listener, 4), 0);
  };
  Result<SingleInstanceClaim> launch = claim_single_instance(folder, kLaunch, options);
  ASSERT_TRUE(launch.has_value()) << launch.error().display();
  EXPECT_EQ(launch->primary, nullptr);
  EXPECT_FALSE(launch->not_taken.has_value());
  EXPECT_EQ(inbox.wait_for(1), std::vector<HandOver>{kLaunch});
  ASSERT_GE(decoy_listener, 0);
  EXPECT_LT(::accept(decoy_listener, nullptr, nullptr), 0) << "the decoy was reached";
  ::close(decoy_listener);
  ::close(decoy_lock);
}

TEST(SingleInstance, OnlyPeersOfTheExpectedUidAreServed) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(peer_uid(pair[0]), ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(peer_uid(-1), std::nullopt);
  EXPECT_TRUE(peer_uid_allowed(1000, 1000));
  EXPECT_FALSE(peer_uid_allowed(1001, 1000));
  EXPECT_FALSE(peer_uid_allowed(std::nullopt, 1000));

  // A primary that expects another uid drops our whole, valid frame.
  TempDir temp;
  const fs::path folder = temp / "instance";
  SingleInstanceOptions options;
  options.expected_uid = ::geteuid() + 1;
  Result<SingleInstanceClaim> claim = claim_single_instance(folder, kLaunch, options);
  ASSERT_TRUE(claim.has_value());
  Inbox inbox;
  claim->primary->serve(inbox.deliver());
  const int fd = connect_raw(claim->primary->socket_path());
  const std::string frame = *encode_hand_over(kLaunch);
  // The primary refuses the peer as it accepts it, so it may hang up before the frame is sent.
  const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(sent == static_cast<ssize_t>(frame.size()) || sent == -1) << sent;
  EXPECT_TRUE(sent == -1 || closed_by_primary(fd));
  ::close(fd);
  claim->primary.reset();  // joins the serving thread: any delivery has happened by now
  EXPECT_EQ(inbox.size(), 0u);
}

TEST(SingleInstanceFolder, IsPrivateAndOurs) {
  const auto env = [](std::map<std::string, std::string, std::less<>> values) {
    return app::fixed_environment(std::move(values));
  };
  const std::string uid = std::to_string(::geteuid());
  EXPECT_EQ(single_instance_folder(env({{"XDG_RUNTIME_DIR", "/run/user/7"}})),
            fs::path("/run/user/7/app.quarrytide.lanternwick"));
  EXPECT_EQ(single_instance_folder(env({{"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", "/var/t"}})),
            fs::path("/var/t/app.quarrytide.lanternwick-" + uid));
  EXPECT_EQ(single_instance_folder(env({{"XDG_RUNTIME_DIR", ""}})),
            fs::path("/tmp/app.quarrytide.lanternwick-" + uid));

  TempDir temp;
  const fs::path wide = temp / "wide";
  fs::create_directory(wide);
  fs::permissions(wide, fs::perms::all);
  ASSERT_TRUE(ensure_private_folder(wide).has_value());
  EXPECT_EQ(fs::status(wide).permissions(), fs::perms::owner_all);

  fs::create_directory_symlink(wide, temp / "link");
  Result<void> link = ensure_private_folder(temp / "link");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message(),
            "single-instance folder " + (temp / "link").string() + " is a link or not a folder");
  { std::ofstream(temp / "file") << "x"; }
  EXPECT_FALSE(ensure_private_folder(temp / "file").has_value());
  EXPECT_FALSE(claim_single_instance(temp / "link", kLaunch).has_value());

  if (::geteuid() == 0) {
    const fs::path theirs = temp / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    Result<void> refused = ensure_private_folder(theirs);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "single-instance folder " + theirs.string() + " belongs to another user");
  }
}

TEST(LaunchHandOver, TheFirstLaunchListensAndTheSecondEndsWithZero) {
  TempDir temp;
  const app::EnvReader env = app::fixed_environment({{"XDG_RUNTIME_DIR", temp.path().string()}});
  LaunchHandOver first = hand_over_or_become_primary(std::vector<std::string>{"lw"}, env);
  EXPECT_FALSE(first.exit_code.has_value());
  ASSERT_NE(first.primary, nullptr);
  Inbox inbox;
  first.primary->serve(inbox.deliver());

  LaunchHandOver second =
      hand_over_or_become_primary(std::vector<std::string>{"lw", "quarrytide://room"}, env);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.primary, nullptr);
  const std::vector<HandOver> received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].argv, (std::vector<std::string>{"lw", "quarrytide://room"}));
  EXPECT_EQ(received[0].cwd, fs::current_path().string());

  // A refused folder (anyone may plant the name): the hand-over moves into the data folder.
  TempDir other;
  TempDir data_home;
  fs::create_directory_symlink(temp.path(), other / std::string(kSingleInstanceFolderName));
  const auto refused_env = app::fixed_environment(
      {{"XDG_RUNTIME_DIR", other.path().string()}, {"XDG_DATA_HOME", data_home.path().string()}});
  const fs::path data_dir = data_home.path() / "Quarrytide" / "Zezi" / "data";
  {
    LaunchHandOver fallback = hand_over_or_become_primary(std::vector<std::string>{"lw"}, refused_env);
    EXPECT_FALSE(fallback.exit_code.has_value());
    ASSERT_NE(fallback.primary, nullptr);
    EXPECT_EQ(fallback.primary->socket_path(),
              data_dir / std::string(kFallbackSingleInstanceFolderName) /
                  std::string(kSingleInstanceSocketName));
  }

  // Refused there too: the launch runs alone rather than not at all.
  fs::remove_all(data_dir / std::string(kFallbackSingleInstanceFolderName));
  fs::create_directory_symlink(temp.path(),
                               data_dir / std::string(kFallbackSingleInstanceFolderName));
  LaunchHandOver alone = hand_over_or_become_primary(std::vector<std::string>{"lw"}, refused_env);
  EXPECT_FALSE(alone.exit_code.has_value());
  EXPECT_EQ(alone.primary, nullptr);
}

}  // namespace
}  // namespace lanternwick::shell
