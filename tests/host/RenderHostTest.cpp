/*
 * Tests the plug-in in two ways: in-process, through the host that loadPlugin returns, rendering
 * buffers and comparing them with the input, and out-of-process, by running the host program to
 * measure its memory and to dissect the WAV bytes it writes. The in-process tests set parameters
 * by normalised value, render, and check gain, clipping, bypass, finiteness and the layout and
 * round trip of the component state. peakMemoryOfRun reaps each child with wait4 to read its peak
 * resident size, and printedPeaks reads per-channel peaks from the program's report so they can be
 * compared with the samples written. Tests that write files make a temporary folder and delete it
 * at the end.
 */
#include "HostTestSupport.h"

#include <sndfile.h>

#include <cstring>

#include <sys/resource.h>

using namespace hosttest;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
}

TEST (RenderHost, DryMixGivesInputTimesOutputGainForEveryModeAndDrive)
{
    // A normalised output setting paired with the linear gain it is expected to give.
    struct Output { float normalised; float gain; };
    // 0 gives -24 dB (about 0.0631), 0.8 gives 0 dB and 1 gives +6 dB (about 1.995), so the end
    // points and unity gain are all covered.
    const Output outputs[] = {
        { 0.0f, std::pow (10.0f, -24.0f / 20.0f) },
        { 0.8f, 1.0f },
        { 1.0f, std::pow (10.0f, 6.0f / 20.0f) },
    };

    for (const int channels : { 2, 1 })
    {
        auto host = loadPlugin (rate, blockSize);
        ASSERT_NE (host, nullptr);
        // The default layout is stereo, so the mono pass must switch both buses to mono first and
        // fails the test if the plug-in refuses.
        if (channels == 1)
        {
            ASSERT_TRUE (host->setLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
        }

        // 6 × 512 + 100 = 3172 samples, which is not a whole number of blocks.
        const auto input = makeSignal (channels, blockSize * 6 + 100, rate);
        // Mix is set once for all combinations below; with mix at 0 the wet chain must have no
        // effect whatever the mode or drive.
        setParameter (*host, "mix", 0.0f);

        for (int mode = 0; mode < 4; ++mode)
        {
            for (const float drive : { 0.0f, 0.5f, 1.0f })
            {
                for (const auto& out : outputs)
                {
                    SCOPED_TRACE (juce::String ("channels ") + juce::String (channels) + ", mode " + juce::String (mode)
                                  + ", drive " + juce::String (drive) + ", output " + juce::String (out.normalised));
                    // Dividing by 3 maps modes 0 to 3 onto the normalised values 0, 1/3, 2/3 and 1
                    // of a four-choice parameter.
                    setParameter (*host, "mode", (float) mode / 3.0f);
                    setParameter (*host, "drive", drive);
                    setParameter (*host, "output", out.normalised);

                    const auto output = render (*host, input);
                    // Each output sample must be within 1e-5 of the input sample times the
                    // expected gain.
                    EXPECT_LT (maxDifference (output, input, out.gain), 1.0e-5f);
                }
            }
        }
    }
}

TEST (RenderHost, DefaultChainDrivesAndClipsTheSignal)
{
    auto host = loadPlugin (rate, blockSize);
    ASSERT_NE (host, nullptr);
    // A quieter signal (0.3) so that the drive, not the input level, accounts for the growth in
    // level.
    const auto input = makeSignal (2, blockSize * 20, rate, 0.3f);

    // Defaults: drive 50 (about +30 dB) into HARD CLIP, fully wet, filter open, 0 dB out.
    const auto output = render (*host, input);
    ASSERT_TRUE (allFinite (output));
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto inRms = input.getRMSLevel (channel, 0, input.getNumSamples());
        const auto outRms = output.getRMSLevel (channel, 0, output.getNumSamples());
        // The first block is left out of the peak so that start-up transients do not count.
        const auto outPeak = output.getMagnitude (channel, blockSize, output.getNumSamples() - blockSize);
        // More than 2.5 times the input RMS shows the drive raised the level; the peak above 0.8
        // shows it reached the clipping region.
        EXPECT_GT (outRms, 2.5f * inRms) << "channel " << channel;
        EXPECT_GT (outPeak, 0.8f);
        // Clipped at 1 at four times the rate; the downsampling filters' ringing adds overshoot only.
        EXPECT_LT (outRms, 1.05f);
        EXPECT_LT (outPeak, 2.5f);
    }
}

