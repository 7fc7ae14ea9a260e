#pragma once
// Private to the SqliteTransferStore sources: the locked connection and the helpers every
// operation is built from (lock taking, error texts, UTF-8 refusal, list and load loops).

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error/error.h"
#include "core/runtime/poisonable_mutex.h"
#include "core/state/sqlite_connection.h"
#include "core/text/utf8.h"

namespace lanternwick::state {

// The one connection and the one lock that guards it.
struct LockedConnection {
  explicit LockedConnection(sqlite::Connection c) : connection(std::move(c)) {}

  PoisonableMutex mutex;
  sqlite::Connection connection;  // guarded by mutex
};

inline constexpr std::string_view kPoisonedText = "state sqlite mutex poisoned";
inline constexpr std::string_view kMaintenancePoisonedText = "sqlite lock poisoned";

inline CoreError state_error(std::string_view prefix, std::string_view detail) {
  std::string message(prefix);
  message += detail;
  return CoreError::state(std::move(message));
}

// "<words> failed: <detail>", the form of every write statement's failure.
inline CoreError failed(std::string_view words, std::string_view detail) {
  std::string message(words);
  message += " failed: ";
  message += detail;
  return CoreError::state(std::move(message));
}

// A column value, or the decode error "<label><database error>" (label such as
// "errors attempt decode failed: ").
template <class T>
Result<T> decoded(sqlite::DbResult<T> value, std::string_view label) {
  if (!value) return fail(state_error(label, value.error()));
  return std::move(*value);
}

// Runs `body(connection)` under the lock. A poisoned lock answers `poisoned_text` without running
// anything. An exception from the body poisons the lock on its way out (the guard sees it unwind)
// and is answered as a state error, so none leaves the store.
template <class Body>
auto with_lock(LockedConnection& shared, std::string_view poisoned_text, Body&& body)
    -> std::invoke_result_t<Body, sqlite::Connection&> {
  try {
    auto guard = shared.mutex.lock();
    if (!guard) return fail(CoreError::state(std::string(poisoned_text)));
    return body(shared.connection);
  } catch (const std::exception& e) {
    return fail(state_error("state store operation aborted: ", e.what()));
  } catch (...) {
    return fail(CoreError::state("state store operation aborted"));
  }
}

// The time text to store for a caller-supplied one: unchanged unless blank, else the current time.
std::string stamp_or_now(const std::string& given);

// Refuses text parameters that are not valid UTF-8, before any statement runs:
// "<words> failed: <column> is not valid UTF-8". `columns[i]` names `values[i]`.
Result<void> require_utf8(std::string_view words, std::span<const sqlite::SqlValue> values,
                          std::span<const std::string_view> columns);

// The three texts of a listing's failures before its rows are read: prepare, query (binding) and
// iterate (stepping), each a full prefix such as "prepare list transfers failed: ".
struct ListTexts {
  std::string_view prepare;
  std::string_view query;
  std::string_view iterate;
};

// Prepares `sql`, binds `params` and reads every row with `read_row(statement)`, which answers
// Result<Record>. The first failure ends the listing; no partial list is answered.
template <class ReadRow>
auto list_rows(const sqlite::Connection& connection, std::string_view sql,
               std::span<const sqlite::SqlValue> params, const ListTexts& texts, ReadRow&& read_row)
    -> Result<std::vector<typename std::invoke_result_t<ReadRow, sqlite::Statement&>::value_type>> {
  using Record = typename std::invoke_result_t<ReadRow, sqlite::Statement&>::value_type;
  auto statement = connection.prepare(sql);
  if (!statement) return fail(state_error(texts.prepare, statement.error()));
  if (auto bound = statement->bind_all(params); !bound) {
    return fail(state_error(texts.query, bound.error()));
  }
  std::vector<Record> records;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(state_error(texts.iterate, row.error()));
    if (!*row) break;
    auto record = read_row(*statement);
    if (!record) return fail(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// As list_rows, for listings of thousands: each row is read by `read_into(statement, record)`
// (answering Result<void>) straight into its place at the end of the list, which first gets room
// for as many records as `count_sql` (a query answering one integer) counts, so no record is moved
// on its way in. A failing count only costs that room; the listing's answer is list_rows'.
template <class Record, class ReadInto>
Result<std::vector<Record>> list_rows_in_place(const sqlite::Connection& connection,
                                               std::string_view sql,
                                               std::span<const sqlite::SqlValue> params,
                                               std::string_view count_sql, const ListTexts& texts,
                                               ReadInto&& read_into) {
  std::vector<Record> records;
  if (auto count = connection.prepare(count_sql); count) {
    if (auto row = count->step(); row && *row) {
      if (auto n = count->integer(0); n && *n > 0) records.reserve(static_cast<std::size_t>(*n));
    }
  }
  auto statement = connection.prepare(sql);
  if (!statement) return fail(state_error(texts.prepare, statement.error()));
  if (auto bound = statement->bind_all(params); !bound) {
    return fail(state_error(texts.query, bound.error()));
  }
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(state_error(texts.iterate, row.error()));
    if (!*row) break;
    Record& record = records.emplace_back();
    if (auto read = read_into(*statement, record); !read) return fail(std::move(read.error()));
  }
  return records;
}

// A single-row query: prepares `sql` (failure: `prepare_text`), binds and steps once (failure:
// `query_text`); no row answers nullopt, else `read_row(statement)` decides.
template <class ReadRow>
auto load_row(const sqlite::Connection& connection, std::string_view sql,
              std::span<const sqlite::SqlValue> params, std::string_view prepare_text,
              std::string_view query_text, ReadRow&& read_row)
    -> Result<
        std::optional<typename std::invoke_result_t<ReadRow, sqlite::Statement&>::value_type>> {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(state_error(prepare_text, statement.error()));
  if (auto bound = statement->bind_all(params); !bound) {
    return fail(state_error(query_text, bound.error()));
  }
  auto row = statement->step();
  if (!row) return fail(state_error(query_text, row.error()));
  if (!*row) return std::nullopt;
  auto record = read_row(*statement);
  if (!record) return fail(std::move(record.error()));
  return std::move(*record);
}

}  // namespace lanternwick::state
