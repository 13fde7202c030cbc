#pragma once

#include <QRect>

// Control positions are given in twips: 15 twips to a device-independent pixel, so Qt scales them on high-DPI screens.
inline constexpr int twipsPerPixel = 15;

constexpr int pixels(int twips) {
    return (twips + twipsPerPixel / 2) / twipsPerPixel;
}

constexpr QRect twipRect(int left, int top, int width, int height) {
    return QRect(pixels(left), pixels(top), pixels(width), pixels(height));
}
