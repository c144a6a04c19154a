/*
 * Each setter ignores an unchanged value and stores a new one before emitting, so listeners read
 * the new state and setting it again ends there.
 */
#include "app/AppViewModel.h"

void AppViewModel::setCurrentView(AppView view) {
    if (m_currentView == view) return;
    m_currentView = view;
    emit currentViewChanged(view);
}

void AppViewModel::setSelectedLocation(const QString& location) {
    if (m_selectedLocation == location) return;
    m_selectedLocation = location;
    emit selectedLocationChanged(location);
}

void AppViewModel::setShowingPreferences(bool showing) {
    if (m_showingPreferences == showing) return;
    m_showingPreferences = showing;
    emit showingPreferencesChanged(showing);
}
