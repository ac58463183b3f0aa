// The script runner tests install at <root>/usr/bin/scriptrun: it appends its arguments (after
// the program name) as one JSON array line to "scriptrun.calls" beside itself and exits at once.
// The line goes out in one write, so a reader sees whole lines only.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 2;
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const std::string line =
      args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string log = (self.parent_path() / "scriptrun.calls").string();
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
  return written == static_cast<ssize_t>(line.size()) ? 0 : 2;
}
