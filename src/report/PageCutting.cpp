#include "report/PageCutting.h"

#include <algorithm>
#include <cmath>

namespace PageCutting {

int pageCount(double contentHeight, double bodyHeight) {
    if (!(contentHeight > 0) || !(bodyHeight > 0) || !std::isfinite(contentHeight)) return 1;
    const double pages = std::ceil(contentHeight / bodyHeight);
    if (pages < 2) return 1;
    if (pages > 1e9) return 1000000000;
    int n = static_cast<int>(pages);
    if (contentHeight - bodyHeight * (n - 1) < 20) --n;
    return std::max(n, 1);
}

std::vector<double> pageTops(double contentHeight, double bodyHeight, std::vector<Span> keep,
                             const std::vector<Span>& spacers) {
    std::vector<double> tops{0};
    if (!(contentHeight > 0) || !(bodyHeight > 0) || !std::isfinite(contentHeight)) return tops;
    std::sort(keep.begin(), keep.end());
    const int plain = pageCount(contentHeight, bodyHeight);
    // Moved breaks add pages, but never without bound: past it the plain cuts are taken.
    const int limit = plain * 2 + 16;
    double top = 0;
    while (contentHeight - top > bodyHeight) {
        if (static_cast<int>(tops.size()) >= limit) {
            tops.clear();
            for (int i = 0; i < plain; ++i) tops.push_back(bodyHeight * i);
            return tops;
        }
        double end = top + bodyHeight;
        // Moving the break up may make it cut a span above: look again until none is cut.
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& [a, b] : keep)
                if (a > top && a < end && b > end && b - a <= bodyHeight) {
                    end = a;
                    moved = true;
                }
        }
        // The page shows only white below the spacer's start, so it may end at the
        // spacer's end; starting the next page inside it would waste that page's top, or
        // the whole page when what follows does not fit below it.
        for (const auto& [a, b] : spacers)
            if (a <= end && end < b) end = b;
        tops.push_back(end);
        top = end;
    }
    // A last page with less than the report's blank bottom padding on it is dropped.
    if (tops.size() >= 2 && contentHeight - tops.back() < 20) tops.pop_back();
    return tops;
}

std::map<int, double> clientPageBreakPadding(double h0, double hN, int n, double bodyHeight) {
    std::map<int, double> padding;
    if (n < 1 || !(h0 > 0) || !(h0 < hN) || !(hN > bodyHeight) || !std::isfinite(hN) || !(bodyHeight > 0))
        return padding;
    const double a = (hN - h0) / n;
    const double s = a - 10;
    const double e = std::max(s, 0.0);
    const double base = h0 - 10;
    double added = 0;
    for (int i = 0; i < n; ++i) {
        const double top = base + a * i + added;
        const double bottom = top + e;
        if (e == 0) continue;
        const double firstPage = std::trunc(top / bodyHeight);
        const double lastPage = std::trunc((bottom - 1) / bodyHeight);
        if (firstPage == lastPage || s > bodyHeight) continue;
        const double extra = bodyHeight * (firstPage + 1) - top;
        padding[i] = extra;
        added += extra;
    }
    return padding;
}

}  // namespace PageCutting
