#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <vector>

/** The sample rates render works at, given by --rate or by an input file's header alike. */
constexpr double lowestRenderRate = 8000.0;
constexpr double highestRenderRate = 384000.0;

/** An input for render, read through libsndfile: whatever it decodes (WAV, RF64, AIFF, AIFF-C,
    FLAC, Ogg Vorbis and Opus, MP3, ... in PCM, float, µ-law, A-law, ADPCM and the rest), the
    format told by the content whatever the name. */
class InputAudio
{
public:
    InputAudio() = default;
    ~InputAudio();

    /** Opens the --in argument: a path, relative to the working directory, or "-" for standard
        input. A pipe or other stream that cannot seek (standard input, a FIFO, /dev/stdin) is first
        copied to a temporary file, which is unlinked at once so that nothing is left behind
        whatever happens. A stream the library decodes only in part (a FLAC, MP3 or Ogg file cut
        short) is decoded once here to count the frames it holds. Returns false and sets error
        when the input cannot be rendered, with the library's reason. */
    bool open (const juce::String& argument, juce::String& error);

    const juce::String& getName() const noexcept    { return name; }
    int getNumChannels() const noexcept             { return info.channels; }
    double getSampleRate() const noexcept           { return (double) info.samplerate; }

    /** The frames per channel there are to render: those the input holds. */
    juce::int64 getLength() const noexcept          { return length; }

    /** The frames per channel its header announces when it holds fewer, else -1. */
    juce::int64 getAnnouncedLength() const noexcept    { return announcedLength; }

    /** Reads the next numFrames frames into the destination's first channels (as many as the
        input has). Returns false and sets error when they cannot all be read. */
    bool read (juce::AudioBuffer<float>& destination, int numFrames, juce::String& error);

    // libsndfile's virtual I/O reads the input through these.
    struct Source
    {
        int descriptor = -1;
        juce::int64 start = 0, size = 0, position = 0;
    };

private:
    bool openDecoder (juce::String& error);
    void closeDecoder();

    juce::String name;      // the full path, or "standard input"
    Source source;
    SNDFILE* decoder = nullptr;
    SF_INFO info {};
    juce::int64 length = 0, announcedLength = -1;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (InputAudio)
};
