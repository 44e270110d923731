/*
 * Formats the benches' table: the median of a sample, and fixed-precision texts written through
 * snprintf into 32-byte buffers.
 */
#include "tests/e2e/bench_table.hpp"

#include <algorithm>
#include <cstdio>

namespace quorvant::e2e {

// Sorts its own copy; an even count averages the middle two, so {4, 1, 3, 2} gives 2.5, and no
// values give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void pair(const std::string& metric, const std::string& bare, const std::string& ours, const std::string& ratio) {
    std::printf("%-40s %10s %10s %8s\n", metric.c_str(), bare.c_str(), ours.c_str(), ratio.c_str());
}

std::string ratio(double ours, double bare) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2fx", bare > 0 ? ours / bare : 0.0);
    return buffer;
}

std::string mb(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", value);
    return buffer;
}

std::string ms(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f ms", value);
    return buffer;
}

}  // namespace quorvant::e2e
