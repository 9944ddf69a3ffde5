#pragma once
// The program's logging category. Each program names its category once at start-up
// (for example "serimark"); libraries shared by the programs log through it, so every
// diagnostic line says which program wrote it. Output goes to stderr through Qt logging.
#include <QLoggingCategory>

namespace platform {

// The current program's category; "suite" until a program sets its own.
const QLoggingCategory& Log();

// Names the program's category. Call once, before any thread logs.
void SetLogCategory(const char* name);

} // namespace platform
