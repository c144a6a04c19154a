#include "testrun/TestRecords.h"

MarkerColor TimelineMarker::color() const {
    if (type == QLatin1String("write")) return MarkerColor::warm;
    if (type == QLatin1String("read")) return MarkerColor::cool;
    if (type == QLatin1String("error")) return MarkerColor::red;
    return MarkerColor::gray;
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromText(const QString& text) {
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}
