#include "Program.h"

Program::Program()
    : m_messages(&m_window)
    , m_chooser(&m_window) {}