TEST (RenderHost, BypassPassesTheInputUnchanged)
{
    auto host = loadPlugin (rate, blockSize);
    ASSERT_NE (host, nullptr);
    const auto input = makeSignal (2, blockSize * 4, rate);

    setParameter (*host, "drive", 1.0f);
    setParameter (*host, "mode", 1.0f);
    // Bypass is found by its displayed name and set through its raw id, unlike the other
    // parameters here.
    host->setParameter (PluginHost::getVstId (*host->findParameterByName ("Bypass")), 1.0f);

    const auto output = render (*host, input);
    // Zero difference means bypass must give the input back sample for sample, even with drive and
    // mode set to extremes.
    EXPECT_EQ (maxDifference (output, input, 1.0f), 0.0f);
}

TEST (RenderHost, EveryModeStaysFiniteAtExtremeSettingsWithAndWithoutTransport)
{
    // Blocks of 256 here, so this test also runs at a block size other than the 512 used
    // elsewhere.
    auto host = loadPlugin (rate, 256);
    ASSERT_NE (host, nullptr);
    auto input = makeSignal (2, 256 * 40, rate, 1.0f);
    input.setSample (0, 100, 50.0f);    // a wild sample, as a broken upstream plug-in might send
    input.setSample (1, 200, -50.0f);

    // Full drive, full resonance at the lowest cutoff and maximum glitch chaos together are the
    // settings most likely to blow up a filter or feedback path.
    setParameter (*host, "drive", 1.0f);
    setParameter (*host, "filterReso", 1.0f);
    setParameter (*host, "filterCutoff", 0.0f);
    setParameter (*host, "glitchOn", 1.0f);
    setParameter (*host, "glitchChaos", 1.0f);

    HostPlayHead::Settings playing;
    playing.playing = true;
    playing.bpm = 174.0;

    for (int mode = 0; mode < 4; ++mode)
    {
        for (const bool withTransport : { true, false })
        {
            setParameter (*host, "mode", (float) mode / 3.0f);
            // (mode % 3) / 2 gives filter types 0, 0.5, 1, 0 for modes 0 to 3, so every filter
            // type meets at least one mode.
            setParameter (*host, "filterType", (float) (mode % 3) / 2.0f);
            host->setTransport (playing);
            // With the play head off the plug-in gets no transport at all, so both the
            // tempo-synced and the fallback paths are rendered.
            host->setPlayHeadEnabled (withTransport);
            EXPECT_TRUE (allFinite (render (*host, input))) << "mode " << mode << (withTransport ? " playing" : " no play head");
        }
    }
}

TEST (RenderHost, ComponentStateCarriesTheProcessorStateAndJuceTrailer)
{
    auto host = loadPlugin (rate, blockSize);
    ASSERT_NE (host, nullptr);

    // One block is processed after the change so that the value has reached the processor before
    // its state is taken.
    setParameter (*host, "drive", 0.25f);
    auto block = makeSignal (2, blockSize, rate);
    host->processBlock (block);
    const auto saved = host->getComponentState();

    // More than 24 bytes leaves room for the 4-byte marker at the start and the 15-byte trailer at
    // the end.
    ASSERT_GT (saved.getSize(), 24u);
    const auto* bytes = static_cast<const char*> (saved.getData());
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (bytes), 4), "VC2!");
    // The trailer is read from the last 15 bytes of the block.
    const juce::String tail (juce::CharPointer_UTF8 (bytes + saved.getSize() - 15), 15);
    EXPECT_EQ (tail, "JUCEPrivateData");

    // The whole block is handed to getXmlFromBinary from its start, so the leading part must be
    // the processor's own binary XML with a "Parameters" root.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));

    // Loading it back after a change restores the value, and the host is told about it.
    setParameter (*host, "drive", 0.9f);
    host->processBlock (block);
    // Changes already queued are drained here, so those taken after the load come only from
    // setComponentState.
    host->takeParameterChanges();
    host->setComponentState (saved);

    EXPECT_NEAR (host->getParameter (expectedVstId ("drive")), 0.25f, 1.0e-4f);
    const auto changes = host->takeParameterChanges();
    const auto driveChange = std::find_if (changes.begin(), changes.end(),
                                           [] (const ParameterChange& c) { return c.vstId == expectedVstId ("drive"); });
    ASSERT_NE (driveChange, changes.end());
    EXPECT_NEAR (driveChange->value, 0.25f, 1.0e-4f);

    // The host's own full state survives a round trip through a second instance.
    const auto full = host->getState();
    auto other = loadPlugin (rate, blockSize);
    ASSERT_NE (other, nullptr);
    other->setState (full);
    EXPECT_NEAR (other->getParameter (expectedVstId ("drive")), 0.25f, 1.0e-4f);
}

