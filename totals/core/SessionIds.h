#pragma once
// The ids a machine session shares with the protocols it drives and the window that shows it.

namespace totals {

// Timer ids; every timer is single-shot.
namespace SumoraTimer {
constexpr int PrintOut = 1124;
constexpr int PrintMachine = 1125;
constexpr int ResultDone = 1126;
constexpr int GrandTotal = 1127;
constexpr int Watchdog = 1128;
} // namespace SumoraTimer

// Machine radios of the connect dialog.
namespace SumoraMachine {
constexpr int RadioKorvelo = 1132, RadioQl20 = 1133, RadioQl20n = 1134, RadioQl40 = 1135;
// Machine modes of a session.
constexpr int ModePrintStream = 50, ModeCountFrames = 51;
} // namespace SumoraMachine

} // namespace totals
