#pragma once

#include <QObject>
#include <QString>

// Application-level state the window shares: which view shows, the location the user
// chose last in this session, and whether the settings sheet is open. Main thread only.
class AppViewModel : public QObject {
    Q_OBJECT
public:
    enum class AppView { main };

    explicit AppViewModel(QObject* parent = nullptr) : QObject(parent) {}

    AppView currentView() const { return m_currentView; }
    const QString& selectedLocation() const { return m_selectedLocation; }
    bool showingPreferences() const { return m_showingPreferences; }

    void setCurrentView(AppView view);
    void setSelectedLocation(const QString& location);
    void setShowingPreferences(bool showing);

signals:
    void currentViewChanged(AppViewModel::AppView view);
    void selectedLocationChanged(const QString& location);
    void showingPreferencesChanged(bool showing);

private:
    AppView m_currentView = AppView::main;
    QString m_selectedLocation;
    bool m_showingPreferences = false;
};
