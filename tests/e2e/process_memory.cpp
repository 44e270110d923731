/*
 * Sums the private memory of a process and all its descendants, split by role. Each numeric /proc
 * entry's stat gives its parent, the tree grows breadth-first from root, then each member's
 * smaps_rollup total goes to host, web, network or other by its comm name.
 */
#include "tests/e2e/process_memory.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvant::e2e {
namespace {

// Gives 0 when smaps_rollup cannot be read, as for a process that has already exited.
long privateKib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long sum = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        long value = 0;
        if (fields >> name >> value && (name == "Private_Clean:" || name == "Private_Dirty:")) sum += value;
    }
    return sum;
}

}  // namespace

Memory processTreeMemory(int root) {
    std::vector<std::pair<int, int>> parents;  // pid, parent
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name in parentheses may hold spaces or ')', so fields are read after the
        // last ')'; +2 skips it and the space.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        if (rest >> state >> parent) parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<int> tree{root};
    // An index loop, because push_back can reallocate while walking.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) tree.push_back(pid);
        }
    }
    Memory memory;
    for (int pid : tree) {
        std::string comm;
        // The kernel cuts comm to 15 characters, hence the 15-character prefixes.
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
        const long kib = privateKib(pid);
        if (pid == root) memory.host += kib;
        else if (comm.rfind("WebKitWebProces", 0) == 0) memory.web += kib;
        else if (comm.rfind("WebKitNetworkPr", 0) == 0) memory.network += kib;
        else memory.other += kib;
    }
    return memory;
}

}  // namespace quorvant::e2e
