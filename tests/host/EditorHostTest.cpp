/*
 * Checks that the plug-in's editor opens in a real X11 window and that opening and closing it
 * never stalls the audio a BackgroundAudio keeps processing meanwhile. Each test skips without a
 * display, starts the audio before any window exists and stops it only after the last window is
 * gone, then checks that output stayed finite.
 */
#include "HostTestSupport.h"

using namespace hosttest;

TEST (EditorHost, OpensInARealWindowAndDrawsWhileAudioRuns)
{
    SKIP_WITHOUT_DISPLAY();
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    BackgroundAudio audio (*host);
    audio.start();

    {
        // Scoped so the window and its editor are destroyed before the message loop below runs
        // with audio still going.
        EditorWindow window (host->getInstance(), "EditorHost");
        ASSERT_TRUE (window.hasEditor());
        ASSERT_TRUE (window.waitUntilDrawn (windowTimeoutMs)) << "the editor area stays blank";

        EXPECT_EQ (window.getEditorBounds().getWidth(), 820);
        EXPECT_EQ (window.getEditorBounds().getHeight(), 700);
        EXPECT_FALSE (window.canResize());
        ASSERT_NE (window.getNativeWindowId(), 0u);

        // The plug-in's view is an X11 window of its own, embedded in the host's.
        WindowGeometry geometry;
        ASSERT_TRUE (getX11WindowGeometry (window.getNativeWindowId(), geometry));
        EXPECT_TRUE (geometry.viewable);
        EXPECT_GE (geometry.width, 820);
        EXPECT_GE (geometry.height, 700);
        EXPECT_FALSE (getX11ChildWindows (window.getNativeWindowId()).empty());
    }

    runMessageLoop (100);
    EXPECT_GT (audio.getBlocksProcessed(), 10);
    audio.stop();
    EXPECT_FALSE (audio.sawNonFiniteOutput());
}

TEST (EditorHost, CloseAndReopenCyclesWhileAudioRunsLeaveNoEditorBehind)
{
    SKIP_WITHOUT_DISPLAY();
    auto host = loadPlugin (44100.0, 256);
    ASSERT_NE (host, nullptr);
    BackgroundAudio audio (*host);
    audio.start();

    // Even cycles 0, 2 and 4 run the loop for 150 ms; odd cycles for only 20.
    for (int cycle = 0; cycle < 6; ++cycle)
    {
        auto window = std::make_unique<EditorWindow> (host->getInstance(), "EditorHost cycle");
        ASSERT_TRUE (window->hasEditor()) << "cycle " << cycle;
        runMessageLoop (cycle % 2 == 0 ? 150 : 20);    // also close before the first paint
        window.reset();
        // Destroying the window must also release the editor from the instance.
        EXPECT_EQ (host->getInstance().getActiveEditor(), nullptr);
        runMessageLoop (20);
    }

    // Blocks must still advance after all six cycles, so no close left the audio stuck.
    const auto blocksBefore = audio.getBlocksProcessed();
    runMessageLoop (100);
    EXPECT_GT (audio.getBlocksProcessed(), blocksBefore);
    audio.stop();
    EXPECT_FALSE (audio.sawNonFiniteOutput());
}
