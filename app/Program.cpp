#include "Program.h"

Program::Program() {}
