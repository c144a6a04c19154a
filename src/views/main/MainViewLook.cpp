/*
 * Resolves the main view's fonts and colours and supplies labels that show their text literally.
 * Colours are read from the palette of the widget passed in at the moment of the call, so a caller
 * that stores one has to ask again when the palette changes; InkLabel does so from its change
 * events. ElidedLabel adds cutting: a new text, size or font, or being shown, leads to fit(),
 * which has linesAt() break the full text at the present width and hands the result to QLabel. The
 * size hints run the same linesAt(), so the height asked for agrees with the lines drawn.
 */
#include "views/main/MainViewLook.h"

#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/chart/NamedColors.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPalette>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace MainViewLook {

// Starts from the application's default font, so the family follows the application while size and
// weight are fixed here.
QFont textFont(int pixelSize, QFont::Weight weight) {
    QFont f = QFont();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont monospaced(int pixelSize, QFont::Weight weight) {
    QFont f = GraphsAppearance::fixedPitchFont();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont headline() { return textFont(13, QFont::Bold); }
QFont subheadline() { return textFont(11); }
QFont footnote(QFont::Weight weight) { return textFont(10, weight); }
QFont caption(QFont::Weight weight) { return textFont(10, weight); }
QFont caption2(QFont::Weight weight) { return textFont(10, weight); }

// Judges by the window background alone: a #202020 window has a lightness of about 0.13 and counts
// as dark, #f0f0f0 has about 0.94 and counts as light.
bool isDark(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightnessF() < 0.5; }

namespace {

QColor named(const QWidget& widget, NamedColor color) {
    return namedColor(color, isDark(widget) ? Appearance::dark : Appearance::light);
}

}  // namespace

QColor warm(const QWidget& widget) { return named(widget, NamedColor::warm); }
QColor cool(const QWidget& widget) { return named(widget, NamedColor::cool); }
QColor yellow(const QWidget& widget) { return named(widget, NamedColor::yellow); }

QColor tint(const QWidget& widget, ClientStatusStyle::Tint tint) {
    using ClientStatusStyle::Tint;
    switch (tint) {
    case Tint::orange: return named(widget, NamedColor::orange);
    case Tint::yellow: return named(widget, NamedColor::yellow);
    case Tint::green: return named(widget, NamedColor::green);
    case Tint::blue: return named(widget, NamedColor::blue);
    case Tint::red: return named(widget, NamedColor::red);
    case Tint::gray: return named(widget, NamedColor::gray);
    }
    // Reached only by a value outside the enumerators. Without a default case, a compiler can
    // still warn when a new tint is not handled above.
    return named(widget, NamedColor::gray);
}

// Captures the tint's name and not a colour, so each call reads the palette of the widget that
// asks and follows a change of appearance.
std::function<QColor(const QWidget&)> tintOf(ClientStatusStyle::Tint t) {
    return [t](const QWidget& widget) { return tint(widget, t); };
}

QColor primary(const QWidget& widget) { return widget.palette().color(QPalette::WindowText); }

QColor secondary(const QWidget& widget) { return withOpacity(primary(widget), 0.5); }

QColor accent(const QWidget& widget) { return widget.palette().color(QPalette::Highlight); }

// Multiplies the alpha the colour already has, so calls add up: 0.5 applied twice to an opaque
// colour gives 0.25. `color` is a copy, and the caller's own stays as it was.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Replaces the alpha, unlike withOpacity(), so calling it again with the same value changes
// nothing. The colour becomes the widget's own palette entry and takes precedence over its
// parent's window text from then on.
void setTextAlpha(QWidget& widget, double alpha) {
    QPalette palette = widget.palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(float(alpha));
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(parent);
    // By default QLabel guesses the format, and a text such as "<b>x</b>" would show as a bold x.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    return l;
}

QColor ink(const QWidget& widget, Ink which, double opacity) {
    using ClientStatusStyle::Tint;
    QColor color;
    switch (which) {
    case Ink::primary: color = primary(widget); break;
    case Ink::secondary: color = secondary(widget); break;
    case Ink::accent: color = accent(widget); break;
    case Ink::warm: color = warm(widget); break;
    case Ink::cool: color = cool(widget); break;
    case Ink::red: color = tint(widget, Tint::red); break;
    case Ink::orange: color = tint(widget, Tint::orange); break;
    case Ink::yellow: color = tint(widget, Tint::yellow); break;
    case Ink::green: color = tint(widget, Tint::green); break;
    case Ink::blue: color = tint(widget, Tint::blue); break;
    case Ink::gray: color = tint(widget, Tint::gray); break;
    }
    // The opacity comes on top of the ink's own alpha: secondary on opaque window text is already
    // at 0.5, so an opacity of 0.5 brings it to 0.25.
    return withOpacity(color, opacity);
}

// False means the event was not dealt with, and the caller must pass it to its base class, as
// InkLabel::event() does.
bool showPlainToolTip(QWidget& widget, QEvent* event) {
    if (event->type() != QEvent::ToolTip) return false;
    const QString text = widget.toolTip();
    if (text.isEmpty()) return false;
    // Rich text that only sets the text out: escaped, its line breaks and runs of blanks
    // kept and no wrapping of its own, as Qt shows a plain tooltip.
    QString escaped = text.toHtmlEscaped();
    // Has to follow the escaping, or the inserted tags would be escaped as well. "a<b", a line
    // break and "c" end up as "a&lt;b<br>c".
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                       QStringLiteral("<p style=\"white-space:pre\">") + escaped + QStringLiteral("</p>"), &widget,
                       QRect(), widget.toolTipDuration());
    return true;
}

}  // namespace MainViewLook

