/*
 * Opens a plug-in's editor and reports on it, following the steps of a DAW session. Options, the
 * screenshot path and any state file are checked first, and then the X display. The module is
 * loaded through the child-process check, the saved state is handed over and the --set values are
 * applied. Callbacks then print each change the plug-in reports, and audio runs in the background
 * at the given tempo and position. The editor may be opened and closed --cycles times before it
 * opens for good. It then waits for a first draw, is described, stays open for --seconds or until
 * closed, and may be captured as a PNG before everything is shut down. Exit codes: 1 for arguments
 * or output, 2 for the plug-in or its editor, 3 for output that is not finite, 4 for a missing
 * display.
 */
#include "Commands.h"
#include "OutputFile.h"

#include "BackgroundAudio.h"
#include "EditorWindow.h"
#include "WindowCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Dispatches messages in slices of 1 to 50 ms until the time is up; 0.15 s runs as about three
    // 50 ms slices. Zero or a negative time returns at once.
    void runLoopFor (double seconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (
                juce::jmax (1, juce::jmin (50, (int) (end - juce::Time::getMillisecondCounterHiRes()))));
    }

    // Editor size and position come from the window object. The outer window's position and size
    // come from X11 for its native id.
    void describeWindow (EditorWindow& window)
    {
        const auto bounds = window.getEditorBounds();
        WindowGeometry geometry;
        getX11WindowGeometry (window.getNativeWindowId(), geometry);
        const auto editorPosition = window.getEditorScreenPosition();

        report ("editor size: %d x %d\n", bounds.getWidth(), bounds.getHeight());
        report ("editor resizable: %s\n", window.canResize() ? "yes" : "no");
        report ("window id: %lu (0x%lx)\n", window.getNativeWindowId(), window.getNativeWindowId());
        report ("window position: %d %d\n", geometry.x, geometry.y);
        report ("window size: %d x %d\n", geometry.width, geometry.height);
        report ("editor position: %d %d\n", editorPosition.x, editorPosition.y);
    }

    /** Hands saved state bytes to the plug-in, as a DAW opening a project does, and says what it
        gave and whether the plug-in took them. */
    void handOverState (PluginHost& host, const juce::MemoryBlock& state)
    {
        // Compares the state reported before and after the handover. "Unchanged" can also mean the
        // bytes matched what the plug-in already held.
        const auto before = host.getComponentState();
        host.setComponentState (state);
        report ("state handed to the plug-in: %d bytes (the state it reports back %s)\n", (int) state.getSize(),
                host.getComponentState() == before ? "is unchanged" : "has changed");
    }
}

