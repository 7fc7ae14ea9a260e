/*
 * Encodes the tray image as a PNG and puts it on disk where it can be loaded by path.
 * write_tray_icon_png encodes first, so an unusable image leaves the disk untouched, then prepares
 * the folder, fills a fresh temporary file and renames it over the target. The PNG container is
 * assembled by hand, with zlib supplying the compression and the checksums. Failed system calls
 * come back as text naming the step, the path and the system's reason.
 */
#include "app/shell/tray/tray_icon_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "app/platform/data_dirs.h"
#include "core/runtime/random_uuid.h"

namespace lanternwick::shell {

namespace {

constexpr std::string_view kRuntimeSubfolder = "quarrytide-lanternwick";

// PNG integers go most significant byte first: 300 becomes 0, 0, 1, 44.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // Marked after the length field because a chunk's CRC covers its type and data but not its
  // length. The length counts the data alone, so an empty IEND still takes 12 bytes: length, type
  // and CRC.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32_z(0, out.data() + start, out.size() - start);
  put_u32(out, static_cast<std::uint32_t>(crc));
}

std::string sys_text(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// The folder, made 0700 when missing; it must be a real folder of this user.
host::FacilityResult<void> ensure_private_dir(const std::filesystem::path& folder) {
  // An error making the parents is not reported here; the mkdir below then fails and gives the
  // reason.
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  // An existing entry is no failure, as an earlier run may have left the folder; the checks below
  // decide whether it is acceptable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(sys_text("create icon folder", folder, errno));
  }
  struct stat st {};
  // lstat examines the entry itself, so a symbolic link to a folder does not pass as a folder.
  if (::lstat(folder.c_str(), &st) != 0) {
    return std::unexpected(sys_text("inspect icon folder", folder, errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected("icon folder " + folder.string() + " is not a private folder");
  }
  return {};
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
  const std::size_t row = std::size_t{image.width} * 4;
  // The exact size is what keeps subspan below within the pixels: 32 x 32 needs rows of 128 bytes,
  // 4096 in all.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != row * image.height) return {};
  // Every scanline with filter type 0 (none) in front.
  std::vector<std::uint8_t> raw;
  // One extra byte a row for the filter type: 129 x 32 = 4128 for a 32 x 32 image.
  raw.reserve((row + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    const auto line = image.rgba.subspan(y * row, row);
    raw.insert(raw.end(), line.begin(), line.end());
  }
  // Goes in as the worst-case capacity and comes back from compress2 as the length used, to which
  // the buffer is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);

  std::vector<std::uint8_t> header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter 0, no interlace

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

std::filesystem::path tray_runtime_dir(const app::EnvReader& env) {
  // An unset, empty or relative value falls through to the data folder.
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::filesystem::path base(*runtime);
    if (base.is_absolute()) return base / kRuntimeSubfolder;
  }
  return app::app_data_dir(env) / "runtime";
}

host::FacilityResult<std::filesystem::path> write_tray_icon_png(const std::filesystem::path& folder,
                                                                const RgbaImage& image) {
  const auto png = encode_png(image);
  if (png.empty()) return std::unexpected(std::string("the icon image cannot be encoded"));
  if (auto made = ensure_private_dir(folder); !made) return std::unexpected(made.error());

  const auto target = folder / (std::string(kTrayIconFileStem) + ".png");
  // Kept in the target's own folder because rename replaces a file in one step only within a file
  // system.
  const auto temp =
      folder / (std::string(".").append(kTrayIconFileStem) + "-" + random_uuid_v4() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(sys_text("create icon file", temp, errno));
  std::size_t written = 0;
  int write_error = 0;
  // write may take fewer bytes than asked, so each pass goes on from `written`; an interrupted
  // call is repeated.
  while (written < png.size()) {
    const auto n = ::write(fd, png.data() + written, png.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // After a write error the rename is not attempted, so an icon already in place survives.
  if (write_error != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    const int error = write_error != 0 ? write_error : errno;
    ::unlink(temp.c_str());
    return std::unexpected(sys_text("write icon file", target, error));
  }
  return target;
}

}  // namespace lanternwick::shell
