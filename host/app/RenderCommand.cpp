/*
 * Runs the render command, which sends audio block by block through a loaded plug-in and reports
 * levels before and after it. Options are read and checked first. The input is either an audio
 * file, whose rate and length then take over, or a fixed test signal. The plug-in gets its channel
 * count, then any saved state, then parameter settings and transport. Each block is measured,
 * processed, measured again and streamed into a float WAV behind a header sized from the length
 * known in advance. The WAV and any saved state are finished after the loop and committed
 * together, and the exit code is 1 for usage or I/O errors, 2 for plug-in refusals and 3 for
 * non-finite output.
 */
#include "Commands.h"
#include "InputAudio.h"
#include "OutputFile.h"

#include <cstring>
#include <vector>

namespace
{
    /** Peak and RMS of each channel of a signal that goes by block by block. */
    class Levels
    {
    public:
        // Holds one peak and one sum of squares per channel, all starting at zero; add reads
        // exactly this many channels, so every block passed in must have at least that many.
        explicit Levels (int numChannels) : peaks ((size_t) numChannels), sums ((size_t) numChannels) {}

        void add (const juce::AudioBuffer<float>& block, int numSamples)
        {
            for (size_t channel = 0; channel < peaks.size(); ++channel)
            {
                // getMagnitude gives the largest absolute sample of this block, and jmax keeps a
                // running maximum across blocks.
                peaks[channel] = juce::jmax (peaks[channel], block.getMagnitude ((int) channel, 0, numSamples));
                // As AudioBuffer::getRMSLevel sums: each square in float, the sum in double.
                const auto* data = block.getReadPointer ((int) channel);
                double sum = 0.0;
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto sample = data[i];
                    sum += sample * sample;
                    // Once any channel yields a NaN or infinity, finite stays false for the rest
                    // of the run.
                    finite = finite && std::isfinite (sample);
                }
                sums[channel] += sum;
            }
            // Counts samples per channel rather than in total, since print divides each channel's
            // sum by it.
            length += numSamples;
        }

        bool isFinite() const noexcept    { return finite; }

        void print (const char* label) const
        {
            for (size_t channel = 0; channel < peaks.size(); ++channel)
            {
                const auto peak = peaks[channel];
                // A constant 0.5 over 48000 samples sums to 12000, giving 12000 / 48000 = 0.25 and
                // an RMS of 0.5 (about -6.02 dBFS); a zero length prints 0 rather than dividing by
                // zero.
                const auto rms = length > 0 ? (float) std::sqrt (sums[channel] / (double) length) : 0.0f;
                // The -200 floor makes silence print as -200 dBFS instead of minus infinity.
                report ("%s channel %d: peak %.6f (%.2f dBFS), rms %.6f (%.2f dBFS)\n", label, (int) channel,
                        (double) peak, (double) juce::Decibels::gainToDecibels (peak, -200.0f),
                        (double) rms, (double) juce::Decibels::gainToDecibels (rms, -200.0f));
            }
        }

