#pragma once
// The viewer's start-up check of the ".vqx" association: registered for the running program,
// asking the user first (and not at all once the user asked not to be reminded). Returns
// FileTypeRegistrar::CheckAndRegister's result; the start-up ignores it. A failed write is
// reported on standard error.
#include <cstdint>

class QWidget;

int16_t CheckViewerFileAssociation(QWidget* parent = nullptr);
