// The demo service of ./scripts/run: the fake Quarrytide service on 127.0.0.1 with a demo
// account and a room of files, so the application can be tried without a server.
//
//   lanternwick_demo_service [--seed FILE]
//
// Prints its origin ("http://127.0.0.1:<port>") as the first line of standard output, then
// serves until it is sent SIGTERM or SIGINT, or the process that started it ends. --seed replaces
// the demo data with a JSON file's (end-to-end tests):
//   {"users": [{"email", "password", "totpCode"?}],
//    "rooms": [{"id", "name", "slug", "files": [{"name", "folder"?, "content"}]}]}
// The demo data is made up and public; nothing here protects anything.

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/fake_quarrytide.h"

namespace {

using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeQuarrytide;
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
    for (const auto& entry : seed.value("rooms", nlohmann::json::array())) {
      const std::string id = entry.at("id").get<std::string>();
      service.add_room(room(id, entry.at("name").get<std::string>(), entry.value("slug", id)));
      for (const auto& file : entry.value("files", nlohmann::json::array())) {
        std::optional<std::string> folder;
        if (file.contains("folder")) folder = file.at("folder").get<std::string>();
        service.add_media(id, media(file.at("name").get<std::string>(), std::move(folder),
                                    file.value("content", std::string())));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "demo service: bad seed %s: %s\n", path, e.what());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* seed = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seed FILE]\n", argv[0]);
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

  FakeQuarrytide service;
  if (seed == nullptr) {
    seed_demo(service);
  } else if (!seed_from_file(service, seed)) {
    return 1;
  }
  std::cout << service.origin() << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  return 0;
}