TEST (RenderHost, GarbageComponentStateKeepsTheCurrentSettings)
{
    auto host = loadPlugin (rate, blockSize);
    ASSERT_NE (host, nullptr);
    // A mix of 0.3, away from the default, so that a state that reset the parameters would show.
    setParameter (*host, "mix", 0.3f);
    auto block = makeSignal (2, blockSize, rate);
    host->processBlock (block);

    // Too short, cut off, wrongly rooted or foreign: none of these is a state of this plug-in.
    const std::string garbage[] = { "x", "VC2!",
                                    std::string ("VC2!\x05\x00\x00\x00<Para", 13),
                                    std::string ("VC2!\x08\x00\x00\x00<Other/>\x00", 17),
                                    "not a state at all, but long enough" };
    for (const auto& bytes : garbage)
    {
        // Each garbage block is offered as a component state; the mix must stay at 0.3 afterwards.
        host->setComponentState (juce::MemoryBlock (bytes.data(), bytes.size()));
        EXPECT_NEAR (host->getParameter (expectedVstId ("mix")), 0.3f, 1.0e-4f) << bytes.size() << " bytes";
    }

    // After all the refused loads the plug-in must still process a block to finite output.
    host->processBlock (block);
    EXPECT_TRUE (allFinite (block));
}