    private:
        std::vector<float> peaks;
        std::vector<double> sums;
        juce::int64 length = 0;
        bool finite = true;
    };

    /** A sine at 220 Hz with a little white noise, the same on every run, made block by block. */
    class TestSignal
    {
    public:
        // The phase advance per sample: at 48000 Hz it is 2π·220/48000, about 0.0288 radians.
        explicit TestSignal (double rate) : step (juce::MathConstants<double>::twoPi * 220.0 / rate) {}

        void fill (juce::AudioBuffer<float>& block, int numChannels, int numSamples)
        {
            for (int i = 0; i < numSamples; ++i, ++position)
            {
                // The phase comes from the absolute sample position, so the sine runs on unbroken
                // across blocks of any size. Each channel adds its own noise draw within ±0.1, so
                // the channels differ and no sample exceeds 0.5 in magnitude.
                const auto sine = (float) (0.4 * std::sin (step * (double) position));
                for (int channel = 0; channel < numChannels; ++channel)
                    block.setSample (channel, i, sine + 0.1f * (noise.nextFloat() * 2.0f - 1.0f));
            }
        }

    private:
        // A fixed seed makes the noise sequence repeat exactly from one run to the next.
        juce::Random noise { 20251211 };
        const double step;
        juce::int64 position = 0;
    };

    /** A 32-bit float WAV, streamed out block by block behind a header written first and whole
        for the length known before rendering, so that a pipe gets the same bytes as a file and
        nothing needs to seek back. The header is the canonical one for float samples (an 18-byte
        WAVEFORMATEX fmt chunk and a fact chunk), as sox writes it and every reader takes it
        without a warning; above 4 GiB it is RF64, whose ds64 chunk carries the true sizes. */
    class FloatWavWriter
    {
    public:
        FloatWavWriter (std::unique_ptr<juce::OutputStream> streamToUse, double rate, int numChannels, juce::int64 frames)
            : stream (std::move (streamToUse)), channels (numChannels)
        {
            // Four bytes per float sample, so a stereo frame is 8 bytes, and 96000 stereo frames
            // (2 s at 48000 Hz) give 768000 data bytes.
            const auto frameBytes = (juce::uint32) (4 * numChannels);
            const auto dataBytes = (juce::uint64) frames * frameBytes;
            // fmt and fact chunks, 26 + 12 bytes, and the data chunk's header.
            constexpr juce::uint64 plainOverhead = 4 + 26 + 12 + 8;
            // The RIFF size counts everything after its own 8 bytes. For stereo, more than
            // 536870905 frames would overflow 32 bits, and that case switches to RF64.
            const bool rf64 = plainOverhead + dataBytes > 0xffffffffu;

            juce::MemoryOutputStream header (128);
            header.write (rf64 ? "RF64" : "RIFF", 4);
            // In RF64 the 32-bit size fields hold 0xFFFFFFFF, and readers take the real sizes from
            // ds64.
            header.writeInt (rf64 ? -1 : (int) (juce::uint32) (plainOverhead + dataBytes));
            header.write ("WAVE", 4);
            if (rf64)
            {
                header.write ("ds64", 4);
                // The ds64 body is 28 bytes: three 64-bit sizes and a 32-bit table count.
                header.writeInt (28);
                // The 36 bytes are the ds64 chunk itself, an 8-byte header plus its 28-byte body,
                // which the plain layout does not have.
                header.writeInt64 ((juce::int64) (plainOverhead + 36 + dataBytes));    // the RIFF size
                header.writeInt64 ((juce::int64) dataBytes);
                header.writeInt64 (frames);                                             // the fact chunk's count
                header.writeInt (0);                                                    // no table
            }
            header.write ("fmt ", 4);
            header.writeInt (18);
            header.writeShort (3);                                  // WAVE_FORMAT_IEEE_FLOAT
            header.writeShort ((short) numChannels);
            header.writeInt (juce::roundToInt (rate));
            // The byte rate is the rounded rate times the frame size, for example 48000 × 8 =
            // 384000 for stereo.
            header.writeInt ((int) ((juce::uint32) juce::roundToInt (rate) * frameBytes));
            header.writeShort ((short) frameBytes);
            header.writeShort (32);
            header.writeShort (0);                                  // no extension
            header.write ("fact", 4);
            header.writeInt (4);
            header.writeInt (rf64 ? -1 : (int) (juce::uint32) frames);
            header.write ("data", 4);
            header.writeInt (rf64 ? -1 : (int) (juce::uint32) dataBytes);
            // The header goes out in one write. If that fails, every later write returns false, so
            // rendering stops at the first block.
            headerWritten = stream->write (header.getData(), header.getDataSize());
        }

        /** Appends the first numChannels channels of the block, interleaved, little-endian. */
        bool write (const juce::AudioBuffer<float>& block, int numSamples)
        {
            // The vector is reused across calls, so it only reallocates when a block is larger
            // than any before it.
            interleaved.resize ((size_t) (numSamples * channels));
            for (int channel = 0; channel < channels; ++channel)
            {
                const auto* samples = block.getReadPointer (channel);
                for (int i = 0; i < numSamples; ++i)
                {
                    juce::uint32 bits;
                    // Copies the float's bit pattern into an integer so it can be byte-swapped; on
                    // little-endian machines swapIfBigEndian leaves it as it is.
                    std::memcpy (&bits, samples + i, sizeof (bits));
                    // Frame i starts at i × channels, so in stereo the right channel's sample 3
                    // lands at index 7.
                    interleaved[(size_t) (i * channels + channel)] = juce::ByteOrder::swapIfBigEndian (bits);
                }
            }
            // A failed header write fails every block, even when this write would succeed.
            return headerWritten && stream->write (interleaved.data(), interleaved.size() * sizeof (juce::uint32));
        }

        /** Flushes and closes the stream; its errors are the OutputFile's to report. */
        void close()    { stream.reset(); }

    private:
        std::unique_ptr<juce::OutputStream> stream;
        // Must equal the channel count written into the header, since it sets the interleaved
        // frame width.
        const int channels;
        bool headerWritten = false;
        std::vector<juce::uint32> interleaved;
    };

    /** Opens the input for reading block by block and says when it holds less than it announces. */
    std::unique_ptr<InputAudio> openInput (const juce::String& argument, juce::String& error)
    {
        auto input = std::make_unique<InputAudio>();
        if (! input->open (argument, error))
            return nullptr;

        // The warning is printed whenever getAnnouncedLength is not negative, and rendering always
        // uses getLength, what the input holds.
        if (input->getAnnouncedLength() >= 0)
        {
            const auto held = (long long) input->getLength();
            std::fprintf (stderr, "zandor-host render: %s holds %lld samples per channel, but its header announces %lld; "
                                  "rendering the %lld it holds\n",
                          input->getName().toRawUTF8(), held, (long long) input->getAnnouncedLength(), held);
        }
        return input;
    }
}

