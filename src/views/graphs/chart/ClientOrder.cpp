/*
 * Sorts host names by code point after canonical composition, so composed and decomposed spellings
 * of one name compare equal and keep their input order.
 */
#include "views/graphs/chart/ClientOrder.h"

#include <algorithm>

QStringList sortedClientNames(QStringList names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.normalized(QString::NormalizationForm_C).toUcs4() < b.normalized(QString::NormalizationForm_C).toUcs4();
    });
    return names;
}
