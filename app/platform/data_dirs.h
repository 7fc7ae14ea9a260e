#pragma once
// The per-user folders of the application.
//
// Data folder: the per-user data folder of the desktop ($XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share when HOME is set and not empty), then "Quarrytide/Zezi/data". It
// holds "state.db" and "backend-settings.json". When neither variable gives a folder, the data
// folder is "." (the working directory) and nothing is created.
// Log folder: the data folder + "logs".
//
// Both are created with mode 0700, and one of ours that is wider is tightened to 0700 (their
// parents are made as the umask says): they hold every transfer's names and paths. Neither
// function fails: a folder that cannot be created or is not ours to tighten (a link, another
// user's) is passed over silently, and the path is answered all the same (whoever opens a file
// there reports the problem). Call them during
// start-up or from any thread; they only read the environment through `env`.

#include <filesystem>
#include <optional>

#include "app/platform/environment.h"

namespace lanternwick::app {

// The folders below the desktop's data folder.
inline constexpr std::string_view kDataSubfolder = "Quarrytide/Zezi/data";
inline constexpr std::string_view kLogSubfolder = "logs";

// The per-user data folder (created with its parents), or none when the desktop gives no
// per-user folder (app_data_dir then falls back to ".").
std::optional<std::filesystem::path> per_user_app_data_dir(
    const EnvReader& env = process_environment());

// The data folder, created with its parents when it is a per-user one.
std::filesystem::path app_data_dir(const EnvReader& env = process_environment());

// app_data_dir(env) + "logs", created with its parents.
std::filesystem::path log_dir(const EnvReader& env = process_environment());

}  // namespace lanternwick::app
