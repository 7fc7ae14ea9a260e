#pragma once
// An nginx of the benchmark's own: started on a free loopback port with its configuration, logs,
// pid and temporary folders inside a folder the benchmark owns, serving one folder of static files
// (sendfile on, byte ranges on), and stopped again when the object goes away. With `accept_puts`
// it also stores PUT bodies under that folder (WebDAV PUT, any size, missing folders made) and
// answers each PUT with a quoted ETag of its own, as object storage does.
//
// nginx runs in the foreground ("daemon off") as our child, so it is ended by its own process id
// and never outlives the benchmark by more than its graceful stop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace lanternwick::bench {

// A loopback TCP port that was free a moment ago (the kernel's pick for port 0).
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

inline bool loopback_port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// Where the nginx binary is: on PATH, else Debian's /usr/sbin (not on a plain user's PATH).
inline std::string nginx_binary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "nginx";
}

class NginxServer {
 public:
  // Serves `root` from nginx configured in `work` (created). Empty, with a message on stderr, when
  // nginx cannot be started or does not answer within 10 s.
  static std::optional<NginxServer> start(const std::filesystem::path& root,
                                          const std::filesystem::path& work,
                                          bool accept_puts = false) {
    std::filesystem::create_directories(work / "tmp");
    const int port = free_loopback_port();
    if (port <= 0) return std::nullopt;
    const auto config = work / "nginx.conf";
    {
      const std::string w = work.string();
      std::ofstream out(config);
      // Run as root, the workers would drop to "nobody"; keep them as whoever runs the bench.
      if (::geteuid() == 0) out << "user root;\n";
      out << "daemon off;\n"
          << "worker_processes 4;\n"
          << "pid " << w << "/nginx.pid;\n"
          << "error_log " << w << "/error.log warn;\n"
          << "events { worker_connections 1024; }\n"
          << "http {\n"
          << "  access_log off;\n"
          << "  sendfile on;\n"
          << "  tcp_nopush on;\n"
          << "  keepalive_timeout 65;\n"
          << "  default_type application/octet-stream;\n"
          << "  client_body_temp_path " << w << "/tmp/body;\n"
          << "  proxy_temp_path " << w << "/tmp/proxy;\n"
          << "  fastcgi_temp_path " << w << "/tmp/fastcgi;\n"
          << "  uwsgi_temp_path " << w << "/tmp/uwsgi;\n"
          << "  scgi_temp_path " << w << "/tmp/scgi;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port << ";\n"
          << "    root " << root.string() << ";\n"
          << (accept_puts ? "    location / {\n"
                            "      dav_methods PUT;\n"
                            "      create_full_put_path on;\n"
                            "      client_max_body_size 0;\n"
                            "      add_header ETag \"\\\"$request_id\\\"\" always;\n"
                            "    }\n"
                          : "    location / { }\n")
          << "  }\n"
          << "}\n";
    }
    const std::string binary = nginx_binary();
    // -e: the error log from the first moment, before the configuration names its own.
    std::vector<std::string> args = {binary,         "-p", work.string(), "-e",
                                     (work / "error.log").string(), "-c", config.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", binary.c_str());
      return std::nullopt;
    }
    NginxServer server(pid, port, work);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!loopback_port_accepts(port)) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        server.pid_ = -1;
        std::fprintf(stderr, "nginx exited at start; see %s/error.log\n", work.c_str());
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() > until) {
        std::fprintf(stderr, "nginx did not answer on port %d\n", port);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server;
  }

  NginxServer(NginxServer&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), port_(other.port_), work_(std::move(other.work_)) {}
  NginxServer& operator=(NginxServer&&) = delete;
  NginxServer(const NginxServer&) = delete;
  ~NginxServer() { stop(); }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

  // Graceful stop (SIGQUIT), then SIGKILL after 5 s; reaps the child.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  NginxServer(pid_t pid, int port, std::filesystem::path work)
      : pid_(pid), port_(port), work_(std::move(work)) {}

  pid_t pid_;
  int port_;
  std::filesystem::path work_;
};

}  // namespace lanternwick::bench
