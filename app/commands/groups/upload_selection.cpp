#include "app/commands/groups/upload_selection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/commands/groups/undecoded_path.h"
#include "core/fs/path_names.h"
#include "core/text/utf8.h"

namespace lanternwick::commands {
namespace {

using Outcome = std::expected<void, std::string>;

constexpr std::string_view kFolderNamesNotUnicodeText =
    "Folder names must be valid Unicode to upload them.";

constexpr std::array<std::string_view, 14> kIgnoredNames{
    ".DS_Store",   ".ds_store",       "Thumbs.db",        "thumbs.db",
    "desktop.ini", "Desktop.ini",     ".Spotlight-V100",  ".Trashes",
    ".fseventsd",  ".TemporaryItems", ".VolumeIcon.icns", ".com.apple.timemachine.donotpresent",
    "__MACOSX",    ".directory"};

// Listings kept open along one branch; deeper folders are read whole when they are entered, so a
// very deep tree cannot run the process out of descriptors.
constexpr std::size_t kMaxOpenListings = 64;

std::string os_text(int errno_value) { return std::system_category().message(errno_value); }

std::string shown(std::string_view path) { return text::decode_utf8_lossy(path); }

std::string quoted(std::string_view before, std::string_view path, std::string_view after) {
  std::string out(before);
  out += shown(path);
  out += after;
  return out;
}

std::string not_unicode_file_text(std::string_view path) {
  return quoted("Upload path '", path, "' contains a filename that is not valid Unicode.");
}

std::string not_unicode_folder_text(std::string_view path) {
  return quoted("Upload folder '", path, "' has no valid name.");
}

// Why a selected path that is the lossy text of `undecoded` is refused.
std::string undecoded_refusal(const std::string& selected, const UndecodedPath& undecoded) {
  if (!undecoded.name_not_unicode) return std::string(kFolderNamesNotUnicodeText);
  return undecoded.is_folder ? not_unicode_folder_text(selected) : not_unicode_file_text(selected);
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class EntryKind { kFolder, kLink, kOther };

struct ListedEntry {
  std::string name;
  EntryKind kind;
};

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

// Appends `name` to the room folder `folder` as the room reads it: "\" separates there, so the
// name may stand for several segments; empty ones vanish. False, with `folder` left unfinished,
// for a "." or ".." segment.
bool append_room_segments(std::string& folder, std::string_view name) {
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(at, end - at);
    at = end + 1;
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") return false;
    if (!folder.empty()) folder += '/';
    folder += segment;
  }
  return true;
}

// One folder of the current branch of the walk.
struct Frame {
  DirHandle dir;                      // the open listing, or
  std::vector<ListedEntry> buffered;  // the whole listing, read when entered (deep folders)
  std::size_t next = 0;
  std::filesystem::path path;  // the folder as entry paths are built from it
  std::string folder_path;     // the room folder of its files
  // Why its files cannot be queued: the first folder name from the selected folder down that is
  // not UTF-8 or that names an unsafe room segment. Reported only once a file is met below it.
  std::optional<std::string_view> folder_refusal;
  // Its path is its own fs::path_identity, and so then is the path of each entry built from it.
  bool path_is_identity = false;
};

// Walks one selected folder and adds its files.
class FolderWalk {
 public:
  FolderWalk(const std::string& selected, std::string_view open_as, std::string folder_path,
             std::optional<std::string_view> folder_refusal, std::stop_token stop)
      : selected_(selected),
        open_as_(open_as),
        root_folder_path_(std::move(folder_path)),
        root_refusal_(folder_refusal),
        stop_(std::move(stop)) {}

