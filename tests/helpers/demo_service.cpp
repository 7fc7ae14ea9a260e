// The demo service of ./scripts/run: the fake Quarrytide service on 127.0.0.1 with a demo
// account and a room of files, so the application can be tried without a server.
//
//   lanternwick_demo_service [--seed FILE] [--port PORT]
//
// Listens on PORT when it is free (./scripts/run passes a fixed one, so that a remembered sign-in
// names the same origin next time), else on any free port. The demo's data lives in memory: every
// start is a fresh room. Prints its origin ("http://127.0.0.1:<port>") as the first line of
// standard output, then
// serves until it is sent SIGTERM or SIGINT, or the process that started it ends. --seed replaces
// the demo data with a JSON file's (end-to-end tests):
//   {"users": [{"email", "password", "totpCode"?}],
//    "rooms": [{"id", "name", "slug", "files": [{"name", "folder"?, "content", "id"?,
//               "stallAfter"?, "stallTimes"?}]}],
//    "launches": [{"token", "roomId", "label", "files": [file name...], "folderPath"?}],
//    "failures": [{"method", "route", "status", "error", "times"?}]}
// A file with "stallAfter" is a slow one: its first "stallTimes" (default 1) storage GETs hold
// after that many body bytes until released (below). A launch names its files by their names in
// its room. A failure answers the next "times" (default 1) requests of a route pattern (below)
// with the status and {"error": error}.
//
// Standard input takes one command a line, each answered with one line on standard output:
//   release                          lets every held reply go on          -> "released"
//   stalled N MS                     waits up to MS ms for N held replies -> "stalled yes|no"
//   count METHOD PATTERN             requests so far to a route pattern   -> "count N"
// (PATTERN as the fake's route patterns: "/api/desktop-transfer/v1/auth/lanternwick/claim".)
// The demo data is made up and public; nothing here protects anything.

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fake_quarrytide.h"

