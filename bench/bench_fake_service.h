#pragma once
// The test suites' fake service as a benchmark's service: the user the engine signs in as and the
// room it uploads into.

#include <string>
#include <string_view>
#include <utility>

#include "tests/support/fake_quarrytide.h"

namespace lanternwick::bench {

// Adds the user `email` (password "bench") and the room `room_id` ("Bench") to `fake`.
inline void add_bench_user_and_room(testing::FakeQuarrytide& fake, std::string_view email,
                                    std::string_view room_id) {
  testing::FakeUser user;
  user.email = std::string(email);
  user.password = "bench";
  fake.add_user(std::move(user));
  testing::FakeRoom room;
  room.id = std::string(room_id);
  room.name = "Bench";
  fake.add_room(std::move(room));
}

}  // namespace lanternwick::bench
