#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "shell/application_context.hpp"

namespace tarnivell::shell::qt {

// Serves tarnivell://localhost/<path> from the embedded, Brotli-compressed table.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    SchemeHandler(const AssetTable& assets, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Must run before the QApplication exists.
    static void register_scheme();

private:
    const AssetTable& assets_;
};

}  // namespace tarnivell::shell::qt
