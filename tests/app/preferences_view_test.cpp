/*
 * Drives the settings sheet with key presses and clicks, then looks at what reached the in-memory
 * secret store, the preferences and the peers. The fixture starts with an empty store, a file
 * holding the default secret, and peers that carry an outdated one, so any change there must come
 * from the sheet. Typing reaches the preferences and the peers at once, while the store changes
 * only on Save or Ctrl+Return. Developer mode has to be set before the sheet is built. Two tests
 * make storing fail and expect the sheet to stay open with the reason.
 */
#include "app/PreferencesView.h"
#include "app/UpdateManager.h"
#include "core/AppSettings.h"
#include "core/PreferencesManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "core/SecretStore.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The view is handed references to the fixture's members, so it has to die before them; as a local
// of the test body it does.
class Sheet : public testing::Test {
protected:
    void SetUp() override {
        TestEnvironment::resetSettings();
        secretFile = TestEnvironment::makeTempFolder() + QStringLiteral("/default-secret");
        QFile file(secretFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file ends in a newline but the tests expect the secret without it, so loading has to
        // strip the line end.
        file.write("482913657\n");
        file.close();
        preferences = std::make_unique<PreferencesManager>(store, secretFile);
        client = std::make_unique<TolmClient>(&peers, QStringLiteral("stale"));
        // A value that differs from the file's: the peers can only come to hold the default secret
        // if the sheet hands it over.
        peers.setSharedSecret(QStringLiteral("stale"));
    }
    std::unique_ptr<PreferencesView> sheet() {
        auto view = std::make_unique<PreferencesView>(*preferences, peers, *client, updates);
        // The unique_ptr owns the view. With delete-on-close left on, Qt would delete it as well,
        // and the tests could not look at it after it closed.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        return view;
    }

    QString secretFile;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::unique_ptr<PreferencesManager> preferences;
    // Declared before the client, which is given its address: members are destroyed in reverse
    // order, so the client goes first.
    TolmPeerManager peers;
    std::unique_ptr<TolmClient> client;
    UpdateManager updates{UpdateManager::Configuration{}};
};

}  // namespace

