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
