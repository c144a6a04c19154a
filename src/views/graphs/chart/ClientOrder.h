#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// Clients of a coordinated run are listed, coloured and drawn in one order: by the
// Unicode scalar values of their canonically composed (NFC) host names, so every
// upper-case ASCII letter comes before every lower-case one.
QStringList sortedClientNames(QStringList names);

template <typename Value>
QStringList sortedClientNames(const std::map<QString, Value>& byName) {
    QStringList names;
    for (const auto& entry : byName) names << entry.first;
    return sortedClientNames(std::move(names));
}
