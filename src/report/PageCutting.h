#pragma once

#include <map>
#include <utility>
#include <vector>

// How a tall report is cut into pages: pure arithmetic in points.
namespace PageCutting {

// Pages for a report `contentHeight` high cut into bodies `bodyHeight` high: a last page
// that would hold less than 20 points (only the report's blank bottom padding) is
// dropped; never fewer than 1.
int pageCount(double contentHeight, double bodyHeight);

// A stretch of the report a page break must not cut (a cycle's lines, a card), from its
// top to its bottom in points.
using Span = std::pair<double, double>;

// Where each page starts, for a report `contentHeight` high on bodies `bodyHeight` high:
// a break that would cut a kept span no taller than a body moves up to that span's top
// (the page ends with white space instead of half a line); a span taller than a body is
// cut, between the kept spans inside it if there are any. A break that falls in a
// spacer (white space put in to push what follows to a new page) moves down to its end:
// the page ends with that white space, and no page starts with it or holds nothing but
// it. Then the page count rule of pageCount() holds for what is left. Without spans the
// pages start at multiples of the body height.
std::vector<double> pageTops(double contentHeight, double bodyHeight, std::vector<Span> keep = {},
                             const std::vector<Span>& spacers = {});

// Extra space above client sections so that none is cut by a page break. `h0` is the
// report's height without client sections, `hN` with all `n` of them; sections are
// taken to be equally high. The key is the section's index in host-name order.
std::map<int, double> clientPageBreakPadding(double h0, double hN, int n, double bodyHeight);

}  // namespace PageCutting
