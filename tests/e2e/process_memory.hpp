#pragma once
// The private memory of a program's whole process tree (the program, the web engine's
// processes and their sandbox helpers), read from /proc.

namespace quorvant::e2e {

/// Private_Clean + Private_Dirty in KiB, split by process. A page counts as private only while
/// no other process maps it, so whoever reads this should map as little of the program's
/// libraries as it can, and nothing else that shares them should be running.
struct Memory {
    long host = 0, web = 0, network = 0, other = 0;
    long total() const { return host + web + network + other; }
};

/// root and every process descended from it: root is the host, the engine's processes are
/// told apart by name, everything else (bwrap, xdg-dbus-proxy) is "other".
Memory processTreeMemory(int root);

}  // namespace quorvant::e2e
