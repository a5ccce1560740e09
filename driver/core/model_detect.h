// Board model resolution: forced, detected from the Pi's model text and the firmware, fallback.
#pragma once

namespace vornalux {

extern int fwVerMaj;
extern int fwVerMin;

// 0 when model_num holds the model and the link is up; else a negative error: -ENODEV when
// detection found no model, the forced or fallback link's own error, or -EPROBE_DEFER while
// a candidate's lines are not ready.
int resolveModel();
// 0 when the MCU answered as the candidate model; -ENODEV when it did not; the link's error
// when the candidate's link could not start.
int tryDetectFwVerAndModelAs(int candidate);

} // namespace vornalux
