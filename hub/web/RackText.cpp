/*
 * Caches one built rack message per access, and rebuilds it after changed() or once a countdown
 * copy is older than countdownMs.
 */
#include "RackText.h"

QByteArray RackText::message(WebAccess access) {
    const auto kept = m_kept.find(access);
    if (kept != m_kept.end() && (!kept->second.counting || kept->second.age.elapsed() < countdownMs))
        return kept->second.message;
    Built built = m_build(access);
    Kept& fresh = m_kept[access];
    fresh.message = std::move(built.message);
    fresh.counting = built.counting;
    fresh.age.start();
    return fresh.message;
}
