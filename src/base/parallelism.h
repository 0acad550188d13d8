#pragma once
// How much of the machine this process may use.

// The number of cores this process may run on: the CPUs of its affinity mask, or fewer when
// OMP_NUM_THREADS asks for fewer. OMP_NUM_THREADS counts when its first entry (the outermost
// level of a nested list such as "4,2") is a positive whole number; any other value is
// ignored, and a value above the affinity count is capped to it, since more threads than
// cores only take turns. At least 1.
int usable_cores();
