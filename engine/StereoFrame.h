#pragma once

namespace kelo
{

// One frame of a stereo signal.
struct StereoFrame
{
    double left = 0.0;
    double right = 0.0;
};

} // namespace kelo
