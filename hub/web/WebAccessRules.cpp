/*
 * Decides access from loopback, the operator token and open observation, lets the metrics token
 * add Observe for /metrics alone, and checks Host and Origin against the front's port and scheme.
 * Every token comparison goes through sameToken.
 */
#include "WebAccessRules.h"

WebAccess WebAccessRules::accessWith(QByteArrayView presented) const {
    if (loopback)
        return WebAccess::Control;
    // With no operator token configured, no presented token gives control.
    if (!token.isEmpty() && sameToken(presented, token))
        return WebAccess::Control;
    return observeOpen ? WebAccess::Observe : WebAccess::None;
}

WebAccess WebAccessRules::metricsAccessWith(QByteArrayView presented) const {
    const WebAccess access = accessWith(presented);
    return access == WebAccess::None && isMetricsToken(presented) ? WebAccess::Observe : access;
}

bool WebAccessRules::isMetricsToken(QByteArrayView presented) const {
    return !metricsToken.isEmpty() && sameToken(presented, metricsToken);
}

bool WebAccessRules::hostAllowed(QByteArrayView host) const {
    if (!loopback)
        return !host.isEmpty();
    const QByteArray suffix = ':' + QByteArray::number(port);
    for (const char* name : {"127.0.0.1", "[::1]", "localhost"}) {
        if (host.compare(QByteArray(name) + suffix, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool WebAccessRules::originAllowed(QByteArrayView origin, QByteArrayView host) const {
    if (origin.isEmpty())
        return true;
    return hostAllowed(host) &&
           origin.compare(QByteArray(tls ? "https://" : "http://") + host.toByteArray(), Qt::CaseInsensitive) == 0;
}

bool sameToken(QByteArrayView a, QByteArrayView b) {
    // A length mismatch sets the difference from the start. The shorter token is padded with
    // zeros, so the loop always runs the longer length. Two empty tokens never match.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype length = qMax(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= x ^ y;
    }
    return difference == 0 && !a.isEmpty();
}