namespace {

using lanternwick::testing::FakeLaunch;
using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeMediaFault;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUser;

constexpr const char* kDemoEmail = "demo@quarrytide.example";
constexpr const char* kDemoPassword = "lanternwick-demo";

FakeUser user(std::string id, std::string email, std::string password) {
  FakeUser u;
  u.id = std::move(id);
  u.email = std::move(email);
  u.password = std::move(password);
  return u;
}

FakeRoom room(std::string id, std::string name, std::string slug) {
  FakeRoom r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.slug = std::move(slug);
  return r;
}

FakeMedia media(std::string name, std::optional<std::string> folder, std::string content) {
  FakeMedia m;
  m.name = std::move(name);
  m.folder_path = std::move(folder);
  m.content = std::move(content);
  return m;
}

void seed_demo(FakeQuarrytide& service) {
  service.add_user(user("user-demo", kDemoEmail, kDemoPassword));
  service.add_room(room("room-demo", "Demo room", "demo-room"));
  service.add_media("room-demo",
                    media("welcome.txt", std::nullopt, "Welcome to Quarrytide Lanternwick.\n"));
  service.add_media("room-demo", media("notes.md", "docs",
                                       "# Notes\n\nFiles of a room can be downloaded here.\n"));
  std::string pattern;
  for (int i = 0; i < 256 * 1024; ++i) pattern.push_back(static_cast<char>('a' + i % 26));
  service.add_media("room-demo", media("sample.bin", "media", std::move(pattern)));
}

bool seed_from_file(FakeQuarrytide& service, const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "demo service: cannot read %s\n", path);
    return false;
  }
  auto seed = nlohmann::json::parse(in, nullptr, false);
  if (!seed.is_object()) {
    std::fprintf(stderr, "demo service: %s is not a JSON object\n", path);
    return false;
  }
  try {
    int n = 0;
    for (const auto& entry : seed.value("users", nlohmann::json::array())) {
      FakeUser u = user("user-" + std::to_string(++n), entry.at("email").get<std::string>(),
                        entry.at("password").get<std::string>());
      if (entry.contains("totpCode")) u.totp_code = entry.at("totpCode").get<std::string>();
      service.add_user(std::move(u));
    }
    // Media ids by room and file name, for the launches.
    std::map<std::pair<std::string, std::string>, std::string> media_ids;
    for (const auto& entry : seed.value("rooms", nlohmann::json::array())) {
      const std::string id = entry.at("id").get<std::string>();
      service.add_room(room(id, entry.at("name").get<std::string>(), entry.value("slug", id)));
      for (const auto& file : entry.value("files", nlohmann::json::array())) {
        std::optional<std::string> folder;
        if (file.contains("folder")) folder = file.at("folder").get<std::string>();
        const std::string name = file.at("name").get<std::string>();
        FakeMedia m = media(name, std::move(folder), file.value("content", std::string()));
        m.id = file.value("id", std::string());
        const std::string media_id = service.add_media(id, std::move(m));
        media_ids[{id, name}] = media_id;
        if (file.contains("stallAfter")) {
          FakeMediaFault slow;
          slow.stall_after = file.at("stallAfter").get<std::size_t>();
          service.fault_media_get(media_id, slow, file.value("stallTimes", 1));
        }
      }
    }
    for (const auto& entry : seed.value("launches", nlohmann::json::array())) {
      FakeLaunch launch;
      launch.token = entry.at("token").get<std::string>();
      launch.room_id = entry.at("roomId").get<std::string>();
      launch.label = entry.value("label", std::string());
      for (const auto& name : entry.value("files", nlohmann::json::array())) {
        launch.media_ids.push_back(media_ids.at({launch.room_id, name.get<std::string>()}));
      }
      if (entry.contains("folderPath")) {
        launch.folder_path = entry.at("folderPath").get<std::string>();
      }
      service.add_launch(std::move(launch));
    }
    for (const auto& entry : seed.value("failures", nlohmann::json::array())) {
      service.fail_next(entry.at("method").get<std::string>(), entry.at("route").get<std::string>(),
                        entry.at("status").get<int>(), entry.value("error", std::string()),
                        entry.value("times", 1));
    }
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "demo service: bad seed %s: %s\n", path, e.what());
    return false;
  } catch (const std::out_of_range&) {
    std::fprintf(stderr, "demo service: bad seed %s: a launch names an unknown file\n", path);
    return false;
  }
  return true;
}

// The commands of standard input (see the top of the file), until it ends.
void serve_commands(FakeQuarrytide& service) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "release") {
      service.service().release_stalled();
      std::cout << "released" << std::endl;
    } else if (command == "stalled") {
      std::size_t count = 0;
      long long ms = 0;
      words >> count >> ms;
      const bool held = service.service().wait_for_stalled(count, std::chrono::milliseconds(ms));
      std::cout << "stalled " << (held ? "yes" : "no") << std::endl;
    } else if (command == "count") {
      std::string method;
      std::string pattern;
      words >> method >> pattern;
      std::cout << "count " << service.requests_to(method, pattern).size() << std::endl;
    } else if (!command.empty()) {
      std::cout << "unknown " << command << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* seed = nullptr;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = argv[++i];
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 65535) {
        std::fprintf(stderr, "demo service: bad port %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "usage: %s [--seed FILE] [--port PORT]\n", argv[0]);
      return 2;
    }
  }

  // The signals are taken by sigwait below, not by a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Never outlive the script that started it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  FakeQuarrytideOptions options;
  options.preferred_port = port;
  FakeQuarrytide service(options);
  if (seed == nullptr) {
    seed_demo(service);
  } else if (!seed_from_file(service, seed)) {
    return 1;
  }
  std::cout << service.origin() << std::endl;
  // Detached: the process ends from the signal wait below, wherever this thread is.
  std::thread(serve_commands, std::ref(service)).detach();

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  return 0;
}
