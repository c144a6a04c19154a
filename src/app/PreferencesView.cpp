/*
 * Builds the settings sheet and ties its controls directly to the preferences, so an edit reaches
 * PreferencesManager as it is made and save() then asks the manager to store the lot. The
 * constructor calls build(), which creates the widgets from top to bottom, fills them with current
 * values and only then connects them. The shared secret takes a second path: it also goes to the
 * peer manager and the client, when the sheet is shown and at each change. Colours and icons are
 * set in followPalette callbacks, so they are worked out again when the appearance changes.
 */
#include "app/PreferencesView.h"

#include "app/AppDelegate.h"
#include "app/HelpPopover.h"
#include "app/ShellIcons.h"
#include "app/UpdateManager.h"
#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "views/graphs/GraphsAppearance.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace {

// Made without a parent, as in the other helpers here: the layout it is added to hands it to that
// layout's widget, which then owns it.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* label(const QString& text, const QFont& font) {
    auto* l = new QLabel(text);
    l->setFont(font);
    return l;
}

// The text colour `color` works out, now and again whenever the appearance changes
// (the sheet itself switches it).
void tint(QWidget* widget, std::function<QColor()> color) {
    GraphsAppearance::followPalette(*widget, [widget, color = std::move(color)] {
        // Starts from the widget's own palette and changes two roles, leaving the others alone.
        // Labels draw their text with WindowText and push buttons with ButtonText, and this helper
        // is used on both.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, color());
        palette.setColor(QPalette::ButtonText, color());
        widget->setPalette(palette);
    });
}

// The text colour at half opacity. The alpha is set, not multiplied, so the result is 0.5 whatever
// the colour's alpha was before.
QColor secondary(const QWidget* widget) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.5);
    return color;
}

// A box layout has one spacing for all its items, so extra room above a single item comes from a
// wrapper. In the main stack a padding of 8 adds to the spacing of 12, which puts a section's
// title 20 below the divider before it.
QWidget* withTopPadding(QWidget* widget, int padding) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, padding, 0, 0);
    layout->addWidget(widget);
    return box;
}

QCheckBox* smallToggle(const QString& text) {
    auto* toggle = new QCheckBox(text);
    toggle->setFont(GraphsAppearance::font(12));
    return toggle;
}

}  // namespace

// The preferences and the update manager must outlive the sheet, whose slots use them for as long
// as it is open.
PreferencesView::PreferencesView(PreferencesManager& preferences, TolmPeerManager& peerManager, TolmClient& client,
                                 UpdateManager& updates, QWidget* parent)
    : QDialog(parent), m_preferences(preferences), m_peerManager(&peerManager), m_client(&client), m_updates(updates) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    // The sheet deletes itself once closed, so whoever keeps a pointer to it needs one that
    // notices. MainWindow holds it in a QPointer, which turns null and lets showPreferences()
    // create a fresh sheet.
    setAttribute(Qt::WA_DeleteOnClose);
    build();
}

// Rows follow the order of the table in developerSettings(): 0 is the history duration, 1 the
// sampling rate and 2 the refresh rate. An index outside 0 to 2 gives null.
QLineEdit* PreferencesView::graphField(int row) const { return row >= 0 && row < 3 ? m_graphFields[row] : nullptr; }