  template <class Add>
  Outcome run(Add&& add) {
    const int fd = open_folder(AT_FDCWD, open_as_.c_str());
    if (fd < 0) return fail_on(selected_, errno);
    Frame root;
    root.path = selected_;
    root.folder_path = root_folder_path_;
    root.folder_refusal = root_refusal_;
    root.path_is_identity = fs::is_path_identity(selected_);
    if (auto opened = attach(root, fd); !opened) return opened;
    frames_.push_back(std::move(root));

    while (!frames_.empty()) {
      if (stop_.stop_requested()) throw UploadScanStopped();
      auto next = next_entry(frames_.back());
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) {
        frames_.pop_back();
        continue;
      }
      ListedEntry& entry = **next;
      switch (entry.kind) {
        case EntryKind::kLink:
          break;
        case EntryKind::kFolder:
          if (auto entered = enter(entry.name); !entered) return entered;
          break;
        case EntryKind::kOther:
          if (auto added = file(entry.name, add); !added) return added;
          break;
      }
    }
    return {};
  }

 private:
  static int open_folder(int at, const char* path) {
    int fd = -1;
    do {
      fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  Outcome fail_on(const std::filesystem::path& concerned, int errno_value) const {
    return std::unexpected(
        quoted("Read upload folder '", selected_, "' failed: IO error for operation on ") +
        shown(concerned.native()) + ": " + os_text(errno_value));
  }

  // Takes ownership of `fd` as the frame's listing; read whole when the branch is deep.
  Outcome attach(Frame& frame, int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return fail_on(frame.path, error);
    }
    frame.dir.reset(dir);
    if (frames_.size() < kMaxOpenListings) return {};
    for (;;) {
      auto entry = read_entry(frame);
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (!*entry) break;
      frame.buffered.push_back(std::move(**entry));
    }
    frame.dir.reset();
    return {};
  }

  std::expected<std::optional<ListedEntry>, std::string> read_entry(Frame& frame) {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(frame.dir.get());
      if (e == nullptr) {
        if (errno != 0) return std::unexpected(fail_on(frame.path, errno).error());
        return std::nullopt;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::kOther;
      switch (e->d_type) {
        case DT_LNK:
          kind = EntryKind::kLink;
          break;
        case DT_DIR:
          kind = EntryKind::kFolder;
          break;
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(::dirfd(frame.dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(fail_on(frame.path / name, errno).error());
          }
          kind = kind_of_mode(st.st_mode);
          break;
        }
        default:
          break;
      }
      return ListedEntry{std::string(name), kind};
    }
  }

  std::expected<std::optional<ListedEntry>, std::string> next_entry(Frame& frame) {
    if (frame.dir) return read_entry(frame);
    if (frame.next == frame.buffered.size()) return std::nullopt;
    return std::move(frame.buffered[frame.next++]);
  }

  Outcome enter(const std::string& name) {
    const bool valid = text::is_valid_utf8(name);
    if (valid && is_ignored_upload_folder(name)) return {};
    Frame& parent = frames_.back();
    Frame child;
    child.path = parent.path / name;
    child.folder_refusal = parent.folder_refusal;
    child.path_is_identity = parent.path_is_identity;
    if (!child.folder_refusal) {
      child.folder_path = parent.folder_path;
      if (!valid) {
        child.folder_refusal = kFolderNamesNotUnicodeText;
      } else if (!append_room_segments(child.folder_path, name)) {
        child.folder_refusal = kUnsafeHierarchyText;
      }
    }
    const int fd = parent.dir ? open_folder(::dirfd(parent.dir.get()), name.c_str())
                              : open_folder(AT_FDCWD, child.path.c_str());
    if (fd < 0) return fail_on(child.path, errno);
    if (auto opened = attach(child, fd); !opened) return opened;
    frames_.push_back(std::move(child));
    return {};
  }

  // `folder / name` as one text, never parsed here: the operator copies the folder's parsed path
  // and parses the whole again for every file, and the command parses each file's path itself.
  static std::string joined(const std::filesystem::path& folder, std::string_view name) {
    const std::string& base = folder.native();
    std::string text;
    text.reserve(base.size() + 1 + name.size());
    text += base;
    if (!base.empty() && base.back() != '/') text += '/';
    text += name;
    return text;
  }

  template <class Add>
  Outcome file(const std::string& name, Add& add) {
    const Frame& folder = frames_.back();
    std::string path = joined(folder.path, name);
    if (!text::is_valid_utf8(name)) {
      std::string refusal = not_unicode_file_text(path);
      return add(std::move(path), std::nullopt, std::move(refusal), folder.path_is_identity);
    }
    if (is_ignored_upload_name(name)) return {};
    if (folder.folder_refusal == kFolderNamesNotUnicodeText) {
      return add(std::move(path), std::nullopt, std::string(kFolderNamesNotUnicodeText),
                 folder.path_is_identity);
    }
    if (folder.folder_refusal) return std::unexpected(std::string(*folder.folder_refusal));
    // Folder names that map to no segment at all (a lone "\") can leave the room's root.
    if (folder.folder_path.empty()) {
      return add(std::move(path), std::nullopt, std::nullopt, folder.path_is_identity);
    }
    return add(std::move(path), folder.folder_path, std::nullopt, folder.path_is_identity);
  }

  const std::string& selected_;
  std::string open_as_;
  std::string root_folder_path_;
  std::optional<std::string_view> root_refusal_;
  std::stop_token stop_;
  std::vector<Frame> frames_;
};

// A set of hashes in one table (open addressing, half full at most): one allocation as it grows,
// none per hash. 0 marks a free place, so a hash of 0 is kept as 1.
class HashSet {
 public:
  // False when `hash` was in the set already.
  bool insert(std::size_t hash) {
    if (hash == 0) hash = 1;
    if (2 * (count_ + 1) > slots_.size()) grow();
    if (!place(slots_, hash)) return false;
    ++count_;
    return true;
  }

