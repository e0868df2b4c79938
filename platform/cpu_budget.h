#ifndef ZOL_PLATFORM_CPU_BUDGET_H
#define ZOL_PLATFORM_CPU_BUDGET_H

// How much of the machine this process may use and how much of it is taken
// right now: the readings behind the network's thread choice.

#include <string>

namespace zol {
namespace platform {

// Cores this process may run on: its CPU affinity, capped by the CPU
// quota of its cgroup (v2 cpu.max, or v1 cfs quota and period) rounded
// down. At least 1.
int usable_cpu_count();

// Cores online on the whole machine, at least 1.
int online_cpu_count();

// How busy the whole machine is, from /proc/loadavg: the tasks runnable
// at this moment (the kernel's nr_running, the caller included) and the
// one-minute load average (the caller's share included). Each is -1 when
// it cannot be read.
struct MachineLoad {
  int running = -1;
  double one_minute = -1.0;
};
MachineLoad machine_load();

// Parsers of the files above, apart so that tests can feed them text.
// Whole cores a cgroup v2 cpu.max line ("max 100000", "150000 100000")
// allows, at least 1; 0 for no limit or unreadable text.
int cores_from_cpu_max(const std::string& text);
// The same for cgroup v1 (cpu.cfs_quota_us, cpu.cfs_period_us); a quota
// of -1 is no limit.
int cores_from_cfs(long long quota_us, long long period_us);
// The running count ("13" of "8.32 4.03 1.64 13/230 24418"), or -1.
int running_from_loadavg(const char* text);
// Both readings of a /proc/loadavg text; -1 for each that is missing.
MachineLoad load_from_loadavg(const char* text);
// The cgroup path of the process for cgroup v2 ("0::/a/b") or for the v1
// hierarchy holding the "cpu" controller ("4:cpu,cpuacct:/a/b") in the
// text of /proc/self/cgroup; empty when there is none.
std::string cgroup_path(const std::string& proc_self_cgroup, bool version2);

}  // namespace platform
}  // namespace zol

#endif