int runEditor (const CommandLine& commandLine)
{
    // Only --quiet is accepted as a flag; every other option here needs a value.
    const auto problem = commandLine.findProblem ({ "seconds", "screenshot", "cycles", "rate", "block", "set",
                                                      "tempo", "ppq", "load-state" }, { "quiet" });
    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "zandor-host editor: %s\n", problem.toRawUTF8());
        return 1;
    }

    juce::String error;
    // One error string serves every getter, so when several options are bad only the last one
    // checked is printed.
    const auto seconds = commandLine.getNumber ("seconds", 2.0, 0.0, 3600.0, error);
    const auto cycles = commandLine.getWholeNumber ("cycles", 0, 0, 10000, error);
    const auto rate = commandLine.getNumber ("rate", 48000.0, 8000.0, 384000.0, error);
    const auto block = commandLine.getWholeNumber ("block", 512, 1, 65536, error);
    const auto tempo = commandLine.getNumber ("tempo", 120.0, 1.0, 999.0, error);
    const auto ppq = commandLine.getNumber ("ppq", 0.0, -1.0e6, 1.0e9, error);
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "zandor-host editor: %s\n", error.toRawUTF8());
        return 1;
    }

    // Runs before the plug-in is loaded, so a screenshot path that cannot be written fails without
    // loading anything.
    if (! prepareOutputs (commandLine, { "screenshot" }, "editor"))
        return 1;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto stateToLoad = commandLine.get ("load-state");
    juce::MemoryBlock state;
    // An empty state file is refused along with one that cannot be read. Both are caught before
    // the display check and the load.
    if (stateToLoad.isNotEmpty() && (! cwd.getChildFile (stateToLoad).loadFileAsData (state) || state.isEmpty()))
    {
        std::fprintf (stderr, "zandor-host editor: cannot read state from %s\n", stateToLoad.toRawUTF8());
        return 1;
    }

    if (! canOpenX11Display())
    {
        std::fprintf (stderr, "zandor-host editor: cannot open the X display (is DISPLAY set?)\n");
        return 4;    // what the run needs around it is missing; 2 would blame the module
    }

    auto host = loadCheckedPlugin (cwd.getChildFile (commandLine.getBundle()), rate, block, error);
    if (host == nullptr)
    {
        std::fprintf (stderr, "zandor-host editor: %s\n", error.toRawUTF8());
        return 2;
    }

    // The state goes in before the --set values, so the settings override what it holds.
    if (stateToLoad.isNotEmpty())
        handOverState (*host, state);

    if (! applyParameterSettings (*host, commandLine, "editor"))
        return 1;
    host->takeParameterChanges();

    // Every change the plug-in reports, printed as it arrives (from whichever thread).
    const auto parameters = host->getParameters();
    // The index is checked against the parameter list taken here; an index outside it prints "?".
    host->setParameterChangeCallback ([&parameters] (const ParameterChange& change)
    {
        const auto name = juce::isPositiveAndBelow (change.index, (int) parameters.size()) ? parameters[(size_t) change.index].name
                                                                                          : juce::String ("?");
        report ("parameter changed: id %u, name \"%s\", value %.6f\n", change.vstId, name.toRawUTF8(), (double) change.value);
    });
    host->setStateChangeCallback ([] { report ("state changed (not a parameter)\n"); });

    HostPlayHead::Settings transport;
    transport.bpm = tempo;
    transport.playing = true;
    transport.ppqStart = ppq;
    host->setTransport (transport);
    report ("transport: %s bpm, playing from ppq %s\n", juce::String (tempo).toRawUTF8(), juce::String (ppq).toRawUTF8());

    // Audio runs until one of the audio.stop() calls below, so each return after this point stops
    // it first.
    BackgroundAudio audio (*host);
    audio.start();

    // Says so and gives nullptr when the plug-in has no editor to show.
    auto openWindow = [&]() -> std::unique_ptr<EditorWindow>
    {
        auto window = std::make_unique<EditorWindow> (host->getInstance(), "Zandor Pellum - zandor-host");
        if (window->hasEditor())
            return window;

        std::fprintf (stderr, "zandor-host editor: the plug-in gave no editor\n");
        return nullptr;
    };

    // Each cycle opens the editor, runs the loop for 0.15 s, closes it and runs 0.05 s more. If
    // any cycle gets no editor, the run ends with 2.
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        auto window = openWindow();
        if (window == nullptr)
        {
            audio.stop();
            return 2;
        }
        runLoopFor (0.15);
        window.reset();
        runLoopFor (0.05);
    }
    if (cycles > 0)
        report ("editor cycles: %d\n", cycles);

    auto window = openWindow();
    if (window == nullptr)
    {
        audio.stop();
        return 2;
    }

    bool closeRequested = false;
    // A close request ends the wait below before --seconds are up.
    window->onCloseRequested = [&closeRequested] { closeRequested = true; };
    // Nothing is described, timed or captured before the window is mapped and the plug-in has
    // drawn: on a busy machine the first paint can come late.
    constexpr int drawTimeoutSeconds = 30;
    // Waits up to 30 s for a first paint. No paint in that time is only reported and does not fail
    // the run.
    const auto drawn = window->waitUntilDrawn (drawTimeoutSeconds * 1000);
    if (drawn)
        report ("editor drawn: yes\n");
    else
        report ("editor drawn: no (nothing drawn within %d s)\n", drawTimeoutSeconds);
    describeWindow (*window);

    // The time is counted from after the wait, so --seconds starts at the first draw or the
    // timeout.
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! closeRequested && juce::Time::getMillisecondCounterHiRes() < end)
        runLoopFor (0.05);

    int result = 0;
    if (commandLine.get ("screenshot").isNotEmpty())
    {
        const auto image = window->capture (error);
        const auto file = cwd.getChildFile (commandLine.get ("screenshot"));
        juce::MemoryOutputStream bytes;
        // Any of three steps can fail: an invalid capture (with capture's reason), a PNG that
        // cannot be encoded, or a failed write. Each leaves written false with error set.
        bool written = image.isValid();
        if (written && ! juce::PNGImageFormat().writeImageToStream (image, bytes))
        {
            error = "cannot encode the PNG";
            written = false;
        }
        written = written && writeOutputFile (file, bytes.getData(), bytes.getDataSize(), error);
        if (! written)
        {
            std::fprintf (stderr, "zandor-host editor: screenshot failed: %s\n", error.toRawUTF8());
            result = 1;
        }
        else
        {
            const auto summary = summariseImage (image, image.getBounds());
            report ("screenshot: %s (%d x %d, %d distinct colours)\n", file.getFullPathName().toRawUTF8(),
                    image.getWidth(), image.getHeight(), summary.distinctColours);
        }
    }

    // The window closes and the loop runs briefly, so its teardown messages are handled before
    // audio stops.
    window.reset();
    runLoopFor (0.05);
    audio.stop();
    // The callbacks are cleared only after audio has stopped, before the locals they use go away.
    host->setParameterChangeCallback ({});
    host->setStateChangeCallback ({});
    report ("audio blocks processed: %lld\n", (long long) audio.getBlocksProcessed());
    report ("output finite: %s\n", audio.sawNonFiniteOutput() ? "no" : "yes");
    // Output that is not finite gives 3 even when the screenshot also failed.
    return audio.sawNonFiniteOutput() ? 3 : result;
}
