#pragma once

// The stateful fuzz targets read their input as a script: one step a line, a verb and
// its arguments separated by single spaces, the last argument taking the rest of the
// line ("message A configure {...}"). Text scripts keep the seeds readable and give
// the fuzzer words to splice.

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace Fuzzing {

struct Step {
    QByteArray verb;
    QList<QByteArray> arguments;  // at most `maxArguments`; the last holds the rest of the line

    QByteArray argument(qsizetype index) const { return index < arguments.size() ? arguments[index] : QByteArray(); }
};

// At most `maxSteps` steps, so one input stays quick however long it is.
inline QList<Step> script(const std::uint8_t* data, std::size_t size, qsizetype maxArguments, qsizetype maxSteps = 64) {
    QList<Step> steps;
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& line : text.split('\n')) {
        if (steps.size() >= maxSteps) break;
        if (line.isEmpty()) continue;
        Step step;
        QByteArray rest = line;
        qsizetype space = rest.indexOf(' ');
        step.verb = space < 0 ? rest : rest.left(space);
        rest = space < 0 ? QByteArray() : rest.mid(space + 1);
        while (!rest.isEmpty() && step.arguments.size() < maxArguments - 1 && (space = rest.indexOf(' ')) >= 0) {
            step.arguments.append(rest.left(space));
            rest = rest.mid(space + 1);
        }
        if (!rest.isEmpty()) step.arguments.append(rest);
        steps.append(step);
    }
    return steps;
}

}  // namespace Fuzzing
