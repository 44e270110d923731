#pragma once
// The benches' side-by-side table: medians, figures and ratios, printed in fixed columns.

#include <string>
#include <vector>

namespace quorvant::e2e {

double median(std::vector<double> values);
/// One row of the table: what, the bare view's figure, ours, and ours over the bare one.
void pair(const std::string& metric, const std::string& bare, const std::string& ours, const std::string& ratio);
std::string ratio(double ours, double bare);  // "1.12x"; "0.00x" when there is no bare figure
std::string mb(double value);                 // "101.9 MB"
std::string ms(double value);                 // "1170 ms"

}  // namespace quorvant::e2e
