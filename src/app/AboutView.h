#pragma once

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QScrollArea;
class QVariantAnimation;
class QWidget;

// The About sheet: the icon, name, version and build, the copyright line, the maker's
// web address when the build has one, and on request the libraries the program is
// built on with their licences. Main thread.
class AboutView : public QDialog {
    Q_OBJECT

public:
    struct Library {
        QString name;
        QString credit;     // authors and licence, one line
        QString licenseUrl;
    };
    // The libraries this program links, with the versions it runs with.
    static QList<Library> libraries();
    // "Version 1.2 (345)", "Unknown" for a missing part. Pure.
    static QString versionLine(const QString& version, const QString& build);

    explicit AboutView(QWidget* parent = nullptr);

    QPushButton* acknowledgmentsButton() const { return m_toggle; }
    // The acknowledgment block: the list of libraries in its scroll area.
    QScrollArea* acknowledgments() const { return m_acknowledgments; }

private:
    void setAcknowledgmentsShown(bool shown);
    void applyContentHeight(int height);

    QPushButton* m_toggle = nullptr;
    QScrollArea* m_acknowledgments = nullptr;
    QWidget* m_content = nullptr;
    QVariantAnimation* m_heightAnimation = nullptr;
};
