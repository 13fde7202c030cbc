#pragma once

#include <QHttpServerResponder>
#include <QJsonObject>
#include <QString>

// An HTTP answer of the web front as JSON, never cached or sniffed; an error is {"error": "..."}.
void writeJson(QHttpServerResponder& responder, const QJsonObject& body,
               QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok);
void writeError(QHttpServerResponder& responder, QHttpServerResponder::StatusCode status, const QString& error);
