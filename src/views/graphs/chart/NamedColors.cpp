/*
 * Maps colour names to fixed RGB values, with namedColor as the one table the other functions
 * read. Markers and client series first choose a NamedColor and then look it up, so changing an
 * entry in the table changes it for both. The appearance matters for warm and cool alone.
 */
#include "views/graphs/chart/NamedColors.h"

QColor namedColor(NamedColor color, Appearance appearance) {
    const bool dark = appearance == Appearance::dark;
    switch (color) {
    case NamedColor::red: return QColor(255, 59, 48);
    case NamedColor::orange: return QColor(255, 149, 0);
    case NamedColor::yellow: return QColor(255, 204, 0);
    case NamedColor::green: return QColor(52, 199, 89);
    case NamedColor::mint: return QColor(0, 199, 190);
    case NamedColor::teal: return QColor(48, 176, 199);
    case NamedColor::cyan: return QColor(50, 173, 230);
    case NamedColor::blue: return QColor(0, 122, 255);
    case NamedColor::indigo: return QColor(88, 86, 214);
    case NamedColor::purple: return QColor(175, 82, 222);
    case NamedColor::pink: return QColor(255, 45, 85);
    case NamedColor::brown: return QColor(162, 132, 94);
    case NamedColor::gray: return QColor(142, 142, 147);
    // The light values are the report's write and read accents, so a report and the
    // window agree; the dark ones are lifted to keep their contrast on a dark window.
    case NamedColor::warm: return dark ? QColor(255, 159, 74) : QColor::fromRgbF(0.95f, 0.55f, 0.2f);
    // The float form takes shares of 1, so the light value is about (51, 179, 184) on the 0 to 255
    // scale used by the other entries.
    case NamedColor::cool: return dark ? QColor(72, 201, 205) : QColor::fromRgbF(0.2f, 0.7f, 0.72f);
    }
    // Reached only by a value that is none of the enumerators; it gets the same colour as gray.
    return QColor(142, 142, 147);
}

QColor markerColor(MarkerColor color, Appearance appearance) {
    switch (color) {
    case MarkerColor::warm: return namedColor(NamedColor::warm, appearance);
    case MarkerColor::cool: return namedColor(NamedColor::cool, appearance);
    // Red and gray have one value for both appearances, so the default argument is enough here.
    case MarkerColor::red: return namedColor(NamedColor::red);
    case MarkerColor::gray: return namedColor(NamedColor::gray);
    }
    return namedColor(NamedColor::gray);
}

const std::array<NamedColor, 10>& clientOverlayColors() {
    // The order is what ties a position to a colour, so moving an entry recolours clients. Orange,
    // teal, gray, warm and cool are left out, which keeps a client's series apart from the write
    // and read colours. The array is static, so the returned reference stays valid.
    static const std::array<NamedColor, 10> colors{NamedColor::purple, NamedColor::green,  NamedColor::pink,
                                                   NamedColor::cyan,   NamedColor::mint,   NamedColor::indigo,
                                                   NamedColor::blue,   NamedColor::red,    NamedColor::yellow,
                                                   NamedColor::brown};
    return colors;
}

QColor clientOverlayColor(std::size_t position) {
    // The colours repeat after ten: position 9 is brown, 10 is purple again and 11 is green. The
    // lookup uses the light appearance by default.
    return namedColor(clientOverlayColors()[position % clientOverlayColors().size()]);
}