// Runs once, from the constructor. The order of the blocks is the order on screen, and some steps
// rely on earlier ones: setSecretShown() needs both the field and the eye button, and the loop
// over the push buttons near the end has to come after the last of them is created.
void PreferencesView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = m_scroll = new QScrollArea;
    scroll->setFixedSize(400, 600);
    // Lets the content take the width of the viewport, so long labels wrap instead of running off
    // to the side, where no scroll bar would reach them.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Always on, so the content keeps the same width whether or not it is taller than the 600 of
    // the view.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    scroll->setWidget(content);
    const QFont body = GraphsAppearance::font(13);

    // App settings.
    stack->addWidget(label(QStringLiteral("App Settings"), GraphsAppearance::headline()));
    {
        auto* row = new QHBoxLayout;
        row->addWidget(label(QStringLiteral("Appearance:"), body));
        row->addStretch();
        m_appearance = new QComboBox;
        m_appearance->setAccessibleName(QStringLiteral("Appearance"));
        for (const AppearanceMode mode : allCases<AppearanceMode>())
            m_appearance->addItem(QString::fromLatin1(rawValue(mode)), QVariant::fromValue(static_cast<int>(mode)));
        // The mode's number is used as the row, and the slot below uses the row as a position in
        // allCases(). Both hold only while the enum counts from 0 in the order allCases() lists
        // it: the mode with value 1 has to be the second entry.
        m_appearance->setCurrentIndex(static_cast<int>(m_preferences.appearanceMode()));
        m_appearance->setFixedWidth(120);
        // Connected after the current row is set, so opening the sheet does not write the mode
        // back. The index is used unchecked, which relies on the box keeping its items and having
        // a selection.
        connect(m_appearance, &QComboBox::currentIndexChanged, this, [this](int index) {
            m_preferences.setAppearanceMode(allCases<AppearanceMode>()[static_cast<std::size_t>(index)]);
        });
        row->addWidget(m_appearance);
        stack->addLayout(row);
    }
    stack->addWidget(divider());

    // Performance test settings.
    stack->addWidget(withTopPadding(
        sectionHeader(QStringLiteral("Performance Test Settings"), QStringLiteral("Cache Bypass"),
                      QStringLiteral("When enabled, Vellumtide uses O_DIRECT to bypass the Linux page cache for file "
                                     "I/O operations."),
                      {{QStringLiteral("Recommended for benchmarking"),
                        QStringLiteral("Without this, repeated tests may report inflated throughput from cached data "
                                       "rather than actual disk or network performance")},
                       {QStringLiteral("Measures true device speed"),
                        QStringLiteral("Ensures each read hits the storage device and each write is flushed, giving "
                                       "results that reflect real-world sustained throughput")},
                       {QStringLiteral("Disable for cache testing"),
                        QStringLiteral("Turn off to measure how well your storage benefits from Linux caching, useful "
                                       "for comparing cached vs uncached performance")}}),
        8));
    auto* cache = smallToggle(QStringLiteral("Disable Cache (Recommended)"));
    // Set before the connection is made, so filling in the box does not call the setter. The
    // update and debug logging boxes keep the same order.
    cache->setChecked(m_preferences.disableCacheEnabled());
    connect(cache, &QCheckBox::toggled, &m_preferences, &PreferencesManager::setDisableCacheEnabled);
    stack->addWidget(cache);
    stack->addWidget(divider());

    // Network control.
    stack->addWidget(withTopPadding(
        sectionHeader(QStringLiteral("Network Control"), QStringLiteral("Network Control"),
                      QStringLiteral("Vellumtide uses peer-to-peer networking to coordinate multi-client (swarm) tests. "
                                     "A controller instance discovers and orchestrates client instances on the same "
                                     "network."),
                      {{QStringLiteral("Shared secret"),
                        QStringLiteral("Used to authenticate connections between controller and client instances. All "
                                       "Vellumtide instances that need to communicate must use the same secret")},
                       {QStringLiteral("Change from default"),
                        QStringLiteral("The default secret is publicly known. Change it to prevent unauthorised "
                                       "instances from joining your test sessions")},
                       {QStringLiteral("Must match everywhere"),
                        QStringLiteral("If you change the secret on one instance, update it on all controllers and "
                                       "clients that need to work together")}}),
        8));
    {
        auto* row = new QHBoxLayout;
        row->addWidget(label(QStringLiteral("Shared Secret:"), body));
        row->addStretch();
        // The stored secret goes in through the constructor, before textChanged is connected, so
        // it is not passed on here; showEvent() does that.
        m_secretField = new QLineEdit(m_preferences.networkSharedSecret());
        m_secretField->setPlaceholderText(QStringLiteral("Secret"));
        m_secretField->setFixedWidth(150);
        m_secretField->setAlignment(Qt::AlignRight);
        m_secretField->setEchoMode(QLineEdit::Password);
        // The style's large mask dots would not fit a secret of fourteen characters in
        // the field; the small bullet does.
        // A style sheet fixes the field's palette when it is set: set again, on the
        // window's palette, when the appearance changes.
        GraphsAppearance::followPalette(*this, [field = m_secretField] {
            // The order matters: with the style sheet gone, an empty palette makes the field
            // inherit its colours again, and the style sheet is then applied on top of those. 8226
            // is the decimal code of the bullet, U+2022.
            field->setStyleSheet(QString());
            field->setPalette(QPalette());
            field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        });
        // Every change of what the field shows, not only typing: in password mode the
        // field's undo clears the text without telling it as an edit.
        connect(m_secretField, &QLineEdit::textChanged, this, [this](const QString& text) {
            // Stored first, because updateSecretWarning() reads the secret back from the
            // preferences rather than from the text. This runs at every keystroke: typing "abc"
            // into an empty field passes on "a", "ab" and "abc" in turn.
            m_preferences.setNetworkSharedSecret(text);
            propagateSharedSecret(text);
            updateSecretWarning();
        });
        row->addWidget(m_secretField);
        m_eyeButton = new QToolButton;
        m_eyeButton->setAutoRaise(true);
        m_eyeButton->setAccessibleName(QStringLiteral("Show secret"));
        connect(m_eyeButton, &QToolButton::clicked, this, [this] { setSecretShown(!m_secretShown); });
        row->addWidget(m_eyeButton);
        stack->addLayout(row);
        // Passes the current state, not its opposite, so a change of appearance redraws the icon
        // without revealing or hiding the secret. It also gives the button its first icon and
        // tooltip, which are set nowhere else.
        GraphsAppearance::followPalette(*m_eyeButton, [this] { setSecretShown(m_secretShown); });
    }
    {
        // A widget around the row, not a bare layout, so that updateSecretWarning() can show or
        // hide the symbol and the text together.
        m_secretWarning = new QWidget;
        auto* row = new QHBoxLayout(m_secretWarning);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // Looks the colour up at each call instead of keeping a value, so the callbacks that copy
        // this lambda get the one for the current appearance.
        const auto warm = [this] { return GraphsAppearance::named(*this, NamedColor::warm); };
        auto* symbol = new QLabel;
        // A pixmap has its colour drawn in, so it is made again when the appearance changes; the
        // text beside it only needs a new palette.
        GraphsAppearance::followPalette(*symbol, [symbol, warm] {
            symbol->setPixmap(ShellIcons::symbol(QStringLiteral("exclamationmark.triangle"), warm(), 12).pixmap(12, 12));
        });
        auto* text = label(QStringLiteral("Please change the default shared secret"), GraphsAppearance::caption());
        tint(text, warm);
        row->addWidget(symbol);
        row->addWidget(text);
        row->addStretch();
        stack->addWidget(m_secretWarning);
        // Has to come after addWidget() has given the row a parent: making a widget without one
        // visible would open it as a window of its own.
        updateSecretWarning();
    }
    stack->addWidget(divider());

    // Updates.
    stack->addWidget(withTopPadding(label(QStringLiteral("Updates"), GraphsAppearance::headline()), 8));
    auto* autoCheck = new QCheckBox(QStringLiteral("Automatically check for updates"));
    autoCheck->setChecked(m_updates.automaticallyChecksForUpdates());
    // Without a feed the box still shows the stored choice but cannot be changed.
    autoCheck->setEnabled(m_updates.hasFeed());
    connect(autoCheck, &QCheckBox::toggled, &m_updates, &UpdateManager::setAutomaticallyChecksForUpdates);
    stack->addWidget(autoCheck);
    auto* autoDownload = new QCheckBox(QStringLiteral("Automatically download updates"));
    autoDownload->setChecked(m_updates.automaticallyDownloadsUpdates());
    // The updater only tells where a new version is; it never downloads one.
    autoDownload->setEnabled(false);
    autoDownload->setToolTip(QStringLiteral("Vellumtide tells you when a new version is out and where to get it; "
                                            "it never downloads or installs anything itself."));
    stack->addWidget(autoDownload);
    m_checkNow = new QPushButton(QStringLiteral("Check for Updates Now"));
    m_checkNow->setEnabled(m_updates.canCheckForUpdates());
    // Asks about the feed separately from canCheckForUpdates(), so a button that is disabled for
    // another reason does not blame a missing feed.
    if (!m_updates.hasFeed()) m_checkNow->setToolTip(QStringLiteral("This build has no update feed."));
    connect(m_checkNow, &QPushButton::clicked, &m_updates, &UpdateManager::checkForUpdates);
    stack->addWidget(m_checkNow, 0, Qt::AlignLeft);
    stack->addWidget(divider());

    // Reset.
    {
        auto* block = new QVBoxLayout;
        block->setSpacing(8);
        auto* reset = new QPushButton(QStringLiteral("Reset Application State"));
        reset->setToolTip(QStringLiteral("Delete all application data and quit the app"));
        tint(reset, [this] { return GraphsAppearance::named(*this, NamedColor::warm); });
        connect(reset, &QPushButton::clicked, this, &PreferencesView::resetApplicationState);
        block->addWidget(reset, 0, Qt::AlignLeft);
        auto* note = label(QStringLiteral("Reset preferences, logs, and test files."), GraphsAppearance::caption());
        // Takes the colour from the sheet, not from the note. The note's own palette holds the
        // colour set last time, so reading it back would keep the old appearance's text colour
        // after a switch.
        tint(note, [this] { return secondary(this); });
        block->addWidget(note);
        stack->addLayout(block);
    }
    stack->addWidget(divider());

    // Decided while the sheet is being built: outside developer mode the group and its three graph
    // fields are not created at all.
    if (AppSettings::developerMode()) {
        m_developerGroup = developerSettings();
        stack->addWidget(m_developerGroup);
    }
    // Takes up the spare height, which keeps the sections at the top and the save message and
    // buttons at the bottom when the content is shorter than the view.
    stack->addStretch();

    m_saveProblem = new QLabel;
    // The message is shown character by character; left to guess, the label could take a "<" in it
    // for markup.
    m_saveProblem->setTextFormat(Qt::PlainText);
    m_saveProblem->setWordWrap(true);
    m_saveProblem->setFont(GraphsAppearance::caption());
    tint(m_saveProblem, [this] { return GraphsAppearance::named(*this, NamedColor::red); });
    // An explicit hide() lasts when the sheet itself is shown, and a hidden label takes no room in
    // the layout. save() shows it when there is a problem to report.
    m_saveProblem->hide();
    stack->addWidget(m_saveProblem);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    // Rejecting emits finished(), as accepting does. MainWindow relies on that signal to clear the
    // view model's showing-preferences state.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addStretch();
    m_save = new QPushButton(QStringLiteral("Save"));
    m_save->setToolTip(QStringLiteral("Ctrl+Return"));
    connect(m_save, &QPushButton::clicked, this, &PreferencesView::save);
    buttons->addWidget(m_save);
    stack->addLayout(buttons);

    // Return belongs to the field being typed in: only Ctrl+Return saves. A dialog makes
    // its first auto-default button the default one, which Return would press (Save
    // with a half-typed secret, or the reset), so none of the sheet's buttons is one.
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);

    // Qt has separate key codes for the main Return key and the keypad's Enter, so each gets its
    // own shortcut. Both lead to the same save() as the button.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &PreferencesView::save);
}

