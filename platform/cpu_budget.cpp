/*
 * Estimates how many CPUs the process can use and how busy the machine is. usable_cpu_count starts
 * from the size of the affinity mask and lowers it to the tightest cgroup quota found, either in
 * version 2 cpu.max files or in version 1 CFS quota and period files. machine_load does a single
 * read of /proc/loadavg. The parsing lives in functions that take text, separate from the
 * functions that read the files.
 */
#include "platform/cpu_budget.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zol {
namespace platform {

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts base-10 text followed only by spaces or newlines, since these files end in a newline;
// empty text and any other trailing characters are rejected.
bool parse_integer(const std::string& text, long long* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin) return false;
  while (*end == ' ' || *end == '\n') ++end;
  if (*end != '\0') return false;
  *value = v;
  return true;
}

int affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Returns 0 on failure; usable_cpu_count raises that to 1.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// The tightest whole-core limit from the cgroup folder up to the mount's
// root: a parent's quota binds its children too.
int cgroup_limit() {
  const std::string cgroups = read_text("/proc/self/cgroup");
  int limit = 0;
  auto tighten = [&limit](int cores) {
    if (cores > 0 && (limit == 0 || cores < limit)) limit = cores;
  };
  const std::string v2 = cgroup_path(cgroups, true);
  if (!v2.empty()) {
    // Walks upward by dropping the last component: /a/b reads a/b, then a, then the root cpu.max
    // (when dir is empty), then stops.
    for (std::string dir = v2;; dir = dir.substr(0, dir.find_last_of('/'))) {
      tighten(cores_from_cpu_max(read_text("/sys/fs/cgroup" + dir + "/cpu.max")));
      if (dir.empty() || dir == "/") break;
    }
  }
  const std::string v1 = cgroup_path(cgroups, false);
  if (!v1.empty()) {
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      // Inside a container the process's own folder is often the mount's root.
      for (const std::string& dir : {std::string(mount) + v1, std::string(mount)}) {
        long long quota = 0, period = 0;
        if (parse_integer(read_text(dir + "/cpu.cfs_quota_us"), &quota) &&
            parse_integer(read_text(dir + "/cpu.cfs_period_us"), &period)) {
          tighten(cores_from_cfs(quota, period));
        }
      }
    }
  }
  return limit;
}

}  // namespace

// Gives whole cores rounded down, at least 1 and at most 4096: 150000/100000 gives 1, and so does
// 50000/100000. A quota of -1 (unlimited) gives 0, which means no limit.
int cores_from_cfs(long long quota_us, long long period_us) {
  if (quota_us <= 0 || period_us <= 0) return 0;
  const long long cores = quota_us / period_us;
  return cores < 1 ? 1 : cores > 4096 ? 4096 : int(cores);
}

int cores_from_cpu_max(const std::string& text) {
  std::istringstream in(text);
  std::string quota, period;
  // "max 100000" means no limit (0), while "200000 100000" gives 2.
  if (!(in >> quota >> period) || quota == "max") return 0;
  long long q = 0, p = 0;
  if (!parse_integer(quota, &q) || !parse_integer(period, &p)) return 0;
  return cores_from_cfs(q, p);
}

// Returns -1 unless 1 to 7 digits followed by '/' come after the first three fields; for example,
// "0.5 0.4 0.3 3/512 99" gives 3.
int running_from_loadavg(const char* text) {
  // Three averages, then "running/total".
  const char* p = text;
  for (int field = 0; field < 3; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0' || *p == '\n') return -1;
    while (*p != ' ' && *p != '\0' && *p != '\n') ++p;
  }
  while (*p == ' ') ++p;
  long running = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 8; ++p, ++digits) running = running * 10 + (*p - '0');
  if (digits == 0 || digits == 8 || *p != '/') return -1;
  return int(running);
}

MachineLoad load_from_loadavg(const char* text) {
  MachineLoad load;
  load.running = running_from_loadavg(text);
  // "8.32": always a point, whatever the host's locale says.
  const char* p = text;
  while (*p == ' ') ++p;
  double whole = 0.0, fraction = 0.0, scale = 1.0;
  int digits = 0;
  // Allows at most 7 digits before the point, and the number must end at a space; otherwise
  // one_minute is left as constructed.
  for (; *p >= '0' && *p <= '9' && digits < 8; ++p, ++digits) whole = whole * 10.0 + (*p - '0');
  if (digits == 0 || digits == 8) return load;
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9' && scale > 1e-6; ++p) {
      scale /= 10.0;
      fraction += (*p - '0') * scale;
    }
  }
  if (*p != ' ') return load;
  load.one_minute = whole + fraction;
  return load;
}

std::string cgroup_path(const std::string& proc_self_cgroup, bool version2) {
  std::istringstream in(proc_self_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (version2) {
      // A version 2 line reads "0::/path". Version 1 lines list controllers, such as
      // "4:cpu,cpuacct:/path", and the first line naming cpu wins.
      if (id == "0" && controllers.empty()) return path;
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name == "cpu") return path;
    }
  }
  return std::string();
}

int usable_cpu_count() {
  int cores = affinity_count();
  if (cores < 1) cores = 1;
  const int limit = cgroup_limit();
  // A limit of 0 means no quota was found.
  if (limit > 0 && limit < cores) cores = limit;
  return cores;
}

int online_cpu_count() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // Clamped to 1..65536, which also covers the -1 that sysconf returns on failure.
  return cores < 1 ? 1 : cores > 1 << 16 ? 1 << 16 : int(cores);
}

MachineLoad machine_load() {
  // Read on every automatic prediction: no allocation, one short read.
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MachineLoad();
  char text[128];
  // A single read into 127 bytes leaves room for the terminator; the fields being parsed sit at
  // the start of the file.
  const ssize_t got = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (got <= 0) return MachineLoad();
  text[got] = '\0';
  return load_from_loadavg(text);
}

}  // namespace platform
}  // namespace zol