namespace
{
    /** The peak resident memory, in kilobytes, of a zandor-host run with these arguments; -1
        when it did not exit with code 0. */
    long peakMemoryOfRun (const juce::StringArray& arguments)
    {
        // A value of zero or less means the child could not be started.
        const auto child = startHostProgram (arguments);
        if (child <= 0)
            return -1;
        int status = 0;
        struct rusage usage {};
        // wait4 both reaps the child and fills in its resource usage; a crash, a signal or a
        // non-zero exit all give -1.
        if (::wait4 (child, &status, 0, &usage) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return -1;
        // ru_maxrss is the peak resident set size; on Linux it is in kilobytes.
        return usage.ru_maxrss;
    }
}

TEST (RenderHost, MemoryStaysTheSameWhateverTheLength)
{
    // A memory bound, not a timing one: held whole, 110 s more of 48 kHz stereo would take
    // some 160 MB more.
    constexpr long allowedGrowthKb = 20 * 1024;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zandor-render-memory", {}, false);
    ASSERT_TRUE (folder.createDirectory());
    const auto bundle = bundleFile().getFullPathName();
    const auto shortInput = folder.getChildFile ("short.wav").getFullPathName();
    const auto longInput = folder.getChildFile ("long.wav").getFullPathName();
    const auto output = folder.getChildFile ("out.wav").getFullPathName();
    // These two runs write the short and long input files the file-to-file case reads, and also
    // must succeed themselves.
    ASSERT_GT (peakMemoryOfRun ({ "render", bundle, "--seconds", "10", "--quiet", "--out", shortInput }), 0);
    ASSERT_GT (peakMemoryOfRun ({ "render", bundle, "--seconds", "120", "--quiet", "--out", longInput }), 0);

    struct Case
    {
        const char* name;
        juce::StringArray shortRun, longRun;    // after "render BUNDLE --quiet"
    };

    const Case cases[] = {
        { "a generated signal into a file", { "--seconds", "10", "--out", output }, { "--seconds", "120", "--out", output } },
        { "a generated signal into a device", { "--seconds", "10", "--out", "/dev/null" }, { "--seconds", "120", "--out", "/dev/null" } },
        { "a file into a file", { "--in", shortInput, "--out", output }, { "--in", longInput, "--out", output } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each run starts with the same three arguments; the case adds the rest.
        juce::StringArray shortRun { "render", bundle, "--quiet" }, longRun { "render", bundle, "--quiet" };
        shortRun.addArray (c.shortRun);
        longRun.addArray (c.longRun);
        // Both peaks come from separate child processes, so one run's memory cannot inflate the
        // other's.
        const auto shortPeak = peakMemoryOfRun (shortRun);
        const auto longPeak = peakMemoryOfRun (longRun);
        ASSERT_GT (shortPeak, 0) << shortRun.joinIntoString (" ");
        ASSERT_GT (longPeak, 0) << longRun.joinIntoString (" ");
        // The long run may use at most 20 MB more than the short one, although it renders twelve
        // times the audio.
        EXPECT_LE (longPeak, shortPeak + allowedGrowthKb) << "peak resident memory: " << shortPeak << " kB for 10 s, "
                                                          << longPeak << " kB for 120 s";
    }
    folder.deleteRecursively();
}

namespace
{
    /** The per-channel peaks a run printed for its input or output ("input" or "output"). */
    std::vector<float> printedPeaks (const juce::String& report, const char* label)
    {
        std::vector<float> peaks;
        for (const auto& line : juce::StringArray::fromLines (report))
            if (line.startsWith (juce::String (label) + " channel " + juce::String ((int) peaks.size()) + ": peak "))
                peaks.push_back (line.fromFirstOccurrenceOf ("peak ", false, false).getFloatValue());
        return peaks;
    }
}

TEST (RenderHost, TheWavItWritesHasAFloatHeaderWithTrueSizesAndThePeaksItPrints)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zandor-render-header", {}, false);
    ASSERT_TRUE (folder.createDirectory());
    const auto bundle = bundleFile().getFullPathName();
    const auto output = folder.getChildFile ("out.wav");

    // A stereo input whose channels differ: a 1 kHz sine at half and at a quarter of full scale.
    const auto input = folder.getChildFile ("in.flac");
    {
        // libsndfile writes the input as 24-bit FLAC, so reading it also tests a compressed,
        // non-float input format.
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        auto* sound = sf_open (input.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (sound, nullptr) << sf_strerror (nullptr);
        // Half a second of interleaved stereo: 22050 frames of two samples each.
        std::vector<float> samples (2 * 22050);
        for (size_t i = 0; i < samples.size() / 2; ++i)
        {
            // The left channel gets half and the right a quarter of a full-scale 1 kHz sine, so a
            // mix-up of channels would show in the peaks.
            const auto sine = (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) i / 44100.0);
            samples[2 * i] = 0.5f * sine;
            samples[2 * i + 1] = 0.25f * sine;
        }
        sf_writef_float (sound, samples.data(), 22050);
        sf_close (sound);
    }

    struct Case
    {
        const char* name;
        juce::StringArray options;    // after "render BUNDLE"
        bool toStandardOutput;
        int channels, rate;
        juce::int64 frames;
        std::vector<float> inputPeaks;    // the input's own, when it is a file; else empty
    };

    // The expected frames follow from seconds times rate: 0.25 × 44100 = 11025, 0.1 × 96000 =
    // 9600, and 0.5 s at the default 48000 = 24000; file inputs keep their own 22050 frames and
    // rate.
    const Case cases[] = {
        { "a generated stereo signal into a file", { "--seconds", "0.25", "--rate", "44100", "--out", output.getFullPathName() }, false, 2, 44100, 11025, {} },
        { "a generated mono signal into a file", { "--seconds", "0.1", "--rate", "96000", "--channels", "1", "--out", output.getFullPathName() },
          false, 1, 96000, 9600, {} },
        { "a generated stereo signal into a pipe, whose header comes first", { "--seconds", "0.5", "--out", "/dev/stdout" }, true, 2, 48000, 24000, {} },
        { "a stereo file, dry, into a file", { "--in", input.getFullPathName(), "--set", "mix=0", "--set", "drive=80", "--out", output.getFullPathName() },
          false, 2, 44100, 22050, { 0.5f, 0.25f } },
        { "a stereo file, driven, into a pipe", { "--in", input.getFullPathName(), "--set", "drive=80", "--out", "/dev/stdout" },
          true, 2, 44100, 22050, { 0.5f, 0.25f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The previous case's file is removed so that a run writing nothing cannot pass on stale
        // data.
        output.deleteFile();
        juce::StringArray arguments { "render", bundle };
        arguments.addArray (c.options);
        // Standard output and error are kept apart, so WAV bytes sent to standard output do not
        // mix with the report.
        const auto result = runHostProgramWithSeparateStreams (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.standardError;
        juce::MemoryBlock wav;
        if (c.toStandardOutput)
            wav = result.standardOutput;
        else
            ASSERT_TRUE (output.loadFileAsData (wav));
        // When the WAV goes to standard output the report is on standard error alone; otherwise it
        // may be split over both streams, so they are joined.
        const auto report = c.toStandardOutput ? result.standardError
                                               : result.standardError + result.standardOutput.toString();

        // The canonical header of a float WAV, field by field.
        const auto* bytes = static_cast<const char*> (wav.getData());
        const auto frameBytes = (juce::uint32) (4 * c.channels);
        const auto dataBytes = (juce::uint32) c.frames * frameBytes;
        // 58 header bytes: 12 for RIFF, 26 for fmt with its 18-byte body, 12 for fact and 8 for
        // the data chunk header; 0.25 s of stereo gives 11025 × 8 = 88200 data bytes and a file of
        // 88258.
        ASSERT_EQ (wav.getSize(), 58 + (size_t) dataBytes);
        const auto text = [bytes] (size_t at) { return std::string (bytes + at, 4); };
        const auto word = [bytes] (size_t at) { return (juce::uint32) juce::ByteOrder::littleEndianInt (bytes + at); };
        const auto half = [bytes] (size_t at) { return (juce::uint32) juce::ByteOrder::littleEndianShort (bytes + at); };
        EXPECT_EQ (text (0), "RIFF");
        // 58 − 8 = 50 header bytes after the RIFF size field, plus the data.
        EXPECT_EQ (word (4), 50 + dataBytes);          // everything after these 8 bytes
        EXPECT_EQ (text (8), "WAVE");
        EXPECT_EQ (text (12), "fmt ");
        EXPECT_EQ (word (16), 18u);                    // WAVEFORMATEX, no extension
        EXPECT_EQ (half (20), 3u);                     // WAVE_FORMAT_IEEE_FLOAT
        EXPECT_EQ (half (22), (juce::uint32) c.channels);
        EXPECT_EQ (word (24), (juce::uint32) c.rate);
        EXPECT_EQ (word (28), (juce::uint32) c.rate * frameBytes);    // bytes per second
        EXPECT_EQ (half (32), frameBytes);             // block align
        EXPECT_EQ (half (34), 32u);                    // bits per sample
        EXPECT_EQ (half (36), 0u);                     // extension size
        EXPECT_EQ (text (38), "fact");
        EXPECT_EQ (word (42), 4u);
        EXPECT_EQ (word (46), (juce::uint32) c.frames);
        EXPECT_EQ (text (50), "data");
        EXPECT_EQ (word (54), dataBytes);

        // Each channel's printed peak is the largest magnitude of its samples in the file.
        std::vector<float> peaks ((size_t) c.channels);
        // Samples are interleaved 32-bit floats from byte 58 on, so i % channels is the channel of
        // sample i.
        for (juce::int64 i = 0; i < c.frames * c.channels; ++i)
        {
            float sample;
            // memcpy reads each float without relying on the alignment of the byte buffer.
            std::memcpy (&sample, bytes + 58 + 4 * i, sizeof (sample));
            auto& peak = peaks[(size_t) (i % c.channels)];
            peak = std::max (peak, std::abs (sample));
        }
        const auto printed = printedPeaks (report, "output");
        ASSERT_EQ (printed.size(), (size_t) c.channels) << report;
        for (size_t channel = 0; channel < printed.size(); ++channel)
        {
            // A peak above 0.01 shows the channel carries signal, so agreement with the printed
            // value is not just two zeros.
            EXPECT_GT (peaks[channel], 0.01f) << "channel " << channel;
            // The printed peak must match the largest sample magnitude in the file to 1e-6.
            EXPECT_NEAR (printed[channel], peaks[channel], 1.0e-6f) << "channel " << channel;
        }
        if (! c.inputPeaks.empty())
        {
            // The printed input peaks must match the 0.5 and 0.25 amplitudes written into the FLAC
            // file.
            const auto printedInput = printedPeaks (report, "input");
            ASSERT_EQ (printedInput.size(), c.inputPeaks.size()) << report;
            for (size_t channel = 0; channel < printedInput.size(); ++channel)
                EXPECT_NEAR (printedInput[channel], c.inputPeaks[channel], 1.0e-5f) << "channel " << channel;
        }
    }

    // Above 4 GiB the header is RF64's, whose ds64 chunk carries the true sizes. Its start is all
    // that is read: the run ends when the reader goes.
    const auto start = folder.getChildFile ("start.wav");
    // The paths reach the shell as $0, $1 and $2 rather than being spliced into the script, and
    // head stops after the 94 header bytes.
    const auto result = runProgram ({ "/bin/sh", "-c", "\"$0\" render \"$1\" --seconds 3600 --rate 384000 --quiet --out /dev/stdout 2>/dev/null"
                                                      " | head -c 94 > \"$2\"",
                                      hostProgram().getFullPathName(), bundle, start.getFullPathName() });
    // The shell reports the exit status of the last command of a pipeline, so this checks head and
    // the redirect, not the host program, which is cut off.
    EXPECT_EQ (result.exitCode, 0) << result.output;
    juce::MemoryBlock header;
    ASSERT_TRUE (start.loadFileAsData (header));
    ASSERT_EQ (header.getSize(), 94u);
    const auto* bytes = static_cast<const char*> (header.getData());
    // 3600 × 384000 = 1,382,400,000 frames of 8 bytes is about 11.06 GB, past what a 32-bit RIFF
    // size can hold.
    const juce::int64 frames = 3600LL * 384000, dataBytes = frames * 8;
    EXPECT_EQ (std::string (bytes, 4), "RF64");
    EXPECT_EQ ((juce::uint32) juce::ByteOrder::littleEndianInt (bytes + 4), 0xffffffffu);
    EXPECT_EQ (std::string (bytes + 8, 8), "WAVEds64");
    // ds64 body of 28 bytes: three 64-bit sizes and a 32-bit table count.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 16), 28);
    // 94 − 8 = 86 header bytes after the RF64 size field, plus the data.
    EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 20), 86 + dataBytes);    // the RIFF size
    EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 28), dataBytes);
    EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 36), frames);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 44), 0);                                 // no table
    EXPECT_EQ (std::string (bytes + 48, 4), "fmt ");
    // From here the fmt chunk has the same fields as in the plain WAV: float, two channels, 384
    // kHz, 8-byte frames of 32-bit samples.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 52), 18);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 56), 3);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 58), 2);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 60), 384000);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 64), 384000 * 8);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 68), 8);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 70), 32);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 72), 0);
    EXPECT_EQ (std::string (bytes + 74, 4), "fact");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 78), 4);
    EXPECT_EQ ((juce::uint32) juce::ByteOrder::littleEndianInt (bytes + 82), 0xffffffffu);       // in ds64
    EXPECT_EQ (std::string (bytes + 86, 4), "data");
    EXPECT_EQ ((juce::uint32) juce::ByteOrder::littleEndianInt (bytes + 90), 0xffffffffu);       // in ds64
    // The large render only ever streamed through the pipe, so the folder holds just the small
    // files.
    folder.deleteRecursively();
}