// The section's title on the left and an info button on the right. The help's title is a separate
// argument because it may differ from the section's: "Cache Bypass" is the help under "Performance
// Test Settings".
QWidget* PreferencesView::sectionHeader(const QString& title, const QString& helpTitle, const QString& intro,
                                        const QList<QPair<QString, QString>>& bullets) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label(title, GraphsAppearance::headline()));
    row->addStretch();
    auto* info = new QToolButton;
    info->setAutoRaise(true);
    info->setAccessibleName(title + QStringLiteral(" help"));
    GraphsAppearance::followPalette(*info, [this, info] {
        info->setIcon(ShellIcons::symbol(QStringLiteral("info.circle"), GraphsAppearance::named(*this, NamedColor::cool)));
    });
    // Created once per header and owned by the sheet. Closing it merely hides it, so the same
    // object is used again, and popUp() places it afresh against the button.
    auto* popover = new HelpPopover(helpTitle, intro, bullets, this);
    connect(info, &QToolButton::clicked, this, [info, popover] {
        if (popover->isVisible()) popover->hide();
        else popover->popUp(info);
    });
    row->addWidget(info);
    return header;
}

// Called from build() in developer mode only. The group comes back without a parent, and the
// caller's layout takes it over.
QWidget* PreferencesView::developerSettings() {
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(withTopPadding(
        sectionHeader(QStringLiteral("Developer Settings"), QStringLiteral("Developer Settings"),
                      QStringLiteral("These settings are for troubleshooting and development. Hold Alt during app "
                                     "launch to enable developer mode."),
                      {{QStringLiteral("Debug logging"),
                        QStringLiteral("Enables verbose logDebug() output in the log file. Info, warning, and error "
                                       "logs are always active regardless of this setting")},
                       {QStringLiteral("Graph history"),
                        QStringLiteral("How many seconds of network throughput data to retain in the live graph. "
                                       "Longer durations use more memory")},
                       {QStringLiteral("Sampling rate"),
                        QStringLiteral("How frequently network counters are polled. Lower values give finer detail "
                                       "but increase CPU usage")},
                       {QStringLiteral("Refresh rate"),
                        QStringLiteral("How frequently the graph view redraws. Independent of sampling \u2014 the "
                                       "graph interpolates between samples")}}),
        8));

    auto* items = new QVBoxLayout;
    items->setSpacing(10);
    const QFont subheadline = GraphsAppearance::font(11);
    items->addWidget(withTopPadding(label(QStringLiteral("Logging Settings"), subheadline), 8));
    auto* logging = smallToggle(QStringLiteral("Debug Logging"));
    logging->setToolTip(QStringLiteral("Enable verbose debug logging (info, warning, and error logs are always on)"));
    logging->setChecked(m_preferences.debugLogging());
    connect(logging, &QCheckBox::toggled, &m_preferences, &PreferencesManager::setDebugLogging);
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(10, 0, 0, 0);
    indented->addWidget(logging);
    items->addLayout(indented);
    items->addWidget(withTopPadding(label(QStringLiteral("Graph Settings"), subheadline), 4));

    // One row per graph field, with the getter and setter as member pointers so that a single loop
    // builds them all. Both work on strings: a half-typed "0." reaches the setter as it stands,
    // and nothing here parses or checks it. A further row would also need room in m_graphFields
    // and a wider range in graphField().
    const struct {
        const char* label;
        const char* placeholder;
        QString (PreferencesManager::*get)() const;
        void (PreferencesManager::*set)(const QString&);
    } rows[] = {
        {"History Duration (sec):", "60.0", &PreferencesManager::graphHistoryDurationString,
         &PreferencesManager::setGraphHistoryDurationString},
        {"Sampling Rate (sec):", "0.1", &PreferencesManager::graphSamplingRateString,
         &PreferencesManager::setGraphSamplingRateString},
        {"Refresh Rate (sec):", "0.1", &PreferencesManager::graphRefreshRateString,
         &PreferencesManager::setGraphRefreshRateString},
    };
    int index = 0;
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout;
        line->addWidget(label(QString::fromLatin1(row.label), GraphsAppearance::font(13)));
        line->addStretch();
        auto* field = new QLineEdit((m_preferences.*row.get)());
        field->setPlaceholderText(QString::fromLatin1(row.placeholder));
        field->setFixedWidth(80);
        field->setAlignment(Qt::AlignRight);
        // Copies the member pointer out of the table, because the table is gone when this function
        // returns while the slot lives on with the field.
        const auto set = row.set;
        connect(field, &QLineEdit::textChanged, this, [this, set](const QString& text) { (m_preferences.*set)(text); });
        line->addWidget(field);
        items->addLayout(line);
        // Keeps the fields in table order, which is what graphField() counts on.
        m_graphFields[index++] = field;
    }
    layout->addLayout(items);
    layout->addWidget(divider());
    return group;
}

