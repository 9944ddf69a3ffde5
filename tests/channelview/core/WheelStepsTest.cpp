// The wheel's file steps: whole notches step, small movements add up, the rest waits.
#include "channelview/core/WheelSteps.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sensipad;

namespace {

TEST(WheelSteps, NotchesBecomeFileSteps)
{
    // The steps field lists what Take returns for each delta. For example, {-130, -110}: -130
    // gives one step and keeps -10, and then -110 brings the total back to -120 for a second step.
    const struct
    {
        const char* name;
        std::vector<int> deltas;
        std::vector<int> steps; // returned for each delta
    } cases[] = {
        {"one notch towards the user steps forwards", {-120}, {1}},
        {"one notch away steps backwards", {120}, {-1}},
        {"two notches at once give two steps", {-240}, {2}},
        {"small movements add up to a notch", {-40, -40, -40}, {0, 0, 1}},
        {"the rest of a movement waits for more", {-130, -110}, {1, 1}},
        {"turning back cancels what was gathered", {-100, 100, -100}, {0, 0, 0}},
        {"less than a notch each way does nothing", {119, -119, -119}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A fresh wheel for each case, so the remainder gathered in one case never reaches the
        // next.
        CWheelSteps wheel;
        std::vector<int> steps;
        for (int delta : c.deltas)
            steps.push_back(wheel.Take(delta));
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

} // namespace
