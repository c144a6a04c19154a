/*
 * Builds the popup and turns what is typed into a byte count. The field's text and m_unit are the
 * only state: pendingBytes() works the size out from them each time, refreshOk() enables OK by it,
 * and applyValue() sends it out. Each change of text or unit must therefore end in refreshOk().
 * All the ways of closing end in hideEvent(), which emits dismissed(), so after OK a listener gets
 * applied() first and dismissed() second.
 */
#include "views/graphs/CustomBytesInputView.h"

#include "views/graphs/GraphsAppearance.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using CustomBytesRules::ByteSizeUnit;

CustomBytesInputView::CustomBytesInputView(std::uint64_t storedBytes, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    // Closing also deletes the popup, so a holder must not keep using a plain pointer to it after
    // dismissed().
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(300, 150);
    const CustomBytesRules::Input initial = CustomBytesRules::initialInput(storedBytes);
    m_unit = initial.unit;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Custom Data Size"), this);
    title->setFont(GraphsAppearance::headline());
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = new QLineEdit(initial.text, this);
    m_field->setAccessibleName(QStringLiteral("Value"));
    m_field->setPlaceholderText(QStringLiteral("Value"));
    m_field->setFixedWidth(80);
    row->addStretch();
    row->addWidget(m_field);
    m_units = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (ByteSizeUnit unit : {ByteSizeUnit::MB, ByteSizeUnit::GB, ByteSizeUnit::TB}) {
        auto* button = new QPushButton(CustomBytesRules::unitText(unit), this);
        GraphsAppearance::styleAsSegment(*button);
        // Reached by Tab, but a click leaves the focus in the field: the digits typed
        // after choosing a unit go on into the size.
        button->setFocusPolicy(Qt::TabFocus);
        button->setFixedSize(50, 24);
        button->setChecked(unit == m_unit);
        // The button's id is the enum's value, which lets the idClicked handler and setUnit() cast
        // between the two without a table.
        m_units->addButton(button, static_cast<int>(unit));
        segments->addWidget(button);
    }
    row->addLayout(segments);
    row->addStretch();
    column->addLayout(row);
    connect(m_units, &QButtonGroup::idClicked, this, [this](int id) { m_unit = static_cast<ByteSizeUnit>(id); refreshOk(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->setContentsMargins(0, 8, 0, 0);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    // Outside a QDialog the default flag does not make Return press the button; keyPressEvent()
    // does that here.
    m_ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    buttons->addStretch();
    column->addLayout(buttons);

    // When the filter removes something, setText() runs this handler again, and that inner call
    // refreshes OK; the outer one returns so as not to do it twice.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString digits = CustomBytesRules::filterDigits(text);
        if (digits != text) {
            m_field->setText(digits);  // comes back here once with the digits only
            return;
        }
        refreshOk();
    });
    connect(m_cancel, &QPushButton::clicked, this, &CustomBytesInputView::cancel);
    connect(m_ok, &QPushButton::clicked, this, &CustomBytesInputView::applyValue);
    refreshOk();
}

// Checking a button from code does not emit idClicked, so the unit is stored and OK refreshed here
// as well.
void CustomBytesInputView::setUnit(ByteSizeUnit unit) {
    m_unit = unit;
    if (auto* button = m_units->button(static_cast<int>(unit))) button->setChecked(true);
    refreshOk();
}

std::optional<std::uint64_t> CustomBytesInputView::pendingBytes() const {
    return CustomBytesRules::bytesFromInput(m_field->text(), m_unit);
}

void CustomBytesInputView::refreshOk() { m_ok->setEnabled(pendingBytes().has_value()); }

void CustomBytesInputView::applyValue() {
    // A disabled OK applies nothing, whether clicked or reached by Return.
    if (const auto bytes = pendingBytes()) emit applied(*bytes);
    else return;
    close();
}

void CustomBytesInputView::cancel() { close(); }

void CustomBytesInputView::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad arrives with KeypadModifier, so that one is let through; with Shift,
    // Ctrl or Alt held the keys go to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Escape) {
            cancel();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            applyValue();
            return;
        }
    }
    QFrame::keyPressEvent(event);
}

void CustomBytesInputView::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit dismissed();
}

// Centres the popup under the anchor with a 4 pixel gap, or puts it above when it would pass the
// screen's bottom. With the bottom at 1039 and an anchor from 862 to 900, y would be 904 and 904 +
// 150 = 1054 is too low, so it becomes 862 - 150 - 4 = 708.
void CustomBytesInputView::popUp(const QRect& anchor) {
    // No screen may lie under the anchor's centre, in which case the primary screen sets the
    // limits.
    const QRect screen = (QGuiApplication::screenAt(anchor.center()) ? QGuiApplication::screenAt(anchor.center())
                                                                     : QGuiApplication::primaryScreen())
                             ->availableGeometry();
    QPoint at(anchor.center().x() - width() / 2, anchor.bottom() + 4);
    if (at.y() + height() > screen.bottom()) at.setY(anchor.top() - height() - 4);
    // std::clamp needs its upper bound to be no less than the lower; the max() keeps that true on
    // a screen narrower than the popup, which then starts at the left edge.
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - width())));
    move(at);
    show();
    m_field->setFocus();
    // With the stored size selected, the first digit typed replaces it.
    m_field->selectAll();
}