// Sends the stored secret out whenever the sheet is shown, so the peer manager and the client have
// it even if the field is never touched.
void PreferencesView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    propagateSharedSecret(m_preferences.networkSharedSecret());
}

// A target that is null is skipped, and the other still gets the secret. An empty secret is passed
// on like any other.
void PreferencesView::propagateSharedSecret(const QString& secret) {
    if (m_peerManager) m_peerManager->setSharedSecret(secret);
    if (m_client) m_client->setSharedSecret(secret);
}

void PreferencesView::updateSecretWarning() {
    const QString secret = m_preferences.networkSharedSecret();
    // Visible only while the secret is exactly the factory default. Adding one character to the
    // default hides the row, deleting that character brings it back, and an empty field shows no
    // warning.
    m_secretWarning->setVisible(!secret.isEmpty() && secret == m_preferences.factoryDefaultSecret());
}

// The one place that changes the echo mode, the icon and the tooltip, so they cannot disagree. The
// icon shows the present state while the tooltip names what a click will do: with the secret
// visible, an open eye and "Hide the secret".
void PreferencesView::setSecretShown(bool shown) {
    m_secretShown = shown;
    m_secretField->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    // The colour is drawn into the icon, which is why build() has this method run again when the
    // appearance changes.
    m_eyeButton->setIcon(ShellIcons::symbol(shown ? QStringLiteral("eye") : QStringLiteral("eye.slash"), secondary(this)));
    m_eyeButton->setToolTip(shown ? QStringLiteral("Hide the secret") : QStringLiteral("Show the secret"));
}

