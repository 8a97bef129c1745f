/*
 * Opens a hosted plug-in's editor in a top-level JUCE window and reads that window back from the X
 * server, so callers can check that the plug-in really drew. The constructor creates the editor
 * and shows the window. getNativeWindowId feeds the X11 helpers that capture pixels and query
 * geometry. waitUntilDrawn repeats capture and summariseImage over the editor's area, pumping the
 * message loop between tries. The window owns the editor but shows it as non-owned content, so the
 * destructor must detach it before deleting it.
 */
#include "EditorWindow.h"

#include "WindowCapture.h"

#include <algorithm>
#include <vector>

namespace
{
    // This is the base-class constructor's argument, so the lenient X11 error handler is installed
    // before DocumentWindow creates a native window. The title passes through unchanged.
    const juce::String& prepareX11 (const juce::String& title)
    {
        installLenientX11ErrorHandler();
        return title;
    }
}

EditorWindow::EditorWindow (juce::AudioPluginInstance& instance, const juce::String& title)
    : juce::DocumentWindow (prepareX11 (title), juce::Colours::black, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (false);
    // createEditorIfNeeded may return null for a plug-in without an editor. The window then stays
    // empty and hasEditor reports false.
    editor.reset (instance.createEditorIfNeeded());

    if (editor != nullptr)
    {
        // The content is non-owned because the unique_ptr owns the editor. Passing true sizes the
        // window to fit the editor.
        setContentNonOwned (editor.get(), true);
        setResizable (editor->isResizable(), false);
    }

    setTopLeftPosition (40, 40);
    setVisible (true);
    toFront (false);
}

EditorWindow::~EditorWindow()
{
    // Detaches the content first so the window never points at a deleted editor. Then the editor
    // is deleted while the native window still exists.
    clearContentComponent();
    editor.reset();
}

juce::Rectangle<int> EditorWindow::getEditorBounds() const
{
    return editor != nullptr ? editor->getLocalBounds() : juce::Rectangle<int>();
}

bool EditorWindow::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

unsigned long EditorWindow::getNativeWindowId() const
{
    // getPeer is null until the window is on the desktop, which gives the 0.
    if (auto* peer = getPeer())
        return (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    return 0;
}

juce::Point<int> EditorWindow::getEditorScreenPosition() const
{
    if (editor == nullptr)
        return {};

    WindowGeometry geometry;
    // X11 gives the top-level window's real screen position, and the editor's offset inside the
    // window is added to it. If the query fails, JUCE's own screen position is used instead.
    if (getX11WindowGeometry (getNativeWindowId(), geometry))
        return juce::Point<int> (geometry.x, geometry.y) + getLocalPoint (editor.get(), juce::Point<int>());
    return editor->getScreenPosition();
}

juce::Image EditorWindow::capture (juce::String& error) const
{
    CapturedPixels pixels;
    std::string message;
    if (! captureX11Window (getNativeWindowId(), pixels, message))
    {
        error = message;
        return {};
    }

    juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    // Row-major copy: pixel (x, y) is at y * width + x. For example, (3, 2) in a 10-wide capture
    // is index 23.
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            bitmap.setPixelColour (x, y, juce::Colour ((juce::uint32) pixels.argb[(size_t) y * (size_t) pixels.width + (size_t) x]));
    return image;
}

bool EditorWindow::waitUntilDrawn (int timeoutMs, int minimumColours)
{
    // The deadline is checked only after a capture, so even a zero timeout makes one attempt.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        juce::String error;
        const auto image = capture (error);    // fails while the window is not viewable
        // Only the editor's area, converted to window coordinates, is judged. This keeps the black
        // window background from counting toward minimumColours.
        if (editor != nullptr && image.isValid()
            && summariseImage (image, getLocalArea (editor.get(), editor->getLocalBounds())).distinctColours >= minimumColours)
            return true;

        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        // Pumps messages for 50 ms so the window can map and the plug-in can paint before the next
        // try.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
}

void EditorWindow::closeButtonPressed()
{
    if (onCloseRequested)
        onCloseRequested();
}

ImageSummary summariseImage (const juce::Image& image, juce::Rectangle<int> area)
{
    ImageSummary summary;
    // An area partly outside the image is judged on the overlap only. An area wholly outside
    // returns zeros.
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return summary;

    std::vector<juce::uint32> colours;
    colours.reserve ((size_t) area.getWidth() * (size_t) area.getHeight());
    double brightness = 0.0;
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto colour = bitmap.getPixelColour (x, y);
            brightness += colour.getPerceivedBrightness();
            colours.push_back (colour.getARGB());
        }
    }

    // Sorting and then std::unique counts distinct ARGB values, alpha included. For example, {A,
    // B, A} sorts to {A, A, B}, and unique leaves 2.
    std::sort (colours.begin(), colours.end());
    summary.distinctColours = (int) (std::unique (colours.begin(), colours.end()) - colours.begin());
    summary.meanBrightness = (float) (brightness / (double) area.getWidth() / (double) area.getHeight());
    return summary;
}