InkLabel::InkLabel(const QString& text, const QFont& font, MainViewLook::Ink ink, QWidget* parent)
    : QLabel(parent), m_ink(ink) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    applyInk();
}

void InkLabel::setInk(MainViewLook::Ink ink, double opacity) {
    m_ink = ink;
    m_opacity = opacity;
    applyInk();
}

bool InkLabel::event(QEvent* event) { return MainViewLook::showPlainToolTip(*this, event) || QLabel::event(event); }

void InkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new parent brings another palette to resolve against, so it counts like a palette change.
    // m_applying keeps out the change that applyInk() itself causes.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && !m_applying) applyInk();
}

void InkLabel::applyInk() {
    // The ink is resolved against the surroundings' palette, not the one set here.
    const QWidget& base = parentWidget() ? *parentWidget() : static_cast<const QWidget&>(*this);
    // Read back from this label's own palette, a translucent ink would fade with every call,
    // secondary going from 0.5 to 0.25, because the colour set below becomes its window text.
    const QColor color = MainViewLook::ink(base, m_ink, m_opacity);
    QPalette p = palette();
    if (p.color(QPalette::WindowText) == color) return;
    // setPalette() delivers a PaletteChange before it returns; the flag stops changeEvent() from
    // entering applyInk() again.
    m_applying = true;
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
    m_applying = false;
}

// The base gets an empty text because fit() fills the label from m_fullText. A `maxLines` below 1
// counts as 1, which linesAt() relies on to find the last line.
ElidedLabel::ElidedLabel(const QString& text, const QFont& font, MainViewLook::Ink ink, int maxLines, QWidget* parent)
    : InkLabel(QString(), font, ink, parent), m_fullText(text), m_maxLines(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fit();
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == m_fullText) return;
    m_fullText = text;
    // The size hints depend on the full text, so the layout must ask for them again. fit() is
    // still needed, since the new text may leave the size as it is and bring no resize.
    updateGeometry();
    fit();
}

// Lets QTextLayout break the text until the last permitted line, which takes everything that
// remains and is elided. With two lines allowed and a text that would need three, the first is
// taken as broken, and the second runs from its start to the end of the text, cut with "…". With
// one line allowed, the whole text is elided at once.
QStringList ElidedLabel::linesAt(int width, bool* cut) const {
    const QFontMetrics metrics(font());
    width = std::max(width, 1);
    QStringList lines;
    bool wasCut = false;
    QTextLayout layout(m_fullText, font());
    QTextOption option;
    option.setWrapMode(m_maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Setting the width decides how much text the line takes, so it must come before the
        // line's length is read or the next line is created.
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line shown holds what is left, cut to fit.
            const QString rest = m_fullText.mid(line.textStart());
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            wasCut = shown != rest;
            lines << shown;
            break;
        }
        // A line broken at a blank still includes that blank: "alpha " is kept as "alpha".
        lines << m_fullText.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (cut) *cut = wasCut;
    return lines;
}

void ElidedLabel::fit() {
    // Until it is shown it has no width of its own to fit: it holds the whole text.
    bool cut = false;
    const QStringList lines = isVisible() ? linesAt(contentsRect().width(), &cut) : QStringList{m_fullText};
    const QString shown = lines.join(QLatin1Char('\n'));
    // setText() makes QLabel renew its geometry, so an unchanged text is left alone to spare a
    // further round of layout.
    if (text() != shown) setText(shown);
    // While the text stays uncut the tooltip isn't touched, so one set from outside survives;
    // cutting replaces it, and the end of the cut clears it.
    if (cut != m_cut || (cut && toolTip() != m_fullText)) setToolTip(cut ? m_fullText : QString());
    m_cut = cut;
}

int ElidedLabel::linesHeight(qsizetype lines) const {
    // As a label measures its text: each line as tall as the font's lines are drawn,
    // with room below for an underscore.
    const QString sample = QStringList(static_cast<int>(std::max<qsizetype>(1, lines)), QStringLiteral("Xj_")).join(u'\n');
    const QMargins margins = contentsMargins();
    return QFontMetrics(font()).boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft | Qt::AlignTop, sample).height() +
           margins.top() + margins.bottom();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The extra pixel is slack against rounding. maximumWidth() covers the margins too, so they
    // come off before the comparison and go back on below: a 200 wide text with a maximum of 120
    // and no margins asks for 120.
    const int width = std::min(metrics.horizontalAdvance(m_fullText) + 1, maximumWidth() - margins.left() - margins.right());
    return QSize(width + margins.left() + margins.right(), linesHeight(linesAt(width).size()));
}

// Room for one letter and the "…" on a single line, but no more than sizeHint() wants, so a very
// short text doesn't claim width it can't use.
QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("W…")) + margins.left() + margins.right()),
                 linesHeight(1));
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // `width` is the label's outer width, while linesAt() expects the room between the margins.
    return linesHeight(linesAt(width - margins.left() - margins.right()).size());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    InkLabel::resizeEvent(event);
    fit();
}

// The label counts as visible by now, so fit() replaces the whole text it held until then with
// lines cut to the real width.
void ElidedLabel::showEvent(QShowEvent* event) {
    InkLabel::showEvent(event);
    fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    InkLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        fit();
    }
}
