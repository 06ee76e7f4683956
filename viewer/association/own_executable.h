#pragma once
#include <QString>

// The full path of the running program (/proc/self/exe, any length); empty when the system
// does not tell it.
QString OwnExecutablePath();
