// Which of the Pi's GPIO lines reach the board, and so which models this Pi can carry.
#pragma once

#include "driver/core/model_plan.h"

namespace vornalux {

inline constexpr const char *kPiModelPath = "/proc/device-tree/model";
inline constexpr long kPiModelUnreadable = -1; // the model file cannot be opened
// Reads up to count bytes of the Pi's model text into text: the bytes read, a negative
// read error, or kPiModelUnreadable.
long readPiModelText(char *text, int count);

// Reads the Pi's model text and looks up the lines its connector brings out. Called at the
// start of every probe, before any line is named.
void readPiConnector();
// The lines of `wanted` that the Pi does not bring out; 0 on a board the table does not
// know (not a Raspberry Pi, or no model text), where the device tree is taken as it is.
GpioSet piGpiosMissing(GpioSet wanted);

// False, after a message naming the model and the lines this Pi lacks, when model's line
// plan needs a line the Pi does not bring out. A detection candidate is only skipped (an
// informational message), a forced, fallback or detected model refused (an error).
bool piCarriesCandidate(int model);
bool piCarriesModel(int model);

} // namespace vornalux