int runRender (const CommandLine& commandLine)
{
    // The first list names options that take a value and the second names bare flags; any problem
    // stops the run before anything is loaded.
    const auto problem = commandLine.findProblem ({ "in", "out", "seconds", "rate", "block", "channels", "set", "tempo",
                                                    "ppq", "load-state", "save-state" },
                                                  { "playing", "no-playhead", "quiet" });
    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "zandor-host render: %s\n", problem.toRawUTF8());
        return 1;
    }

    juce::String error;
    // Each read takes a default, a minimum and a maximum, and error is checked once after all of
    // them.
    auto seconds = commandLine.getNumber ("seconds", 2.0, 0.0, 3600.0, error);
    auto rate = commandLine.getNumber ("rate", 48000.0, 8000.0, 384000.0, error);
    const auto block = commandLine.getWholeNumber ("block", 512, 1, 65536, error);
    // Rendering is limited to one or two channels.
    int channels = commandLine.getWholeNumber ("channels", 2, 1, 2, error);
    const auto tempo = commandLine.getNumber ("tempo", 120.0, 1.0, 999.0, error);
    const auto ppq = commandLine.getNumber ("ppq", 0.0, -1.0e6, 1.0e9, error);
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
        return 1;
    }

    // Runs before the input is opened or the plug-in loaded.
    if (! prepareOutputs (commandLine, { "out", "save-state" }, "render"))
        return 1;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::unique_ptr<InputAudio> reader;
    juce::int64 length = 0;
    if (commandLine.get ("in").isNotEmpty())
    {
        reader = openInput (commandLine.get ("in"), error);
        if (reader == nullptr)
        {
            std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
            return 1;
        }
        // An input file's rate and length replace --rate and --seconds; seconds is recomputed only
        // for the report and the progress line.
        rate = reader->getSampleRate();
        length = reader->getLength();
        seconds = (double) length / rate;
    }
    else
    {
        // For example, 2 s at 48000 Hz gives 96000 samples. Zero seconds gives a length of 0, so
        // the loop never runs and the WAV holds only its header.
        length = std::llround (seconds * rate);
    }

    // Exit code 2 keeps plug-in failures apart from usage and file errors, which return 1.
    auto host = loadCheckedPlugin (cwd.getChildFile (commandLine.getBundle()), rate, block, error);
    if (host == nullptr)
    {
        std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
        return 2;
    }

    // This is set before state and parameters are applied.
    if (! applyChannelCount (*host, channels))
    {
        std::fprintf (stderr, "zandor-host render: the plug-in refuses %d-channel buses\n", channels);
        return 2;
    }

    const auto stateToLoad = commandLine.get ("load-state");
    if (stateToLoad.isNotEmpty())
    {
        juce::MemoryBlock state;
        // An empty state file is refused just as an unreadable one is.
        if (! cwd.getChildFile (stateToLoad).loadFileAsData (state) || state.isEmpty())
        {
            std::fprintf (stderr, "zandor-host render: cannot read state from %s\n", stateToLoad.toRawUTF8());
            return 1;
        }
        // The plug-in may take the bytes or ignore them (as it should ignore a state not its own):
        // the host can only say what it gave, and what the plug-in reports afterwards.
        const auto before = host->getComponentState();
        host->setComponentState (state);
        report ("state handed to the plug-in: %d bytes (the state it reports back %s)\n", (int) state.getSize(),
                host->getComponentState() == before ? "is unchanged" : "has changed");
    }

    // Runs after the state is loaded, so --set values override what the state restored.
    if (! applyParameterSettings (*host, commandLine, "render"))
        return 1;

    HostPlayHead::Settings transport;
    transport.bpm = tempo;
    transport.playing = commandLine.has ("playing");
    transport.ppqStart = ppq;
    host->setTransport (transport);
    host->setPlayHeadEnabled (! commandLine.has ("no-playhead"));

    // What took effect, as the plug-in now reports it.
    if (commandLine.getAll ("set").size() > 0 || stateToLoad.isNotEmpty())
        for (const auto& p : host->getParameters())
            report ("param %s = %s (%.6f)\n", p.name.toRawUTF8(),
                    host->getInstance().getParameters()[p.index]->getCurrentValueAsText().toRawUTF8(),
                    (double) host->getParameter (p.vstId));

    report ("rendering: %.3f s at %.0f Hz, %d channel(s), blocks of %d, %s\n", seconds, rate, channels, block,
                 commandLine.has ("no-playhead") ? "no play head"
                                                 : (juce::String (tempo) + " bpm, " + (transport.playing ? "playing" : "stopped")
                                                    + " from ppq " + juce::String (ppq)).toRawUTF8());

    // The WAV streams out as it is made: into a temporary beside its file, or straight into a
    // pipe or device. 32-bit float keeps levels above full scale as they are.
    std::unique_ptr<OutputFile> wavOutput;
    std::unique_ptr<FloatWavWriter> writer;
    if (commandLine.get ("out").isNotEmpty())
    {
        wavOutput = std::make_unique<OutputFile> (cwd.getChildFile (commandLine.get ("out")));
        if (! wavOutput->open (error))
        {
            std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
            return 1;
        }
        // The length must be known here because the header carries it. The writer owns the stream
        // from now on.
        writer = std::make_unique<FloatWavWriter> (wavOutput->createStream(), rate, channels, length);
    }

    // Block by block, as a DAW plays it: memory stays the same whatever the length.
    TestSignal testSignal (rate);
    // Without an input, fromFile has one channel and no samples, so it holds no real buffer.
    const int fileChannels = reader != nullptr ? reader->getNumChannels() : 0;
    juce::AudioBuffer<float> fromFile (juce::jmax (1, fileChannels), reader != nullptr ? block : 0);
    host->prepare();
    // Sized after prepare with at least as many channels as the host reports, so processBlock gets
    // all of them even when fewer are rendered.
    juce::AudioBuffer<float> buffer (juce::jmax (channels, host->getNumChannels()), block);
    Levels inputLevels (channels), outputLevels (channels);
    // Progress is shown only for runs longer than 10 s of samples, 480000 at 48000 Hz.
    const bool showProgress = ! commandLine.has ("quiet") && length > (juce::int64) (rate * 10.0);
    int lastPercent = -1;

    // With 100000 samples and blocks of 512, there are 195 full blocks and a last one of 160.
    for (juce::int64 start = 0; start < length; start += block)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) block, length - start);
        // Shrinking the last block keeps the allocation, because avoidReallocating is true.
        buffer.setSize (buffer.getNumChannels(), numSamples, false, false, true);
        // Clearing makes any channels beyond the rendered ones reach the plug-in as silence.
        buffer.clear();
        if (reader != nullptr)
        {
            fromFile.setSize (fromFile.getNumChannels(), numSamples, false, false, true);
            if (! reader->read (fromFile, numSamples, error))
            {
                std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
                return 1;
            }
            for (int channel = 0; channel < channels; ++channel)
                buffer.copyFrom (channel, 0, fromFile, juce::jmin (channel, fromFile.getNumChannels() - 1), 0, numSamples);
        }
        else
        {
            testSignal.fill (buffer, channels, numSamples);
        }

        // Levels cover only the first channels channels, not any extra ones the host has.
        inputLevels.add (buffer, numSamples);
        host->processBlock (buffer);
        outputLevels.add (buffer, numSamples);

        if (writer != nullptr)
        {
            if (! writer->write (buffer, numSamples))
            {
                writer->close();
                // If finish succeeds, the failure came from the writer, so a generic message
                // replaces error; otherwise finish's own message is kept. The OutputFile's
                // destructor then removes the uncommitted temporary.
                if (wavOutput->finish (error))
                    error = "cannot write " + wavOutput->getFile().getFullPathName();
                std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
                return 1;
            }
        }

        const auto done = start + numSamples;
        // The integer percent is reported when its tens digit changes, so about once every 10%.
        const int percent = (int) (100.0 * (double) done / (double) length);
        if (showProgress && percent / 10 != lastPercent / 10)
        {
            lastPercent = percent;
            std::fprintf (stderr, "render: %3d%% (%.1f of %.1f s)\n", percent, (double) done / rate, seconds);
        }
    }

    inputLevels.print ("input");
    outputLevels.print ("output");
    const bool finite = outputLevels.isFinite();
    report ("output finite: %s\n", finite ? "yes" : "no");

    // Every output is complete before any becomes the user's, so a run that fails on the last
    // leaves every file as it was.
    std::vector<OutputFile*> outputs;
    if (wavOutput != nullptr)
    {
        // Closing the writer flushes its buffered bytes into the output before finish syncs and
        // closes it.
        writer->close();
        if (! wavOutput->finish (error))
        {
            std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
            return 1;
        }
        outputs.push_back (wavOutput.get());
    }

    std::unique_ptr<OutputFile> stateOutput;
    juce::MemoryBlock state;
    if (commandLine.get ("save-state").isNotEmpty())
    {
        state = host->getComponentState();
        stateOutput = std::make_unique<OutputFile> (cwd.getChildFile (commandLine.get ("save-state")));
        // An empty state is refused before open, so no file or temporary is created for it.
        if (state.isEmpty())
        {
            std::fprintf (stderr, "zandor-host render: cannot save the state to %s: the plug-in gave none\n",
                          stateOutput->getFile().getFullPathName().toRawUTF8());
            return 1;
        }
        bool saved = stateOutput->open (error);
        if (saved)
        {
            auto stream = stateOutput->createStream();
            saved = stream->write (state.getData(), state.getSize());
            stream.reset();
            // finish runs even after a failed write, so the output is always closed, and both
            // results must succeed.
            saved = stateOutput->finish (error) && saved;
        }
        if (! saved)
        {
            std::fprintf (stderr, "zandor-host render: cannot save the state: %s\n", error.toRawUTF8());
            return 1;
        }
        outputs.push_back (stateOutput.get());
    }

    // Both outputs are handed over together, so neither becomes the user's unless both are
    // complete.
    if (! commitOutputs (outputs, error))
    {
        std::fprintf (stderr, "zandor-host render: %s\n", error.toRawUTF8());
        return 1;
    }
    if (wavOutput != nullptr)
        report ("written: %s\n", wavOutput->getFile().getFullPathName().toRawUTF8());
    if (stateOutput != nullptr)
        report ("state saved: %d bytes\n", (int) state.getSize());

    host->release();
    // Exit code 3 marks a run that finished but produced NaN or infinite output samples.
    return finite ? 0 : 3;
}
