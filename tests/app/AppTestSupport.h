/*
 * Builds a test Application from options that swap the credential store for an in-memory one and
 * replace the view model's monitoring hooks with inert ones.
 */
#pragma once

#include "app/Application.h"
#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"

#include <memory>

// An application whose credential store holds `secret`, without interface monitoring.
inline std::unique_ptr<Application> makeApplication(const QString& secret) {
    auto store = std::make_shared<MemorySecretStore>();
    // Stored before the Application is constructed, so the secret is already there during
    // construction.
    store->items.insert(PreferencesManager::secretKey, secret);
    Application::Options options;
    options.secretStore = store;
    options.viewModel.makeMonitor = [](auto, auto) { return std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>(); };
    options.viewModel.startVolumeMonitor = [] {};
    options.viewModel.isNetworkVolume = [](const QString&) { return false; };
    return std::make_unique<Application>(options);
}
