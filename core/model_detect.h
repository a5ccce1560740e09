// Board model resolution: forced, detected from the Pi's model text and the firmware, fallback.
#pragma once

namespace vornalux {

extern int fwVerMaj;
extern int fwVerMin;

bool resolveModel();
bool tryDetectFwVerAndModelAs(int candidate);

} // namespace vornalux
