#pragma once
// Turns wheel movement into file steps: one step per notch (120 eighths of a degree). Small
// movements, as touchpads send them, add up until they make a notch. Turning towards the
// user (a negative delta) steps forwards.
namespace sensipad {

class CWheelSteps
{
public:
    static constexpr int kNotch = 120;

    // Adds `angleDelta` and returns the whole notches it completes as file steps: +1 for
    // each notch towards the user, -1 for each notch away. The rest stays for later.
    int Take(int angleDelta)
    {
        m_nWheel += angleDelta;
        const int steps = -(m_nWheel / kNotch);
        m_nWheel %= kNotch;
        return steps;
    }

private:
    int m_nWheel = 0;
};

} // namespace sensipad
