#pragma once
// Random identifiers: UUID version 4 texts drawn from the kernel's random source (getrandom(2)),
// for the ids of transfers and transfer jobs. Any thread.

#include <cstddef>
#include <string>
#include <vector>

namespace lanternwick {

// A new random UUID v4 in its canonical lower-case form, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
// (y one of 8, 9, a, b).
std::string random_uuid_v4();

// `count` new ids as random_uuid_v4 makes them, their random bytes drawn together: a batch of
// thousands reads the random source once instead of once an id.
std::vector<std::string> random_uuids_v4(std::size_t count);

}  // namespace lanternwick
