#pragma once

// What the program sets on the application before it builds its window: its name, the name of its desktop entry and
// its window icon.
void prepareApplication();
