#pragma once

#include "WebMessages.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Who may do what through the web front. On a loopback address only this machine reaches the hub, so every client may
// change settings; on any other address a client needs the operator token to change anything, and without it may
// read the rack only when the operator opened observation to all. Browsers are held to the hub's own page as well:
// a change whose Origin is another site's, or a request that names a host the hub does not answer to, is refused, so
// that a page from elsewhere open in the operator's browser cannot reach the amplifiers.
struct WebAccessRules {
    bool loopback = true; // the front listens on a loopback address
    QByteArray token;     // the operator token; empty when none was given
    bool observeOpen = false;
    quint16 port = 0;          // the port the front listens on, as browsers name it in Host and Origin
    bool tls = false;          // the page is served over https://, so its Origin is https://HOST
    QByteArray metricsToken{}; // opens /metrics alone, for a monitoring server; empty when none was given

    // The access of a client that presented this token (empty when none).
    WebAccess accessWith(QByteArrayView presented) const;
    // The access to /metrics of a client that presented this token: what /api gives it, or Observe with the metrics
    // token, which opens nothing else.
    WebAccess metricsAccessWith(QByteArrayView presented) const;
    bool isMetricsToken(QByteArrayView presented) const;
    // A request is served only when its Host header names this hub: on loopback, 127.0.0.1, [::1] or localhost with
    // the front's port (so a site that rebinds its own name to 127.0.0.1 is turned away); elsewhere any host, since
    // the token guards the changes there.
    bool hostAllowed(QByteArrayView host) const;
    // A change is taken from a browser only when it comes from the hub's own page: its Origin is "http://" (or
    // "https://" with TLS) and the Host it was sent to. A client that sends no Origin is no browser, and the token
    // rules above hold for it.
    bool originAllowed(QByteArrayView origin, QByteArrayView host) const;
};

// Compares the whole of both tokens however early they differ, so that the time of a refusal tells nothing about
// the token.
bool sameToken(QByteArrayView a, QByteArrayView b);
