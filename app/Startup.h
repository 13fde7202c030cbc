#pragma once

// What the program sets on the application before it builds its window: its name and its window icon.
void prepareApplication();
