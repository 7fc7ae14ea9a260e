#pragma once
// run_child: runs a program as a child process, feeds it bytes on standard input and collects
// what it writes, without a shell.
//
// The program is argv[0], looked up through PATH as execvp does, and gets exactly the arguments
// given: nothing is parsed, quoted or expanded, so no argument can change what runs. The child
// inherits the environment of the process and nothing else: its standard streams are pipes (or
// /dev/null) and every other descriptor is closed.
//
// Standard input is written while both output streams are read, so a child that fills one pipe
// before reading the other cannot deadlock the exchange. The call blocks until the child has
// closed its output and exited. Without a time limit it may wait for ever (a child may be waiting
// for the user); with one, a child still running when the limit has passed is killed (SIGKILL)
// and the run fails as timed_out. The child is always reaped before the call returns, whatever
// failed.
//
// Thread-safe: any thread may call it, also several at once. It blocks SIGPIPE on the calling
// thread while it writes, so a child that exits without reading its input cannot kill the process.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick::auth {

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] is the program; must not be empty
  // Written to the child's standard input, which is then closed. Empty: the child reads
  // /dev/null. The bytes must stay alive for the call.
  std::string_view standard_input;
  bool capture_standard_output = true;  // false: the child's standard output goes to /dev/null
};

// How the child ended, from its wait status.
class ChildExit {
 public:
  explicit ChildExit(int wait_status) : wait_status_(wait_status) {}

  // The exit status of a child that exited, none when a signal ended it.
  std::optional<int> exit_code() const;
  // The signal that ended the child, none when it exited.
  std::optional<int> signal() const;
  bool success() const { return exit_code() == 0; }
  // "exited with status 2" or "was terminated by signal 9".
  std::string describe() const;

 private:
  int wait_status_;
};

struct ChildOutput {
  ChildExit exit;
  std::string standard_output;  // empty when not captured
  std::string standard_error;
};

// Where a run went wrong.
enum class ChildFailure {
  start,        // the program could not be started (not found, not executable, no resources)
  write_input,  // writing standard input failed (the child closed it early)
  collect,      // reading the output or waiting for the child failed
  timed_out,    // the child outlived the time limit and was killed
};

struct ChildError {
  ChildFailure stage;
  std::string
      message;  // the system's text, e.g. "cannot start secret-tool: No such file or directory"
};

// `time_limit`: how long the child may run, counted from its start; none: no limit.
std::expected<ChildOutput, ChildError> run_child(
    const ChildCommand& command, std::optional<std::chrono::milliseconds> time_limit = {});

}  // namespace lanternwick::auth
