#pragma once

#include "views/main/ClientStatusStyle.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <functional>

class QWidget;

// The look of the main window's views: text styles by pixel size, the named colours
// in the widget's appearance, and labels that never read outside text as markup.
namespace MainViewLook {

// Text styles: body 13, headline 13 bold, subheadline 11, callout 12, footnote,
// caption and caption 2 10.
QFont textFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospaced(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont headline();
QFont subheadline();
QFont footnote(QFont::Weight weight = QFont::Normal);
QFont caption(QFont::Weight weight = QFont::Normal);
QFont caption2(QFont::Weight weight = QFont::Normal);

bool isDark(const QWidget& widget);
// Writes and reads.
QColor warm(const QWidget& widget);
QColor cool(const QWidget& widget);
QColor tint(const QWidget& widget, ClientStatusStyle::Tint tint);
// The same, worked out from whichever widget asks (a symbol as it paints).
std::function<QColor(const QWidget&)> tintOf(ClientStatusStyle::Tint tint);
QColor yellow(const QWidget& widget);
// Window text, window text at half strength, and the selection accent.
QColor primary(const QWidget& widget);
QColor secondary(const QWidget& widget);
QColor accent(const QWidget& widget);
// `color` at `opacity` times its own alpha.
QColor withOpacity(QColor color, double opacity);
// Sets `widget`'s text colour to its window text at `alpha`.
void setTextAlpha(QWidget& widget, double alpha);

// The colours a text or a symbol is drawn in, resolved in the widget's appearance.
enum class Ink { primary, secondary, accent, warm, cool, red, orange, yellow, green, blue, gray };
QColor ink(const QWidget& widget, Ink ink, double opacity = 1.0);

// A label showing `text` as plain text.
QLabel* label(const QString& text, const QFont& font, QWidget* parent = nullptr);

// Shows `widget`'s tooltip for a tooltip event as the plain text it is, and tells whether
// it did. Left to Qt, a tooltip that looks like markup before its first line break
// ("/srv/<b>shared", a peer's "<img ...>") is laid out as rich text.
bool showPlainToolTip(QWidget& widget, QEvent* event);

}  // namespace MainViewLook

// A plain-text label, its tooltip plain too, drawn in one of the named inks; it follows
// the appearance.
class InkLabel : public QLabel {
    Q_OBJECT
public:
    InkLabel(const QString& text, const QFont& font, MainViewLook::Ink ink = MainViewLook::Ink::primary,
             QWidget* parent = nullptr);
    void setInk(MainViewLook::Ink ink, double opacity = 1.0);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyInk();

    MainViewLook::Ink m_ink;
    double m_opacity = 1.0;
    bool m_applying = false;
};

// A plain-text label that takes no more room than it is given: its text runs to at most
// `maxLines` lines, the last one cut with "…", and a cut text shows whole in the
// tooltip. It asks for the width of its whole text (or its maximum width, when that is
// less) and for the height of the lines it shows.
class ElidedLabel : public InkLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, const QFont& font, MainViewLook::Ink ink = MainViewLook::Ink::primary,
                int maxLines = 1, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }
    bool isCut() const { return m_cut; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The lines shown at `width`, and whether the text had to be cut.
    QStringList linesAt(int width, bool* cut = nullptr) const;
    int linesHeight(qsizetype lines) const;
    void fit();

    QString m_fullText;
    int m_maxLines;
    bool m_cut = false;
};