TEST_F(Sheet, TheSecretReachesThePeersWhenShownAndAtEveryKeystroke) {
    auto view = sheet();
    view->show();
    EXPECT_EQ(peers.sharedSecret(), QStringLiteral("482913657"));
    EXPECT_FALSE(view->defaultSecretWarning()->isHidden());

    // End drops any selection, so the x is added behind the secret instead of replacing it.
    QTest::keyClick(view->secretField(), Qt::Key_End);
    QTest::keyClicks(view->secretField(), QStringLiteral("x"));
    EXPECT_EQ(peers.sharedSecret(), QStringLiteral("482913657x"));
    EXPECT_EQ(preferences->networkSharedSecret(), QStringLiteral("482913657x"));
    EXPECT_TRUE(view->defaultSecretWarning()->isHidden());
    // Back at the default text the warning returns: it follows the current text, not whether the
    // field was ever edited.
    QTest::keyClick(view->secretField(), Qt::Key_Backspace);
    EXPECT_FALSE(view->defaultSecretWarning()->isHidden());
    // Nothing is stored before Save.
    EXPECT_TRUE(store->items.isEmpty());

    // The eye swaps the field's kind, never its text.
    EXPECT_EQ(view->secretField()->echoMode(), QLineEdit::Password);
    view->eyeButton()->click();
    EXPECT_EQ(view->secretField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(view->secretField()->text(), QStringLiteral("482913657"));
}

TEST_F(Sheet, CtrlReturnSavesAndCloses) {
    auto view = sheet();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // No End key first: the expected result relies on the cursor standing behind the loaded text
    // with nothing selected.
    QTest::keyClicks(view->secretField(), QStringLiteral("new"));
    // The spy must exist before the key press, because finished is emitted while the key is being
    // handled.
    QSignalSpy closed(view.get(), &QDialog::finished);
    QTest::keyClick(view->secretField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed.first().at(0).toInt(), int(QDialog::Accepted));
    EXPECT_EQ(store->items.value(PreferencesManager::secretKey), QStringLiteral("482913657new"));
}

// What is saved is what the fields show, however the text came to be there: undo in the
// masked secret field clears it without it counting as an edit.
TEST_F(Sheet, WhatIsSavedIsWhatTheFieldsShowAfterUndo) {
    AppSettings::setValue(QStringLiteral("DeveloperMode"), true);
    auto view = sheet();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // First masked, then in plain text, since undo behaves differently in the two echo modes.
    for (const bool shown : {false, true}) {
        if (shown) view->eyeButton()->click();
        QLineEdit* field = view->secretField();
        field->setFocus();
        // With everything selected, the typed letters replace the text, which gives undo something
        // to bring back or clear.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("abcdef"));
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        // Proves that undo changed the field; otherwise the two comparisons below would pass
        // without testing it.
        EXPECT_NE(field->text(), QStringLiteral("abcdef")) << "shown " << shown;
        EXPECT_EQ(preferences->networkSharedSecret(), field->text()) << "shown " << shown;
        EXPECT_EQ(peers.sharedSecret(), field->text()) << "shown " << shown;
    }
    QLineEdit* history = view->graphField(0);
    history->setFocus();
    QTest::keyClick(history, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(history, QStringLiteral("120"));
    QTest::keyClick(history, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(preferences->graphHistoryDurationString(), history->text());

    const QString shownSecret = view->secretField()->text();
    QTest::keyClick(view->secretField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(store->items.value(PreferencesManager::secretKey), shownSecret);
    EXPECT_EQ(preferences->graphHistoryDuration(), history->text().toDouble());
}

// Return belongs to the field being typed in: a half-typed secret or number is neither
// stored nor the sheet closed, and no button of the sheet is pressed by Return.
TEST_F(Sheet, PlainReturnInAFieldNeitherSavesNorCloses) {
    AppSettings::setValue(QStringLiteral("DeveloperMode"), true);
    auto view = sheet();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QSignalSpy closed(view.get(), &QDialog::finished);
    for (QLineEdit* field : {view->secretField(), view->graphField(0)}) {
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("12"));
        QTest::keyClick(field, Qt::Key_Return);
        // The keypad's Enter is a separate key code, so it is tried as well as Return.
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    }
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(store->items.isEmpty());
    // Still the value that holds after a settings reset, although 12 was typed into the field.
    EXPECT_EQ(preferences->graphHistoryDuration(), 60.0);
    // QDialog clicks its default button on Return, so a single default button would be enough to
    // save or close.
    for (const QPushButton* button : view->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
}

TEST_F(Sheet, ASecretThatCannotBeStoredKeepsTheSheetOpen) {
    for (const bool developer : {false, true}) {
        AppSettings::setValue(QStringLiteral("DeveloperMode"), developer);
        store->failing = true;
        auto view = sheet();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QSignalSpy closed(view.get(), &QDialog::finished);
        // A changed secret (an untouched one is not written again).
        QTest::keyClick(view->secretField(), Qt::Key_End);
        QTest::keyClicks(view->secretField(), QStringLiteral("x"));
        // Saved by the keyboard from the top of the sheet, which scrolls in developer mode.
        QTest::keyClick(view->secretField(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(closed.isEmpty());
        EXPECT_TRUE(view->isVisible());
        EXPECT_FALSE(view->saveProblem()->isHidden());
        EXPECT_TRUE(view->saveProblem()->text().startsWith(QStringLiteral("The shared secret could not be saved")));
        // Lets pending layout and scrolling happen before the visible region is measured.
        QApplication::processEvents();
        // isHidden() only tells whether the label was hidden explicitly; one scrolled out of sight
        // still passes that check but has an empty visible region.
        EXPECT_FALSE(view->saveProblem()->visibleRegion().isEmpty()) << "developer " << developer;
    }
}

TEST_F(Sheet, AnUnwritableSettingsFileIsSaid) {
    // A folder where the settings file belongs: no write can succeed, even as root.
    const QString file = AppSettings::fileName();
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    // Makes the settings start again from the path that is now a folder, not from what was loaded
    // earlier.
    AppSettings::reopen();
    auto view = sheet();
    view->show();
    view->saveButton()->click();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->saveProblem()->text().contains(QStringLiteral("The settings file could not be written")))
        << view->saveProblem()->text().toStdString();
    // Gives the path back, so that later tests in this process can write their settings again.
    QDir(file).removeRecursively();
    AppSettings::reopen();
}

TEST_F(Sheet, DeveloperSettingsOnlyInDeveloperModeAndTheirTextsApplyOnSave) {
    EXPECT_EQ(sheet()->developerGroup(), nullptr);
    AppSettings::setValue(QStringLiteral("DeveloperMode"), true);
    auto view = sheet();
    ASSERT_NE(view->developerGroup(), nullptr);
    view->show();
    // Row 0 is the history duration, row 1 the sampling rate, row 2 the refresh rate. "1e1"
    // converts to 10.0; the other two do not convert and end as 0.1.
    const struct { int row; const char* text; } edits[] = {{0, "1e1"}, {1, "0,5"}, {2, " 0.2"}};
    for (const auto& edit : edits) {
        view->graphField(edit.row)->clear();
        QTest::keyClicks(view->graphField(edit.row), QString::fromLatin1(edit.text));
    }
    view->saveButton()->click();
    EXPECT_EQ(preferences->graphHistoryDuration(), 10.0);
    EXPECT_EQ(preferences->graphSamplingRate(), 0.1);  // a decimal comma does not convert
    EXPECT_EQ(preferences->graphRefreshRate(), 0.1);   // nor a leading blank
    // The text is kept as typed even though the number read from it falls back.
    EXPECT_EQ(preferences->graphSamplingRateString(), QStringLiteral("0,5"));
}
