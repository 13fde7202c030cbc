#include "StateText.h"

bool hasControlCharacters(const QString& text) {
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control)
            return true;
    }
    return false;
}