 private:
  static bool place(std::vector<std::size_t>& slots, std::size_t hash) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      if (slots[at] == hash) return false;
      if (slots[at] == 0) {
        slots[at] = hash;
        return true;
      }
    }
  }

  void grow() {
    std::vector<std::size_t> larger(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
    for (std::size_t hash : slots_) {
      if (hash != 0) place(larger, hash);
    }
    slots_ = std::move(larger);
  }

  std::vector<std::size_t> slots_;  // a power of two in size, or empty
  std::size_t count_ = 0;
};

// The paths entered so far, by identity (fs::path_identity). Nearly every path is new, and most
// are their own identity: each is kept as a hash of its identity, with no copy of its text. Only
// when two hashes meet are identities compared, from then on in a set of the texts themselves,
// rebuilt once from the entries.
class EnteredPaths {
 public:
  // True when no path of the same identity is among `entered` (every path entered before, in
  // order); `path` counts as entered from then on. `is_identity`: the caller knows `path` to be
  // its own identity.
  bool enter(std::string_view path, const std::vector<UploadSelectionEntry>& entered,
             bool is_identity) {
    std::string made;
    std::string_view identity = path;
    if (!is_identity && !fs::is_path_identity(path)) {
      made = fs::path_identity(path);
      identity = made;
    }
    if (texts_.empty()) {
      if (hashes_.insert(std::hash<std::string_view>{}(identity))) return true;
      for (const UploadSelectionEntry& entry : entered) {
        texts_.insert(fs::path_identity(entry.path));
      }
      hashes_ = HashSet{};
    }
    return texts_.emplace(identity).second;
  }

 private:
  HashSet hashes_;
  std::unordered_set<std::string> texts_;  // once two hashes met
};

// The result list with its set of entered paths and the batch limit.
class Collector {
 public:
  Outcome add(std::string path, std::optional<std::string> folder_path,
              std::optional<std::string> refusal = std::nullopt, bool is_identity = false) {
    if (!entered_.enter(path, entries_, is_identity)) return {};
    if (entries_.size() == kUploadBatchLimit) {
      return std::unexpected(std::string(kUploadBatchLimitText));
    }
    entries_.push_back({std::move(path), std::move(folder_path), std::move(refusal)});
    return {};
  }

