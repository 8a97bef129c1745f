/*
 * Runs the host command-line program as a child process against the built plug-in bundle and
 * checks what it prints, the files it writes and its exit codes. Each test calls runHostProgram
 * with an argument list and asserts the exit code first. It then searches the output for expected
 * substrings, so the exact wording of the report lines is part of what is tested. The render test
 * saves a state file that a later run loads, and the editor tests skip when no display is
 * available. numberAfter pulls a figure out of a labelled report line for numeric checks.
 */
#include "HostTestSupport.h"

#include <set>

using namespace hosttest;

namespace
{
    /** The number after "label" on the first output line that starts with it. */
    double numberAfter (const juce::String& output, const juce::String& label)
    {
        // Only the first line that begins with the label counts, and the number is whatever
        // follows the label, trimmed, so "audio blocks processed: 57" gives 57.
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (label))
                return line.fromFirstOccurrenceOf (label, false, false).trim().getDoubleValue();
        // ADD_FAILURE marks the test failed but lets it carry on; the 0.0 returned then also fails
        // any check that expects a positive figure.
        ADD_FAILURE() << "no line starting with \"" << label << "\" in:\n" << output;
        return 0.0;
    }
}

TEST (ProgramHost, InfoPrintsFactoryBusesAndParameters)
{
    const auto result = runHostProgram ({ "info", bundleFile().getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Each entry need only appear somewhere in the output, so the order of the report lines is not
    // checked, only their text.
    for (const juce::String expected : { "vendor: \"ZandorPellumTessarine\"",
                                         "url: \"\"",
                                         "class 0: name \"Zandor Pellum\", category \"Audio Module Class\", sub-categories \"Fx\", version \"1.0.0\", sdk \"VST 3.7.12\"",
                                         "category \"Plugin Compatibility Class\"",
                                         "input bus 0: \"Input\"",
                                         "layout mono/mono: accepted",
                                         "layout mono/stereo: refused",
                                         "latency: 0 samples",
                                         "programs: 1",
                                         "parameters: 10",
                                         "name \"Bypass\"" })
        EXPECT_TRUE (result.output.contains (expected)) << expected << "\nin:\n" << result.output;

    // The parameter line carries the id the test support computes for "drive", then the default
    // both as a normalised value and as the plug-in's own text: 0.5 shown as "50.0".
    const auto driveLine = "param 0: id " + juce::String (expectedVstId ("drive")) + ", name \"Drive\", default 0.500000 \"50.0\"";
    EXPECT_TRUE (result.output.contains (driveLine)) << result.output;
}

TEST (ProgramHost, RenderPrintsLevelsThatFollowTheOutputGain)
{
    const auto outFile = juce::File::createTempFile (".wav");
    const auto stateFile = juce::File::createTempFile (".state");
    // Mix 0 leaves only the dry path, so the output should be the input scaled by the -24 dB
    // output gain; the mode and transport options are passed to show they are accepted alongside
    // it.
    const auto result = runHostProgram ({ "render", bundleFile().getFullPathName(), "--seconds", "0.5", "--block", "480",
                                          "--set", "mix=0", "--set", "output=-24", "--set", "mode=FOLDBACK",
                                          "--tempo", "140", "--playing", "--out", outFile.getFullPathName(),
                                          "--save-state", stateFile.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Both channels of the default stereo render must have their own input and output peak lines.
    for (const int channel : { 0, 1 })
    {
        const auto prefix = juce::String (" channel ") + juce::String (channel) + ": peak";
        const auto inPeak = numberAfter (result.output, "input" + prefix);
        const auto outPeak = numberAfter (result.output, "output" + prefix);
        EXPECT_GT (inPeak, 0.1);
        // -24 dB is a factor of 10^(-24/20), about 0.0631, so an input peak of 0.5 should give an
        // output peak near 0.0316.
        EXPECT_NEAR (outPeak, inPeak * std::pow (10.0, -24.0 / 20.0), 1.0e-5);
    }
    EXPECT_TRUE (result.output.contains ("output finite: yes"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (outFile));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    // 0.5 s at the default 48 kHz rate is 24000 frames, rendered as 50 blocks of 480.
    EXPECT_EQ (reader->lengthInSamples, 24000);

    // The saved state loads into a fresh render and brings its settings along.
    const auto reloaded = runHostProgram ({ "render", bundleFile().getFullPathName(), "--seconds", "0.1",
                                            "--load-state", stateFile.getFullPathName(), "--set", "drive=10" });
    ASSERT_EQ (reloaded.exitCode, 0) << reloaded.output;
    // The loaded state restores mode and output, while --set changes only drive, so both saved
    // values show in the parameter report.
    EXPECT_TRUE (reloaded.output.contains ("param Mode = FOLDBACK")) << reloaded.output;
    EXPECT_TRUE (reloaded.output.contains ("param Output = -24.0")) << reloaded.output;

    outFile.deleteFile();
    stateFile.deleteFile();
}

TEST (ProgramHost, EditorOpensCyclesAndTakesAScreenshot)
{
    SKIP_WITHOUT_DISPLAY();
    const auto shot = juce::File::createTempFile (".png");
    // The editor is opened and closed twice over 1.5 s while audio keeps running; the window and
    // position lines are checked only for their labels, since their values depend on the window
    // system.
    const auto result = runHostProgram ({ "editor", bundleFile().getFullPathName(), "--seconds", "1.5", "--cycles", "2",
                                          "--screenshot", shot.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    for (const juce::String expected : { "editor cycles: 2", "editor drawn: yes", "editor size: 820 x 700", "editor resizable: no",
                                         "window id: ", "window position: ", "editor position: ", "output finite: yes" })
        EXPECT_TRUE (result.output.contains (expected)) << expected << "\nin:\n" << result.output;
    // More than 10 audio blocks in 1.5 s shows that processing went on while the editor was open.
    EXPECT_GT (numberAfter (result.output, "audio blocks processed:"), 10.0);

    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 820);
    EXPECT_GE (image.getHeight(), 700);
    // At least 16 distinct colours rules out a blank or single-fill capture.
    EXPECT_GE (summariseImage (image, image.getBounds()).distinctColours, 16);

    // The colour figure is a true count of the picture, every pixel looked at.
    std::set<juce::uint32> colours;
    // Every pixel goes into the set, so the colour count printed in the report has to match this
    // exact total.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            colours.insert (image.getPixelAt (x, y).getARGB());
    const auto shotLine = "screenshot: " + shot.getFullPathName() + " (" + juce::String (image.getWidth()) + " x "
                        + juce::String (image.getHeight()) + ", " + juce::String ((int) colours.size()) + " distinct colours)";
    EXPECT_TRUE (result.output.contains (shotLine)) << shotLine << "\nnot in:\n" << result.output;
    shot.deleteFile();
}

TEST (ProgramHost, EditorOpensWithASavedStateAndPlaysFromTheGivenPosition)
{
    SKIP_WITHOUT_DISPLAY();
    const auto stateFile = juce::File::createTempFile (".state");
    // A short render with drive 70 writes the state file that the editor run then loads.
    ASSERT_EQ (runHostProgram ({ "render", bundleFile().getFullPathName(), "--seconds", "0.1", "--set", "drive=70",
                                 "--save-state", stateFile.getFullPathName() }).exitCode, 0);

    const auto result = runHostProgram ({ "editor", bundleFile().getFullPathName(), "--seconds", "0.5",
                                          "--load-state", stateFile.getFullPathName(), "--tempo", "90", "--ppq", "3.5" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The byte count reported must equal the saved file's size, so the whole file reaches the
    // plug-in.
    const auto handed = "state handed to the plug-in: " + juce::String (stateFile.getSize())
                      + " bytes (the state it reports back has changed)";
    for (const auto& expected : juce::StringArray { handed, "transport: 90 bpm, playing from ppq 3.5", "output finite: yes" })
        EXPECT_TRUE (result.output.contains (expected)) << expected << "\nnot in:\n" << result.output;

    // Without the options: the defaults, and no state handed over.
    const auto plain = runHostProgram ({ "editor", bundleFile().getFullPathName(), "--seconds", "0" });
    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    EXPECT_TRUE (plain.output.contains ("transport: 120 bpm, playing from ppq 0")) << plain.output;
    EXPECT_FALSE (plain.output.contains ("state handed")) << plain.output;
    stateFile.deleteFile();
}

TEST (ProgramHost, BadArgumentsAreRefusedWithAMessage)
{
    struct Case { juce::StringArray arguments; int exitCode; const char* message; };
    // Each case pairs the arguments with the expected exit code and a substring of the message;
    // the missing module binary exits with 2, every other case here with 1.
    const Case cases[] = {
        { { "render", bundleFile().getFullPathName(), "--bogus", "1" }, 1, "unknown option --bogus" },
        { { "render", bundleFile().getFullPathName(), "--set", "nothing=1" }, 1, "no parameter" },
        { { "render", bundleFile().getFullPathName(), "--set", "mode=7" }, 1, "choices 0 to 3" },
        { { "render", bundleFile().getFullPathName(), "--set", "drive=1.5n" }, 1, "out of 0..1" },
        { { "render", bundleFile().getFullPathName(), "--channels", "6" }, 1, "--channels" },
        { { "render", bundleFile().getFullPathName(), "--in", "/nonexistent.wav" }, 1, "cannot read" },
        { { "info", "/nonexistent/Nothing.vst3" }, 2, "no module binary" },
        { { "launch", bundleFile().getFullPathName() }, 1, "unknown command" },
        // Named before the bundle is asked for, which a mistyped command or option would not have.
        { { "frobnicate" }, 1, "zandor-host: unknown command \"frobnicate\" (see --help)" },
        { { "-V" }, 1, "zandor-host: unknown option \"-V\" (see --help)" },
        { { "--verbose", bundleFile().getFullPathName() }, 1, "zandor-host: unknown option \"--verbose\" (see --help)" },
    };

    for (const auto& c : cases)
    {
        // Exit code and message are checked separately, so one failing does not hide the other.
        const auto result = runHostProgram (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n" << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << c.arguments.joinIntoString (" ") << "\n" << result.output;
    }
}
