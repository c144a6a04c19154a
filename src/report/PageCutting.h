#pragma once

#include <map>

// How a tall report is cut into pages: pure arithmetic in points.
namespace PageCutting {

// Pages for a report `contentHeight` high cut into bodies `bodyHeight` high: a last page
// that would hold less than 20 points (only the report's blank bottom padding) is
// dropped; never fewer than 1.
int pageCount(double contentHeight, double bodyHeight);

// Extra space above client sections so that none is cut by a page break. `h0` is the
// report's height without client sections, `hN` with all `n` of them; sections are
// taken to be equally high. The key is the section's index in host-name order.
std::map<int, double> clientPageBreakPadding(double h0, double hN, int n, double bodyHeight);

}  // namespace PageCutting
