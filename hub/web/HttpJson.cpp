/*
 * Serializes a JSON object compactly and writes it as one response with fixed no-cache, no-sniff
 * headers; writeError sends its message as {"error": ...} through the same path.
 */
#include "HttpJson.h"

#include <QJsonDocument>

void writeJson(QHttpServerResponder& responder, const QJsonObject& body, QHttpServerResponder::StatusCode status) {
    responder.write(
        QJsonDocument(body).toJson(QJsonDocument::Compact),
        {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
        status);
}

void writeError(QHttpServerResponder& responder, QHttpServerResponder::StatusCode status, const QString& error) {
    writeJson(responder, {{QStringLiteral("error"), error}}, status);
}