  std::vector<UploadSelectionEntry> take() { return std::move(entries_); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<UploadSelectionEntry> entries_;
  EnteredPaths entered_;
};

}  // namespace

bool is_ignored_upload_name(std::string_view name) {
  if (name.starts_with("._")) return true;
  for (std::string_view ignored : kIgnoredNames) {
    if (name == ignored) return true;
  }
  return false;
}

bool is_ignored_upload_folder(std::string_view name) {
  return name.starts_with('.') || is_ignored_upload_name(name);
}

std::expected<std::optional<std::string>, std::string> validate_upload_destination(
    const std::optional<std::string>& folder_path) {
  if (!folder_path) return std::nullopt;
  std::string text(text::trim_white_space(*folder_path));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string joined;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view segment = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") {
      return std::unexpected(std::string(kUnsafeDestinationText));
    }
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::expected<std::vector<UploadSelectionEntry>, std::string> expand_upload_selection(
    std::vector<std::string> paths, std::optional<std::string> folder_path, std::stop_token stop) {
  auto destination = validate_upload_destination(folder_path);
  if (!destination) return std::unexpected(std::move(destination.error()));

  Collector found;
  auto add = [&found](std::string path, std::optional<std::string> folder,
                      std::optional<std::string> refusal, bool is_identity) {
    return found.add(std::move(path), std::move(folder), std::move(refusal), is_identity);
  };
  for (const std::string& selected : paths) {
    if (stop.stop_requested()) throw UploadScanStopped();
    // The pickers and the drop send a name that is not UTF-8 as lossy text, which names nothing:
    // the file it stood for is refused for what it is, not reported missing.
    if (const auto undecoded = find_undecoded_path(selected)) {
      if (undecoded->is_link) continue;
      if (auto added = found.add(selected, std::nullopt, undecoded_refusal(selected, *undecoded));
          !added) {
        return std::unexpected(std::move(added.error()));
      }
      continue;
    }
    // The selected thing itself, by its names alone: "x/" and "x/." must not reach through a link
    // named x to what it points at.
    std::string examined = fs::path_identity(selected);
    if (examined.empty()) examined.push_back('.');
    struct stat st {};
    if (::lstat(examined.c_str(), &st) != 0) {
      return std::unexpected(quoted("Read dropped path '", selected, "' failed: ") +
                             os_text(errno));
    }
    const EntryKind kind = kind_of_mode(st.st_mode);
    if (kind == EntryKind::kLink) continue;
    const auto name = fs::last_path_name(selected);
    const bool named = name && text::is_valid_utf8(*name);
    if (name && !named) {
      const std::string refusal = kind == EntryKind::kFolder ? not_unicode_folder_text(selected)
                                                             : not_unicode_file_text(selected);
      if (auto added = found.add(selected, std::nullopt, refusal); !added) {
        return std::unexpected(std::move(added.error()));
      }
      continue;
    }
    if (kind == EntryKind::kFolder) {
      if (!named) return std::unexpected(not_unicode_folder_text(selected));
      if (is_ignored_upload_folder(*name)) continue;
      std::string folder = destination->value_or("");
      std::optional<std::string_view> refusal;
      if (!append_room_segments(folder, *name)) refusal = kUnsafeHierarchyText;
      FolderWalk walk(selected, examined, std::move(folder), refusal, stop);
      if (auto walked = walk.run(add); !walked) return std::unexpected(std::move(walked.error()));
      continue;
    }
    if (!named)
      return std::unexpected(quoted("Upload path '", selected, "' has no valid filename."));
    if (is_ignored_upload_name(*name)) continue;
    if (auto added = found.add(selected, *destination); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (found.empty()) {
    return std::unexpected(
        std::string("No uploadable files were found in the selected files or folders."));
  }
  return found.take();
}

}  // namespace lanternwick::commands
