#include "driver/core/model_plan.h"

namespace vornalux {

// Models with a secure element and an updatable MCU firmware start after the first four.
constexpr int kFirstSecureElementModel = 5;
constexpr int kLastFwInstallModel = 9;

LinePlan linePlanOf(int model) {
    if (model == 4)
        return LinePlan::Model4;
    if (model == 7 || model == 9)
        return LinePlan::Model7And9;
    return LinePlan::Standard;
}

bool modelHasRelay(int model) {
    return model == 3 || model == 8;
}

bool modelHasUps(int model) {
    return model == 2 || model == 6;
}

bool modelHasSd(int model) {
    return model == 7;
}

bool modelHasSecureElement(int model) {
    return model >= kFirstSecureElementModel;
}

bool modelHasFwInstall(int model) {
    return model >= kFirstSecureElementModel && model <= kLastFwInstallModel;
}

} // namespace vornalux