// Reached from the button and from both shortcuts. An empty string from savePreferences() means
// success; other text is the reason to show the user.
void PreferencesView::save() {
    const QString problem = m_preferences.savePreferences();
    if (!problem.isEmpty()) {
        // The sheet stays open: the user sees what was not stored and may try again.
        m_saveProblem->setText(problem);
        m_saveProblem->show();
        // With the developer settings the sheet scrolls, and a save by the keyboard may
        // come from its top: bring the reason into view.
        m_scroll->widget()->layout()->activate();
        // Showing the label only schedules a new layout. Activating it just above gives the label
        // its real position first; otherwise this would scroll to where it was before.
        m_scroll->ensureWidgetVisible(m_saveProblem);
        return;
    }
    // No need to clear an earlier message after a successful retry: the sheet closes here and
    // deletes itself.
    accept();
}

void PreferencesView::resetApplicationState() {
    // Checked before the sheet is closed, so without a delegate the sheet stays open and a warning
    // is logged.
    const QPointer<AppDelegate> delegate = AppDelegate::current;
    if (!delegate) {
        logWarning(QStringLiteral("Could not get reference to AppDelegate"));
        return;
    }
    // Closes this window-modal sheet before the delegate asks for confirmation, so the two are not
    // stacked.
    reject();
    // The delegate is the timer's context, not the sheet, which deletes itself after closing and
    // would take the call with it. If the delegate goes away within the 100 ms, the call is
    // dropped, so the pointer is not null when the lambda runs.
    QTimer::singleShot(100, delegate, [delegate] { delegate->confirmResetApplicationState(); });
}
