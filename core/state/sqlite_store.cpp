/*
 * Opens the state database and builds the store around it, and holds two helpers that the store's
 * operations share for time stamps and UTF-8 checks. open() creates the parent folder, checks the
 * name, opens and configures the connection, migrates the schema and then moves the connection
 * behind the lock. The order matters, since SQLite creates a missing file but not its folder, and
 * the store is handed out after the schema is in place. A failure at any of these steps is
 * answered as an error.
 */
#include "core/state/sqlite_store.h"

#include <sqlite3.h>

#include <system_error>

#include "core/state/schema.h"
#include "core/state/sqlite_store_internal.h"
#include "core/state/store_time.h"

namespace lanternwick::state {
namespace {

// SQLITE_OPEN_URI makes SQLite read a name starting with "file:" as a URI, which is why
// database_file() has to parse such names as well.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX;  // the store's own lock serialises every use
constexpr int kBusyTimeoutMs = 5'000;

// The value of one hexadecimal digit, for example 11 for 'b' or 'B', and -1 for other characters.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file a database name refers to. For a URI name ("file:" ...) that is its path part, without
// authority, query and fragment, percent-decoded as SQLite decodes it; otherwise the name itself.
// Without this, the folder of "file:/data/state.db" would be taken as "file:/data".
std::filesystem::path database_file(const std::filesystem::path& name) {
  std::string_view text = name.native();
  if (!text.starts_with("file:")) return name;
  text.remove_prefix(5);
  if (text.starts_with("//")) {
    // The search starts behind the two slashes, so "//localhost/data/state.db" becomes
    // "/data/state.db". Without a further slash there is no path, and open() then creates no
    // folder.
    const auto slash = text.find('/', 2);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  text = text.substr(0, text.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%20" becomes 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it, such
    // as a final "%4", is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::string stamp_or_now(const std::string& given) {
  return is_blank(given) ? current_store_time() : given;
}

// Checks texts by position against their column names and reports the first bad one. It stops at
// the end of the shorter list, so a caller can check just the leading values; NULLs and integers
// are passed over.
Result<void> require_utf8(std::string_view words, std::span<const sqlite::SqlValue> values,
                          std::span<const std::string_view> columns) {
  for (std::size_t i = 0; i < values.size() && i < columns.size(); ++i) {
    const auto* text = std::get_if<std::string_view>(&values[i]);
    if (text != nullptr && !is_valid_utf8(*text)) {
      return fail(failed(words, std::string(columns[i]) + " is not valid UTF-8"));
    }
  }
  return {};
}

Result<std::shared_ptr<SqliteTransferStore>> SqliteTransferStore::open(
    const std::filesystem::path& path) {
  // A bare name such as "state.db" has no parent, so there is nothing to create.
  if (const auto parent = database_file(path).parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(CoreError::io("create state dir failed: " + ec.message()));
  }

  const std::string& native = path.native();
  // SQLite takes the name as a C string that ends at the first NUL, so it would open a different,
  // shorter path.
  if (native.find('\0') != std::string::npos) {
    return fail(CoreError::state("sqlite open failed: path contains a NUL character"));
  }
  if (!is_valid_utf8(native)) {
    return fail(CoreError::state("sqlite open failed: path is not valid UTF-8"));
  }

  auto connection = sqlite::Connection::open(native, kOpenFlags);
  if (!connection) return fail(state_error("sqlite open failed: ", connection.error()));
  sqlite3_extended_result_codes(connection->handle(), 1);
  // Set before the migration, so that the schema work also waits for a lock held by another
  // process.
  sqlite3_busy_timeout(connection->handle(), kBusyTimeoutMs);

  // On failure the connection goes out of scope here and is closed before the error is answered.
  if (auto migrated = migrate(*connection); !migrated) return fail(std::move(migrated.error()));

  // Allocating the shared objects can throw; the exception is turned into a state error here.
  try {
    auto shared = std::make_shared<LockedConnection>(std::move(*connection));
    return std::make_shared<SqliteTransferStore>(std::move(shared));
  } catch (const std::exception& e) {
    return fail(state_error("sqlite open failed: ", e.what()));
  }
}

SqliteTransferStore::SqliteTransferStore(std::shared_ptr<LockedConnection> connection)
    : shared_(std::move(connection)) {}

SqliteTransferStore::~SqliteTransferStore() = default;

void SqliteTransferStore::with_connection_for_testing(const std::function<void(sqlite3*)>& fn) {
  auto guard = shared_->mutex.lock();
  if (!guard) return;
  fn(shared_->connection.handle());
}

}  // namespace lanternwick::state
