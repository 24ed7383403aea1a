#pragma once

// Records what a component (and, through it, its children) asks to have
// repainted: installed as the component's cached image, it sees every
// repaint request on its way to the window. Painting the recorded region is
// the caller's (the component is painted directly, never through this).

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo::test
{

class RepaintRecorder : public juce::CachedComponentImage
{
public:
    // Installs a recorder on the component, which owns it from then on.
    static RepaintRecorder& attach (juce::Component& component)
    {
        auto* recorder = new RepaintRecorder (component);
        component.setCachedComponentImage (recorder);
        recorder->take(); // installing it asks for a whole repaint
        return *recorder;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        region.add (owner.getLocalBounds());
        ++requests;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        region.add (area.getIntersection (owner.getLocalBounds()));
        ++requests;
        return true;
    }
    void releaseResources() override {}

    // The region asked for since the last take, and forgets it.
    juce::RectangleList<int> take()
    {
        auto taken = region;
        region.clear();
        requests = 0;
        return taken;
    }

    int64_t area() const
    {
        int64_t total = 0;
        for (const auto& r : region)
            total += static_cast<int64_t> (r.getWidth()) * r.getHeight();
        return total;
    }

    juce::RectangleList<int> region;
    int requests = 0;

private:
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}
    juce::Component& owner;
};

} // namespace kelo::test
