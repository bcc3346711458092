#pragma once

// How many processors this process may run on: the cores a helper thread
// could really have, rather than how many the machine holds. A program
// pinned to two cores of fifteen, or run in a container with a quota of
// one and a half processors, gains nothing from a thread per core of the
// machine and pays for every hand-over between them.

#include <optional>
#include <string>

namespace platform {

// The processors of this process's affinity mask, bounded by its control
// group's CPU quota where it has one (rounded up: a quota of 1.5 lets two
// threads each run part of the time); at least 1.
unsigned UsableCores();

// The processors a cgroup v2 `cpu.max` text ("QUOTA PERIOD", or "max
// PERIOD" for none) allows, rounded up; nothing when it sets no limit or
// cannot be read as one.
std::optional<unsigned> CoresFromCpuMax(const std::string& text);

// The same from cgroup v1's `cpu.cfs_quota_us` and `cpu.cfs_period_us`
// (a quota of -1 sets no limit).
std::optional<unsigned> CoresFromCfsQuota(const std::string& quota, const std::string& period);

}  // namespace platform
