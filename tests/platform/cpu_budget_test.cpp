// The readings behind the network's thread choice, from the text of the
// files they come from.

#include <gtest/gtest.h>

#include <string>

#include "platform/cpu_budget.h"

namespace {

// Rows fix the cores a quota/period text yields: quota over period rounded down but at least 1
// (150000/100000 and 50000/100000 both give 1), and 0 for "max", a zero period, a negative or
// malformed quota, or empty text.
TEST(CpuBudget, CgroupQuotaInWholeCores) {
  const struct {
    const char* text;
    int cores;
  } rows[] = {
      {"max 100000\n", 0},      {"200000 100000\n", 2}, {"150000 100000\n", 1}, {"50000 100000\n", 1},
      {"400000 100000", 4},     {"", 0},                {"garbage", 0},         {"100000 0\n", 0},
      {"-1 100000\n", 0},       {"12x 100000\n", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(zol::platform::cores_from_cpu_max(r.text), r.cores) << '"' << r.text << '"';
  // A quota of -1 gives 0 like "max", and 20000 over 100000 still gives 1.
  EXPECT_EQ(zol::platform::cores_from_cfs(-1, 100000), 0);
  EXPECT_EQ(zol::platform::cores_from_cfs(300000, 100000), 3);
  EXPECT_EQ(zol::platform::cores_from_cfs(20000, 100000), 1);
}

// The count before the slash in the fourth field is the result ("13/230" gives 13); missing or
// unparsable fields give -1.
TEST(CpuBudget, RunningTasksFromLoadAverage) {
  const struct {
    const char* text;
    int running;
  } rows[] = {
      {"8.32 4.03 1.64 13/230 24418\n", 13}, {"0.00 0.01 0.05 1/80 11206\n", 1}, {"0.00 0.01 0.05 x/80 1\n", -1},
      {"0.00 0.01\n", -1},                    {"", -1},                           {"1 2 3 123456789/9 1", -1},
  };
  for (const auto& r : rows) EXPECT_EQ(zol::platform::running_from_loadavg(r.text), r.running) << '"' << r.text << '"';
}

// Load and running count parse separately: "1,25" fails only the load, so its "2/9" still gives 2.
TEST(CpuBudget, OneMinuteLoadOfLoadavgText) {
  const struct {
    const char* text;
    double load;
    int running;
  } rows[] = {
      {"8.32 4.03 1.64 13/230 24418\n", 8.32, 13}, {"0.00 0.01 0.05 1/80 11206\n", 0.0, 1},
      {"12 1 1 2/9 1\n", 12.0, 2},                 {"1,25 1 1 2/9 1\n", -1.0, 2},
      {"", -1.0, -1},                             {"x 1 1 1/1 1", -1.0, 1},
  };
  for (const auto& r : rows) {
    const zol::platform::MachineLoad load = zol::platform::load_from_loadavg(r.text);
    EXPECT_DOUBLE_EQ(load.one_minute, r.load) << '"' << r.text << '"';
    EXPECT_EQ(load.running, r.running) << '"' << r.text << '"';
  }
}

// The first form needs a controller list holding exactly "cpu" ("cpuacct" alone misses), the
// second a "0::" line; asking for the wrong form gives "".
TEST(CpuBudget, CgroupPathOfEachVersion) {
  const std::string v1 = "9:name=systemd:/\n4:memory:/job/7\n2:cpu,cpuacct:/job/7\n";
  const std::string v2 = "0::/user.slice/app.scope\n";
  EXPECT_EQ(zol::platform::cgroup_path(v1, false), "/job/7");
  EXPECT_EQ(zol::platform::cgroup_path(v1, true), "");
  EXPECT_EQ(zol::platform::cgroup_path(v2, true), "/user.slice/app.scope");
  EXPECT_EQ(zol::platform::cgroup_path(v2, false), "");
  EXPECT_EQ(zol::platform::cgroup_path("3:cpuacct:/a\n", false), "");
}

// Reads the live machine, so only lower bounds can hold.
TEST(CpuBudget, ThisProcessHasAtLeastOneCore) {
  EXPECT_GE(zol::platform::usable_cpu_count(), 1);
  const zol::platform::MachineLoad load = zol::platform::machine_load();
  EXPECT_GE(load.running, 1);  // this test itself runs
  EXPECT_GE(load.one_minute, 0.0);
}

}  // namespace
