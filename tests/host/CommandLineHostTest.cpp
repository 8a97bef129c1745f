/*
 * Drives the zandor-host program as a user would, through its arguments, its input files and the
 * shell around it, and checks what it prints, its exit code and what it leaves in a fresh folder.
 * Helpers build audio inputs byte by byte (WAV, bare RIFF chunk lists, AIFF and AIFF-C) or through
 * libsndfile and libFLAC. Other helpers cut those inputs short and read results back through JUCE
 * or libsndfile, so that lengths and levels can be compared. The fixture makes one private
 * temporary folder per test and removes it afterwards. Where a refused run must leave that folder
 * empty, the cases that go ahead delete what they wrote before the next case runs.
 */
#include "HostTestSupport.h"

#include <FLAC/stream_encoder.h>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <set>

using namespace hosttest;

// What the program makes of its arguments and input files, seen from its output.
namespace
{
    // A command word and those of its options that take a value; the first test tries each such
    // option left without its value and given twice.
    struct Command
    {
        const char* name;
        // Only options followed by a value word; flags such as --playing are left out, since they
        // cannot lack a value.
        std::vector<const char*> valueOptions;
    };

    // Each value option is listed under every command that takes it; --set appears under render
    // and editor and is the one option skipped in the given-twice placement, since it may repeat.
    const Command commands[] = {
        { "info", { "rate", "block" } },
        { "render", { "in", "out", "seconds", "rate", "block", "channels", "set", "tempo", "ppq", "load-state", "save-state" } },
        { "editor", { "seconds", "screenshot", "cycles", "rate", "block", "set", "tempo", "ppq", "load-state" } },
    };

    // Collects only the folder's direct entries, without recursing, so an empty set means a run
    // wrote nothing at its top; std::filesystem throws if the folder is missing, which the
    // fixture's SetUp rules out.
    std::set<std::string> entriesIn (const juce::File& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
            names.insert (entry.path().filename().string());
        return names;
    }

    /** A WAV file's bytes, its header written by hand so that any format tag, bit count and
        block size can be given; a sub-format makes it WAVE_FORMAT_EXTENSIBLE. */
    juce::MemoryBlock makeWav (int tag, int channels, juce::uint32 rate, int bits, int blockAlign, const juce::MemoryBlock& data,
                               int subFormat = -1)
    {
        // The fmt chunk's body is 16 bytes for a plain header, or 40 when a sub-format adds the
        // 2-byte extension size and 22 bytes of extension; JUCE's writeShort and writeInt store
        // little-endian, as RIFF wants.
        juce::MemoryOutputStream format;
        // With a sub-format the outer tag becomes 0xfffe and the given tag is not written at all;
        // the sub-format takes its place, so a caller can pair any tag with any bit count and
        // block size.
        format.writeShort ((short) (subFormat >= 0 ? 0xfffe : tag));
        format.writeShort ((short) channels);
        format.writeInt ((int) rate);
        // The byte rate is the rate times the block alignment: makeWav (1, 1, 48000, 16, 2, ...)
        // gives 96000. It is computed in 32 bits and then cast, so 768000 times 2 still fits.
        format.writeInt ((int) (rate * (juce::uint32) blockAlign));
        format.writeShort ((short) blockAlign);
        format.writeShort ((short) bits);
        if (subFormat >= 0)
        {
            // The extension size is 22: valid bits (2), channel mask (4) and the 16-byte
            // sub-format field (2 + 14).
            format.writeShort (22);
            format.writeShort ((short) bits);                    // valid bits
            format.writeInt (channels == 2 ? 3 : 4);             // front left and right, or centre
            format.writeShort ((short) subFormat);
            // The sub-format's two bytes followed by these fourteen fill the 16-byte field; only
            // the two in front vary between calls.
            const juce::uint8 guidTail[] = { 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
            format.write (guidTail, sizeof (guidTail));
        }

        juce::MemoryOutputStream file;
        file.write ("RIFF", 4);
        // The RIFF size counts everything after itself: "WAVE" (4), the fmt header (8) and its
        // body, the data header (8) and the data. With a 16-byte fmt body the data chunk's size
        // field lands at offset 40, which the streamed-WAV case relies on.
        file.writeInt ((int) (4 + 8 + format.getDataSize() + 8 + data.getSize()));
        file.write ("WAVEfmt ", 8);
        file.writeInt ((int) format.getDataSize());
        file << format.getMemoryBlock();
        file.write ("data", 4);
        file.writeInt ((int) data.getSize());
        file << data;
        return file.getMemoryBlock();
    }

    /** The bytes of a RIFF/WAVE file made of these chunks, in this order; an odd-sized chunk gets
        its pad byte unless padOddChunks is false. */
    juce::MemoryBlock makeRiff (const std::vector<std::pair<const char*, juce::MemoryBlock>>& chunks, bool padOddChunks = true)
    {
        // The chunks follow the "WAVE" tag in the order given, each as an id, a little-endian size
        // and its bytes; nothing is checked, so ids may repeat or come in an order readers refuse.
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);
        for (const auto& [id, data] : chunks)
        {
            body.write (id, 4);
            body.writeInt ((int) data.getSize());
            body << data;
            // The pad byte is not counted in the chunk's size field. Leaving it off, as the
            // unpadded case does with a 15-byte LIST chunk, puts every later chunk one byte away
            // from where a reader that skips pads looks for it.
            if (padOddChunks && data.getSize() % 2 != 0)
                body.writeByte (0);
        }
        juce::MemoryOutputStream file;
        file.write ("RIFF", 4);
        // The RIFF size is the body, "WAVE" included, without the 8 bytes of "RIFF" and the size
        // field itself.
        file.writeInt ((int) body.getDataSize());
        file << body.getMemoryBlock();
        return file.getMemoryBlock();
    }

    /** A 16-bit mono AIFF of 48000 Hz (the rate negative if asked), or an AIFC when a compression
        type is given, holding these sample bytes. */
    juce::MemoryBlock makeAiff (const char* compression, const juce::MemoryBlock& data, bool negativeRate = false)
    {
        // The COMM body is big-endian, as AIFF is: 1 channel, the frame count, 16 bits, then the
        // rate. That comes to 18 bytes for AIFF, and 24 for AIFF-C with its compression type and
        // name.
        juce::MemoryOutputStream common;
        common.writeShortBigEndian (1);
        // A mono 16-bit file has half as many frames as bytes: the 96000 bytes of one second give
        // 48000.
        common.writeIntBigEndian ((int) data.getSize() / 2);
        common.writeShortBigEndian (16);
        // The negative flag changes only the first byte's top bit, which is the sign bit of an
        // 80-bit extended value, so the magnitude stays the same.
        const juce::uint8 rate48000[] = { (juce::uint8) (negativeRate ? 0xc0 : 0x40), 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };    // 80-bit extended
        common.write (rate48000, sizeof (rate48000));
        if (compression != nullptr)
        {
            common.write (compression, 4);
            // An empty Pascal string is one count byte plus one pad byte to keep the chunk even;
            // both are zero, so the byte order of writeShort does not matter.
            common.writeShort (0);                                 // an empty name, padded
        }

        juce::MemoryOutputStream file;
        file.write ("FORM", 4);
        // The FORM size covers the type (4), the COMM header (8) and its body, the SSND header (8)
        // with its offset and block size (8), and the samples.
        file.writeIntBigEndian ((int) (4 + 8 + common.getDataSize() + 16 + data.getSize()));
        file.write (compression != nullptr ? "AIFC" : "AIFF", 4);
        file.write ("COMM", 4);
        file.writeIntBigEndian ((int) common.getDataSize());
        file << common.getMemoryBlock();
        file.write ("SSND", 4);
        // The SSND size includes the 8 bytes of offset and block size ahead of the samples, both
        // written as zero.
        file.writeIntBigEndian ((int) (8 + data.getSize()));
        file.writeIntBigEndian (0);
        file.writeIntBigEndian (0);
        file << data;
        return file.getMemoryBlock();
    }

    /** A 1 kHz sine at half full scale (-6.02 dBFS), faded in over 10 ms so that lossy coders
        meet no step, in every channel. */
    std::vector<float> makeTone (int channels, int frames, double rate = 48000.0)
    {
        // The samples are interleaved: frame i, channel c sits at i * channels + c, and every
        // channel carries the same value.
        std::vector<float> samples ((size_t) (channels * frames));
        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < channels; ++channel)
                samples[(size_t) (i * channels + channel)] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate)
                                                                      * juce::jmin (1.0, i / 480.0));
        return samples;
    }

    /** A second of the tone at 48 kHz written by libsndfile in this format (major and encoding),
        lossy coders at their best quality. */
    juce::MemoryBlock writeTone (int format, int channels = 1)
    {
        // The temporary file is deleted when this scope ends, after its bytes have been loaded
        // into the returned block.
        const juce::TemporaryFile file;
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = channels;
        info.format = format;
        auto* sound = sf_open (file.getFile().getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        // On failure the test is marked failed and an empty block comes back, so the remaining
        // cases still run.
        if (sound == nullptr)
        {
            ADD_FAILURE() << "libsndfile cannot write format 0x" << std::hex << format << ": " << sf_strerror (nullptr);
            return {};
        }
        // For libsndfile a compression level of 0.0 asks for the least compression, which is a
        // lossy coder's best quality; the command's result is not checked, so formats without a
        // level go on unchanged.
        double bestQuality = 0.0;
        sf_command (sound, SFC_SET_COMPRESSION_LEVEL, &bestQuality, sizeof (bestQuality));
        const auto tone = makeTone (channels, 48000);
        // Exactly 48000 frames are written, one second, whatever the channel count.
        sf_writef_float (sound, tone.data(), 48000);
        sf_close (sound);
        juce::MemoryBlock bytes;
        file.getFile().loadFileAsData (bytes);
        return bytes;
    }

    /** The tone as FLAC in an Ogg container, written by libFLAC. */
    juce::MemoryBlock writeOggFlacTone()
    {
        const juce::TemporaryFile file;
        // The encoder is configured before init, because libFLAC takes these settings only while
        // the encoder is uninitialised.
        auto* encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels (encoder, 1);
        FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
        FLAC__stream_encoder_set_sample_rate (encoder, 48000);
        // No callbacks are given, so the Ogg FLAC stream goes straight into the temporary file.
        bool ok = FLAC__stream_encoder_init_ogg_file (encoder, file.getFile().getFullPathName().toRawUTF8(), nullptr, nullptr)
                  == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
        std::vector<FLAC__int32> words;
        for (const auto sample : makeTone (1, 48000))
            words.push_back ((FLAC__int32) std::lround (sample * 32768.0f));
        ok = ok && FLAC__stream_encoder_process_interleaved (encoder, words.data(), (unsigned) words.size());
        // finish comes first in the expression so that it always runs, flushing the stream and
        // closing the file, even when an earlier step has failed.
        ok = FLAC__stream_encoder_finish (encoder) && ok;
        FLAC__stream_encoder_delete (encoder);
        EXPECT_TRUE (ok) << "libFLAC cannot write Ogg FLAC";
        juce::MemoryBlock bytes;
        file.getFile().loadFileAsData (bytes);
        return bytes;
    }

    /** An Ogg file's bytes up to its first page of audio: the pages before carry the headers, at
        granule position 0. */
    juce::MemoryBlock cutAfterOggHeaders (const juce::MemoryBlock& ogg)
    {
        // Walks the pages from the start. Each page has a 27-byte header beginning "OggS", with
        // the granule position at offset 6 and the segment count at offset 26, then that many
        // lacing bytes whose sum is the body's size.
        const auto* bytes = static_cast<const char*> (ogg.getData());
        for (size_t page = 0; page + 27 <= ogg.getSize();)
        {
            if (std::memcmp (bytes + page, "OggS", 4) != 0)
                break;
            // The first page with a positive granule position is taken as audio, so the bytes
            // before it come back: all the header pages and none of the audio.
            if (juce::ByteOrder::littleEndianInt64 (bytes + page + 6) > 0)
                return { bytes, page };
            const auto segments = (size_t) (juce::uint8) bytes[page + 26];
            size_t bodySize = 0;
            for (size_t i = 0; i < segments; ++i)
                bodySize += (juce::uint8) bytes[page + 27 + i];
            // The next page starts after this one's header, lacing table and body; two segments of
            // 255 and 10 bytes put it 27 + 2 + 265 = 294 bytes further on.
            page += 27 + segments + bodySize;
        }
        // This is reached when a page lacks "OggS", or when the bytes end before any page with
        // audio; an empty block is returned.
        ADD_FAILURE() << "no audio page";
        return {};
    }

    /** How many frames libsndfile reads from these bytes: what a host that reads through it renders. */
    juce::int64 countFramesRead (const juce::MemoryBlock& bytes)
    {
        // libsndfile opens files by path, so the bytes go through a temporary file, which is
        // removed when the scope ends.
        const juce::TemporaryFile file;
        file.getFile().replaceWithData (bytes.getData(), bytes.getSize());
        SF_INFO info {};
        auto* sound = sf_open (file.getFile().getFullPathName().toRawUTF8(), SFM_READ, &info);
        // Returns -1 when libsndfile cannot open the bytes at all; a readable file of no samples
        // gives 0.
        if (sound == nullptr)
            return -1;
        std::vector<float> block ((size_t) info.channels * 4096);
        juce::int64 frames = 0;
        // Frames are counted as they are read, until a read returns none, rather than taken from
        // the header; a file whose data falls short of its header counts only what it holds.
        for (sf_count_t got; (got = sf_readf_float (sound, block.data(), 4096)) > 0;)
            frames += got;
        sf_close (sound);
        return frames;
    }

    /** A FLAC file of the signal, written by JUCE's encoder at the given compression level. */
    bool writeFlac (const juce::File& file, const juce::AudioBuffer<float>& signal, int bits, int level = 5)
    {
        // JUCE's file output stream appends to an existing file, so any old file is deleted first.
        file.deleteFile();
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return false;
        juce::FlacAudioFormat flac;
        // The rate is fixed at 48000 Hz; the bit depth and compression level pass straight to
        // JUCE's FLAC writer.
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 48000.0, (unsigned int) signal.getNumChannels(),
                                                                               bits, {}, level));
        if (writer == nullptr)
            return false;
        // Once the writer exists it owns the stream; until then the unique_ptr deletes the stream
        // if no writer could be made.
        stream.release();
        // The writer is destroyed on return, which finishes the FLAC file, so the file is complete
        // only once this function has returned.
        return writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }

    juce::AudioBuffer<float> readAudioFile (const juce::File& file, juce::int64 maximumLength = -1)
    {
        // registerBasicFormats includes WAV, AIFF and FLAC, the formats these tests read back.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));
        // Returns an empty buffer, of no channels and no samples, when JUCE cannot read the file.
        if (reader == nullptr)
            return {};
        // A negative maximumLength reads everything; otherwise the read stops at the shorter of
        // that limit and the file's length. The count is cast to int, the type AudioBuffer sizes
        // take.
        const auto length = (int) (maximumLength >= 0 ? juce::jmin (maximumLength, reader->lengthInSamples) : reader->lengthInSamples);
        juce::AudioBuffer<float> signal ((int) reader->numChannels, length);
        reader->read (&signal, 0, length, 0, true, true);
        return signal;
    }

    /** The report's lines that start so, in order. */
    juce::StringArray linesStartingWith (const juce::String& output, const juce::String& start)
    {
        // Keeps whole lines in their order; the caller counts them to check that a report line
        // appears exactly once.
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (start))
                lines.add (line);
        return lines;
    }

    // Each test gets its own empty folder for outputs, so a check that a refused run wrote nothing
    // can look at the whole folder.
    class CommandLineHost : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // mkdtemp picks and makes the name in one step, so cases running side by side in
            // other processes never share a folder.
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zandor-command-line-XXXXXX")
                               .getFullPathName().toStdString();
            // mkdtemp replaces the XXXXXX tail in place, in the string's own buffer; when no
            // folder can be made, the assertion ends the test before any case runs.
            ASSERT_NE (::mkdtemp (pattern.data()), nullptr) << pattern;
            folder = juce::File (pattern);
        }

        // deleteRecursively removes whatever a run left, whether the test passed or failed.
        void TearDown() override    { folder.deleteRecursively(); }

        // Gives a full path inside the test folder, in the form the host takes on its command
        // line.
        juce::String inFolder (const char* name) const    { return folder.getChildFile (name).getFullPathName(); }

        juce::File folder;
    };
}

// Tries every value option of every command in four placements. Each time the run must stop at
// once: exit code 1, one line naming the option on standard error, nothing on standard output and
// no file in the folder.
TEST_F (CommandLineHost, AnOptionWithoutItsValueOrGivenTwiceIsNamedAndNothingIsWritten)
{
    for (const auto& command : commands)
    {
        // Taken as a juce::String so that it can be compared and joined with "--" directly.
        for (const juce::String option : command.valueOptions)
        {
            // Another option of the same command, with its value; for render and editor one that
            // writes a file, so that a run that went ahead would show.
            juce::StringArray other;
            // The other option must differ from the one under test; otherwise a placement meant to
            // lack a value would read as given twice. Hence the swap when the option under test is
            // the one normally added.
            if (juce::String (command.name) == "info")
                other = option == "rate" ? juce::StringArray { "--block", "512" } : juce::StringArray { "--rate", "48000" };
            else if (juce::String (command.name) == "render")
                other = option == "out" ? juce::StringArray { "--save-state", inFolder ("state.bin") }
                                        : juce::StringArray { "--out", inFolder ("out.wav") };
            else
                other = option == "screenshot" ? juce::StringArray { "--seconds", "0" }
                                               : juce::StringArray { "--screenshot", inFolder ("shot.png") };

            // At the end, before another option, or given as an empty word; or given twice, each
            // time with a value, where only --set may be repeated.
            enum Place { atTheEnd, beforeAnother, asAnEmptyWord, twice };
            for (const auto place : { atTheEnd, beforeAnother, asAnEmptyWord, twice })
            {
                if (place == twice && option == "set")
                    continue;
                juce::StringArray arguments { command.name, bundleFile().getFullPathName() };
                // Here the option is the last word, so nothing follows that could be its value.
                if (place == atTheEnd)
                {
                    arguments.addArray (other);
                    arguments.add ("--" + option);
                }
                else if (place == twice)
                {
                    // --out is given two different paths, a.wav and b.wav; every other option gets
                    // the word "1". Even for --in or --load-state the expected message is the
                    // repeat, so the repeat is refused before the value is read as a file or a
                    // number.
                    const auto value = option == "out" ? inFolder ("a.wav") : juce::String ("1");
                    arguments.addArray ({ "--" + option, value });
                    arguments.addArray (other);
                    // The repeat comes after the other option, so the two uses are not side by
                    // side.
                    arguments.addArray ({ "--" + option, option == "out" ? inFolder ("b.wav") : value });
                }
                else
                {
                    // Before another option, the next word starts with "--" and is not taken as
                    // the value; as an empty word, "" counts as no value at all.
                    arguments.add ("--" + option);
                    if (place == asAnEmptyWord)
                        arguments.add ("");
                    arguments.addArray (other);
                }
                SCOPED_TRACE (arguments.joinIntoString (" "));

                // Spawned directly: juce::ChildProcess would drop the empty word.
                const auto result = runHostProgramWithSeparateStreams (arguments);
                EXPECT_EQ (result.exitCode, 1) << result.standardError;
                EXPECT_EQ (result.standardError.trim(), "zandor-host " + juce::String (command.name) + ": --" + option
                                                            + (place == twice ? " is given twice" : " is missing its value"));
                EXPECT_EQ (result.standardOutput.getSize(), 0u);
                // For render and editor the other option names a file to write, so an empty folder
                // shows that the run never went ahead.
                EXPECT_TRUE (entriesIn (folder).empty());
            }
        }
    }
}

// Each case is either refused with the option's or parameter's range in one line, or goes ahead
// and writes its WAV. A last run then shows how the accepted values were taken.
TEST_F (CommandLineHost, ValuesOutsideTheirRangeAreRefusedWithTheRange)
{
    struct Case
    {
        juce::StringArray arguments;    // after the command word and the bundle
        const char* message;            // for a refused run; nullptr for one that goes ahead
        // render is the default here; the editor and info cases name their command.
        const char* command = "render";
    };

    // A trailing n marks a normalised value, checked against 0..1; a bare value is checked against
    // the parameter's own range, and parameters are named by id or by title. 1e400 overflows a
    // double and is refused, not clamped.
    const Case cases[] = {
        { { "--set", "drive=150" }, "zandor-host render: \"drive\" takes 0.0 to 100.0, not \"150\"" },
        { { "--set", "drive=-10" }, "zandor-host render: \"drive\" takes 0.0 to 100.0, not \"-10\"" },
        { { "--set", "drive=1e400" }, "zandor-host render: \"drive\" takes 0.0 to 100.0, not \"1e400\"" },
        { { "--set", "output=20" }, "zandor-host render: \"output\" takes -24.0 to 6.0, not \"20\"" },
        { { "--set", "output=-24.5" }, "zandor-host render: \"output\" takes -24.0 to 6.0, not \"-24.5\"" },
        { { "--set", "filterCutoff=99999" }, "zandor-host render: \"filterCutoff\" takes 20 to 20000, not \"99999\"" },
        { { "--set", "Filter Resonance=11" }, "zandor-host render: \"Filter Resonance\" takes 0.10 to 10.00, not \"11\"" },
        { { "--set", "glitchChaos=100.5" }, "zandor-host render: \"glitchChaos\" takes 0.0 to 100.0, not \"100.5\"" },
        { { "--set", "drive=" }, "zandor-host render: --set \"drive=\" is missing its value" },
        { { "--set", "mode= " }, "zandor-host render: --set \"mode= \" is missing its value" },
        { { "--set", "drive=1.5n" }, "zandor-host render: \"drive\": normalised value out of 0..1: \"1.5n\"" },
        { { "--set", "mix=-0.25n" }, "zandor-host render: \"mix\": normalised value out of 0..1: \"-0.25n\"" },
        { { "--set", "mix=1e400n" }, "zandor-host render: \"mix\": normalised value out of 0..1: \"1e400n\"" },
        { { "--set", "mode=4" }, "zandor-host render: \"mode\" has choices 0 to 3 (HARD CLIP, SOFT CLIP, BITCRUSH, FOLDBACK), not \"4\"" },
        { { "--set", "mode=4294967296" }, "zandor-host render: \"mode\" has choices 0 to 3 (HARD CLIP, SOFT CLIP, BITCRUSH, FOLDBACK), not \"4294967296\"" },
        { { "--set", "filterType=NOTCH" }, "zandor-host render: \"filterType\" has choices 0 to 2 (LOWPASS, HIGHPASS, BANDPASS), not \"NOTCH\"" },
        { { "--channels", "1.5" }, "zandor-host render: --channels wants a whole number from 1 to 2, not \"1.5\"" },
        { { "--block", "256.5" }, "zandor-host render: --block wants a whole number from 1 to 65536, not \"256.5\"" },
        { { "--seconds", "1e400" }, "zandor-host render: --seconds wants a number from 0 to 3600, not \"1e400\"" },
        { { "--seconds", "e" }, "zandor-host render: --seconds wants a number from 0 to 3600, not \"e\"" },
        { { "--tempo", "-5" }, "zandor-host render: --tempo wants a number from 1 to 999, not \"-5\"" },
        { { "--rate", "7999" }, "zandor-host render: --rate wants a number from 8000 to 384000, not \"7999\"" },
        { { "--rate", "384001" }, "zandor-host render: --rate wants a number from 8000 to 384000, not \"384001\"" },
        { { "--cycles", "1.5", "--seconds", "0" }, "zandor-host editor: --cycles wants a whole number from 0 to 10000, not \"1.5\"", "editor" },
        { { "--block", "64.5", "--seconds", "0" }, "zandor-host editor: --block wants a whole number from 1 to 65536, not \"64.5\"", "editor" },
        { { "--tempo", "0", "--seconds", "0" }, "zandor-host editor: --tempo wants a number from 1 to 999, not \"0\"", "editor" },
        { { "--ppq", "x", "--seconds", "0" }, "zandor-host editor: --ppq wants a number from -1e+06 to 1e+09, not \"x\"", "editor" },
        { { "--load-state", "/nonexistent.state", "--seconds", "0" }, "zandor-host editor: cannot read state from /nonexistent.state", "editor" },
        { { "--block", "0.5" }, "zandor-host info: --block wants a whole number from 1 to 65536, not \"0.5\"", "info" },
        // The ends themselves and negative values in range are taken, the sign not read as an option.
        { { "--set", "output=-6" }, nullptr },
        { { "--set", "output=6", "--set", "drive=100", "--set", "filterCutoff=20" }, nullptr },
        { { "--set", "mix=0n", "--channels", "1", "--block", "1e2", "--ppq", "-4", "--playing" }, nullptr },
        { { "--rate", "384000" }, nullptr },
        { { "--rate", "8000" }, nullptr },
    };

    for (const auto& c : cases)
    {
        // A short render unless the case gives its own length (an option may be given once only).
        juce::StringArray arguments { c.command, bundleFile().getFullPathName() };
        // render needs --out. --seconds 0.05 keeps the run short but is added only when the case
        // lacks it, since a second --seconds would be refused as given twice.
        if (juce::String (c.command) == "render")
            arguments.addArray (c.arguments.contains ("--seconds") ? juce::StringArray { "--out", inFolder ("out.wav") }
                                                                   : juce::StringArray { "--seconds", "0.05", "--out", inFolder ("out.wav") });
        arguments.addArray (c.arguments);
        SCOPED_TRACE (arguments.joinIntoString (" "));

        const auto result = runHostProgram (arguments);
        if (c.message != nullptr)
        {
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_EQ (result.output.trim(), juce::String (c.message));
            // A refused run must write nothing, not even a partial out.wav.
            EXPECT_TRUE (entriesIn (folder).empty());
        }
        else
        {
            EXPECT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (folder.getChildFile ("out.wav").existsAsFile()) << result.output;
            // Deleting the output keeps the folder empty for the empty-folder check of any later
            // refused case.
            EXPECT_TRUE (folder.getChildFile ("out.wav").deleteFile());
        }
    }

    // What the accepted ones set, as the plug-in reports it.
    const auto result = runHostProgram ({ "render", bundleFile().getFullPathName(), "--seconds", "0.05", "--set", "output=-6",
                                          "--set", "filterCutoff=20", "--ppq", "-4", "--block", "1e2" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // The trailing spaces make each value end there, so -6.0 cannot match a longer number such as
    // -6.05. 1e2 arrives as blocks of 100, and with no --tempo and no --playing the run reports
    // 120 bpm, stopped.
    for (const auto* line : { "param Output = -6.0 ", "param Filter Cutoff = 20 ", "blocks of 100, 120 bpm, stopped from ppq -4" })
        EXPECT_TRUE (result.output.contains (line)) << line << "\nnot in:\n" << result.output;
}

TEST_F (CommandLineHost, VersionIsTheHostsOwn)
{
    // --version needs no bundle and no command word.
    const auto result = runHostProgramWithSeparateStreams ({ "--version" });
    EXPECT_EQ (result.exitCode, 0) << result.standardError;
    // ZANDOR_PROJECT_VERSION is a string literal joined at compile time, so the comparison is
    // exact, newline included.
    EXPECT_EQ (result.standardOutput.toString(), "zandor-host " ZANDOR_PROJECT_VERSION "\n");
    EXPECT_EQ (result.standardError.trim(), "");
}

TEST_F (CommandLineHost, InfoChecksItsArgumentsBeforePrintingAnything)
{
    struct Case { juce::StringArray options; const char* message; };
    // The last case gives a valid --rate before a bad --block, which shows that every option is
    // checked, not only the first.
    const Case cases[] = {
        { { "--rate", "0" }, "zandor-host info: --rate wants a number from 8000 to 384000, not \"0\"" },
        { { "--rate", "abc" }, "zandor-host info: --rate wants a number from 8000 to 384000, not \"abc\"" },
        { { "--block", "0" }, "zandor-host info: --block wants a whole number from 1 to 65536, not \"0\"" },
        { { "--rate", "48000", "--block", "70000" }, "zandor-host info: --block wants a whole number from 1 to 65536, not \"70000\"" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray arguments { "info", bundleFile().getFullPathName() };
        arguments.addArray (c.options);
        const auto result = runHostProgram (arguments);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        // The trimmed output must equal the message alone, so nothing was printed before the check
        // refused the run.
        EXPECT_EQ (result.output.trim(), juce::String (c.message)) << arguments.joinIntoString (" ");
    }
}

// Makes three state files in the folder: one the host saved after setting drive and mode, 1000
// random bytes, and an XML project wrapped by the repository's script. Each is then loaded, and
// the test checks what the host reports.
TEST_F (CommandLineHost, LoadStateSaysTheBytesWereHandedOverAndShowsWhatTookEffect)
{
    const auto saved = folder.getChildFile ("saved.state");
    // A real state, saved after a short render with drive at 70 and mode at FOLDBACK, so loading
    // it moves those two parameters away from their defaults.
    ASSERT_EQ (runHostProgram ({ "render", bundleFile().getFullPathName(), "--seconds", "0.05", "--set", "drive=70",
                                 "--set", "mode=FOLDBACK", "--save-state", saved.getFullPathName() }).exitCode, 0);

    juce::MemoryBlock randomBytes (1000);
    // Seed 15 makes the random bytes the same on every run.
    juce::Random (15).fillBitsRandomly (randomBytes.getData(), randomBytes.getSize());
    const auto garbage = folder.getChildFile ("random.state");
    ASSERT_TRUE (garbage.replaceWithData (randomBytes.getData(), randomBytes.getSize()));

    // A project written as XML, wrapped as scripts/state-from-xml.sh wraps the demo's. Its length,
    // 0x8181, has bytes of 0x80 and more: written in the wrong order it reads as a negative
    // length, and the plug-in would ignore the state.
    const auto project = folder.getChildFile ("project.xml");
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters>\n  <PARAM id=\"drive\" value=\"12.5\"/>\n  <!-- ";
    const std::string tail = " -->\n</Parameters>\n";
    const auto projectLength = 0x8181;
    // Dots fill an XML comment so that the file is exactly 0x8181 = 33153 bytes long, whatever the
    // head and tail come to.
    const auto projectText = head + std::string ((size_t) projectLength - head.size() - tail.size(), '.') + tail;
    ASSERT_TRUE (project.replaceWithData (projectText.data(), projectText.size()));
    ASSERT_EQ (project.getSize(), projectLength);
    const auto wrapped = folder.getChildFile ("project.state");
    const auto wrapping = runProgram ({ "bash", sourceFile ("scripts/state-from-xml.sh").getFullPathName(),
                                        project.getFullPathName(), wrapped.getFullPathName() });
    ASSERT_EQ (wrapping.exitCode, 0) << wrapping.output;
    juce::MemoryBlock wrappedBytes;
    ASSERT_TRUE (wrapped.loadFileAsData (wrappedBytes));
    // The wrapped file is an 8-byte header, the XML and one terminating zero: 8 + 33153 + 1 =
    // 33162 bytes, the size the XML case's report line names.
    ASSERT_EQ (wrappedBytes.getSize(), 8 + (size_t) projectLength + 1);
    // The header is "VC2!" followed by the length in little-endian order: 0x8181 is written as
    // 0x81, 0x81, 0, 0.
    const juce::uint8 header[] = { 'V', 'C', '2', '!', 0x81, 0x81, 0, 0 };
    EXPECT_EQ (std::memcmp (wrappedBytes.getData(), header, sizeof (header)), 0)
        << juce::String::toHexString (wrappedBytes.getData(), 8);
    EXPECT_EQ (wrappedBytes[wrappedBytes.getSize() - 1], 0);

    struct Case
    {
        const char* name;
        juce::StringArray options;
        const char* handedLine;              // nullptr: no state given, no such line
        std::vector<const char*> parameterLines;
        int expectedParameterLines;
    };

    // The saved state's size in bytes, in the form the host prints it.
    const auto size = juce::String (saved.getSize());
    // cases keeps raw pointers into this string through toRawUTF8, so the string must live for the
    // whole test, as it does.
    const auto savedLine = "state handed to the plug-in: " + size + " bytes (the state it reports back has changed)";
    // Random bytes are handed over but change nothing, so the defaults show. With a saved state
    // followed by --set, the setting wins. The neither case gives no state and expects no
    // parameter lines at all.
    const Case cases[] = {
        { "random bytes, ignored", { "--load-state", garbage.getFullPathName() },
          "state handed to the plug-in: 1000 bytes (the state it reports back is unchanged)",
          { "param Drive = 50.0 (0.500000)", "param Mode = HARD CLIP (0.000000)", "param Bypass = Off (0.000000)" }, 10 },
        { "a saved state, taken", { "--load-state", saved.getFullPathName() }, savedLine.toRawUTF8(),
          { "param Drive = 70.0 (0.700000)", "param Mode = FOLDBACK (1.000000)", "param Mix = 100.0 (1.000000)" }, 10 },
        { "a saved state, then a setting", { "--load-state", saved.getFullPathName(), "--set", "mix=25" }, savedLine.toRawUTF8(),
          { "param Drive = 70.0 (0.700000)", "param Mix = 25.0 (0.250000)" }, 10 },
        { "an XML project wrapped by the script, taken", { "--load-state", wrapped.getFullPathName() },
          "state handed to the plug-in: 33162 bytes (the state it reports back has changed)",
          { "param Drive = 12.5 (0.125000)", "param Mix = 100.0 (1.000000)" }, 10 },
        { "neither", {}, nullptr, {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments { "render", bundleFile().getFullPathName(), "--seconds", "0.05" };
        arguments.addArray (c.options);
        const auto result = runHostProgram (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // The report says the bytes were handed over, never that a state was loaded, because the
        // plug-in may ignore them, as it does the random bytes.
        EXPECT_FALSE (result.output.contains ("state loaded")) << result.output;
        if (c.handedLine != nullptr)
        {
            EXPECT_TRUE (result.output.contains (c.handedLine)) << result.output;
        }
        for (const auto* line : c.parameterLines)
            EXPECT_TRUE (result.output.contains (line)) << line << "\nnot in:\n" << result.output;

        int parameterLines = 0;
        for (const auto& line : juce::StringArray::fromLines (result.output))
            parameterLines += line.startsWith ("param ") ? 1 : 0;
        // Ten lines starting "param " are expected whenever a state is given, and none without
        // one.
        EXPECT_EQ (parameterLines, c.expectedParameterLines) << result.output;
    }
}

// Writes a whole file that announces some samples, cuts its bytes so that it holds fewer, and
// renders it dry. The output must have exactly the held samples and match the start of the whole
// file, with a notice only where the host can tell the file is short.
TEST_F (CommandLineHost, ACutOffInputRendersWhatItHoldsAndSaysSoWhereItsHeaderAnnouncedMore)
{
    enum class Format { wav, aiff, flac };
    struct Case
    {
        const char* name;
        Format format;
        int channels, bits;
        juce::int64 announced, held;
        int strayBytes;    // of a frame cut part way
    };

    // JUCE's FLAC encoder at level 5 codes frames of 4096 samples, so a FLAC holds whole frames.
    // libsndfile counts a WAV's or AIFF's frames from the sample data there is, so the shortfall
    // of one is not told; a FLAC's count comes from its header, which the frames then fall short of.
    const Case cases[] = {
        { "16-bit stereo WAV", Format::wav, 2, 16, 96000, 4992, 0 },
        { "24-bit mono WAV cut inside a frame", Format::wav, 1, 24, 48000, 1000, 2 },
        { "32-bit float stereo WAV", Format::wav, 2, 32, 24000, 2400, 0 },
        { "16-bit stereo AIFF", Format::aiff, 2, 16, 96000, 4992, 3 },
        { "a WAV that holds what it announces", Format::wav, 2, 16, 4800, 4800, 0 },
        { "16-bit stereo FLAC cut inside a frame", Format::flac, 2, 16, 96000, 3 * 4096, 100 },
        { "24-bit mono FLAC cut at the end of a frame", Format::flac, 1, 24, 48000, 5 * 4096, 0 },
        { "16-bit stereo FLAC cut inside its first frame", Format::flac, 2, 16, 48000, 0, 200 },
        { "16-bit stereo FLAC cut inside its last frame, which is short", Format::flac, 2, 16, 30000, 7 * 4096, 100 },
        { "a FLAC that holds what it announces", Format::flac, 2, 16, 30000, 30000, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = folder.getChildFile (c.format == Format::aiff ? "input.aiff" : (c.format == Format::flac ? "input.flac" : "input.wav"));
        const auto output = folder.getChildFile ("out.wav");
        // The reference signal has the announced length; each written file takes its first part.
        const auto signal = makeSignal (c.channels, (int) c.announced, 48000.0);
        const auto write = [&] (const juce::File& file, int length)
        {
            // Refers to the signal's own channels without copying, cut to length samples; the
            // const_cast is there only because this AudioBuffer constructor takes non-const
            // pointers.
            const juce::AudioBuffer<float> part (const_cast<float* const*> (signal.getArrayOfReadPointers()), c.channels, length);
            if (c.format == Format::flac)
                return writeFlac (file, part, c.bits);

            std::unique_ptr<juce::AudioFormat> format;
            if (c.format == Format::aiff)
                format = std::make_unique<juce::AiffAudioFormat>();
            else
                format = std::make_unique<juce::WavAudioFormat>();
            auto stream = file.createOutputStream();
            if (stream == nullptr)
                return false;
            // The last argument is quality index 0, the writer's first option.
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), 48000.0, (unsigned int) c.channels,
                                                                                      c.bits, {}, 0));
            if (writer == nullptr)
                return false;
            stream.release();
            return writer->writeFromAudioSampleBuffer (part, 0, length);
        };
        ASSERT_TRUE (write (input, (int) c.announced));
        // Read back through JUCE, the whole file becomes the reference the render is compared
        // with.
        const auto whole = readAudioFile (input);

        // The sample data comes last: cutting the file's end cuts the data. A FLAC of the held
        // samples alone has the same header and frames as the first part of the whole one.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));
        juce::int64 kept = 0;
        if (c.format == Format::flac)
        {
            const auto part = folder.getChildFile ("part.flac");
            ASSERT_TRUE (write (part, (int) c.held));
            // A FLAC of the held samples alone ends where the whole file's held frames end, so its
            // size plus the stray bytes is where the whole file is cut. For 3 * 4096 held samples
            // and 100 stray bytes, the cut falls 100 bytes into the fourth frame.
            kept = part.getSize() + c.strayBytes;
            ASSERT_TRUE (part.deleteFile());
        }
        else
        {
            // The sample data comes last, so dropping (announced - held) frames of channels *
            // bytes each removes the missing samples. For 16-bit stereo, cutting 96000 down to
            // 4992 drops 91008 * 4 = 364032 bytes. The stray bytes then put back part of one
            // frame, such as 2 of a 24-bit mono frame's 3.
            kept = (juce::int64) bytes.getSize() - (c.announced - c.held) * c.channels * (c.bits / 8) + c.strayBytes;
        }
        // The bytes are cut in memory and then written over the input.
        bytes.setSize ((size_t) kept);
        ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

        // Dry, so that the output is the input as read: silence padded on would show.
        const auto result = runHostProgram ({ "render", bundleFile().getFullPathName(), "--in", input.getFullPathName(),
                                              "--out", output.getFullPathName(), "--set", "mix=0" });
        if (c.held == 0)
        {
            // Nothing to render where the header promised something: refused.
            EXPECT_EQ (result.exitCode, 1) << result.output;
            // The message names the announced count and the decoder's own reason.
            EXPECT_EQ (result.output.trim(), "zandor-host render: cannot read audio from " + input.getFullPathName() + ": its header announces "
                                             + juce::String (c.announced) + " samples per channel, but none can be decoded "
                                             "(Error : flac decoder lost sync.)");
            EXPECT_FALSE (output.exists());
            // The input is deleted before the next case, as on the other path, because the WAV and
            // AIFF writer's output stream would otherwise append to it.
            EXPECT_TRUE (input.deleteFile());
            continue;
        }
        EXPECT_EQ (result.exitCode, 0) << result.output;

        // The notice is expected exactly where told is true, and "header announces" may appear
        // nowhere else in the output.
        const bool told = c.format == Format::flac && c.held < c.announced;
        const auto notice = "zandor-host render: " + input.getFullPathName() + " holds " + juce::String (c.held)
                          + " samples per channel, but its header announces " + juce::String (c.announced)
                          + "; rendering the " + juce::String (c.held) + " it holds";
        EXPECT_EQ (result.output.contains (notice), told) << result.output;
        EXPECT_EQ (result.output.contains ("header announces"), told) << result.output;
        // The rendered length is printed in seconds at 48 kHz to three places: 4992 samples read
        // as 0.104 s, and 3 * 4096 as 0.256 s.
        EXPECT_TRUE (result.output.contains ("rendering: " + juce::String (c.held / 48000.0, 3) + " s")) << result.output;

        const auto rendered = readAudioFile (output);
        // The output holds exactly the held samples: no silence is padded on and none are cut.
        ASSERT_EQ (rendered.getNumSamples(), c.held);
        // At most two output channels are compared; a mono input's single channel is the reference
        // for each of them.
        const auto channels = juce::jmin (2, rendered.getNumChannels());
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                ASSERT_NEAR (rendered.getSample (channel, i), whole.getSample (juce::jmin (channel, c.channels - 1), i), 1.0e-5f)
                    << "channel " << channel << ", sample " << i;
        EXPECT_TRUE (output.deleteFile());
        EXPECT_TRUE (input.deleteFile());
    }
}

// Builds one tone in many containers and encodings, and renders each from a file and through a
// pipe. Inputs that render must report the expected peak and match libsndfile's length. Refused
// inputs must name the reason and leave the output file as it was.
TEST_F (CommandLineHost, AnInputIsReadByWhatItHoldsAndARefusedOneSaysWhy)
{
    // The tone as 16-bit words with their low four bits clear: as such they are also 12-bit
    // samples left-justified in 16-bit containers. Its peak, 16384, is exactly half full scale.
    constexpr int frames = 48000;
    juce::MemoryOutputStream littleWords, bigWords, halfFloats;
    for (const auto sample : makeTone (1, frames))
    {
        // The peak, 0.5 * 32768 = 16384 = 0x4000, already has its low four bits clear, so clearing
        // them leaves the peak exact.
        const auto word = (int) std::lround (sample * 32768.0f) & ~15;
        littleWords.writeShort ((short) word);
        bigWords.writeShortBigEndian ((short) word);
        // As IEEE half floats: the sign, five exponent bits and ten of the mantissa's.
        juce::uint32 bits;
        // The float's bits are copied out with memcpy rather than read through a cast pointer.
        std::memcpy (&bits, &sample, sizeof (bits));
        // The exponent is rebiased from 127 to 15: 0.5 has float exponent 126, which gives 14, and
        // with a zero mantissa the half float is 14 << 10 = 0x3800.
        const auto exponent = (int) ((bits >> 23) & 0xff) - 127 + 15;
        // An exponent of 0 or below (zero itself and values under 2^-14) gives a signed zero; the
        // mantissa keeps its top ten bits, cut rather than rounded.
        halfFloats.writeShort ((short) (((bits >> 16) & 0x8000) | (exponent > 0 ? (juce::uint32) (exponent << 10) | ((bits >> 13) & 0x3ff) : 0)));
    }
    const auto pcm = littleWords.getMemoryBlock();
    // For stereo each 16-bit word is written twice, frame i's two channels at bytes 4i and 4i + 2,
    // so 96000 mono bytes give 192000.
    auto stereo = juce::MemoryBlock (pcm.getSize() * 2);
    for (size_t i = 0; i < pcm.getSize() / 2; ++i)
        for (size_t copy = 0; copy < 2; ++copy)
            std::memcpy (static_cast<char*> (stereo.getData()) + (2 * i + copy) * 2, static_cast<const char*> (pcm.getData()) + 2 * i, 2);
    const auto wav16 = makeWav (1, 2, 48000, 16, 4, stereo);
    // A plain 16-byte fmt body for makeRiff, whose byte rate and block alignment follow from
    // channels and bits; a channel count of 0 makes both 0.
    const auto formatChunk = [] (int tag, int channels, int bits)
    {
        juce::MemoryOutputStream format;
        format.writeShort ((short) tag);
        format.writeShort ((short) channels);
        format.writeInt (48000);
        format.writeInt (48000 * channels * bits / 8);
        format.writeShort ((short) (channels * bits / 8));
        format.writeShort ((short) bits);
        return format.getMemoryBlock();
    };
    // Streaming writers leave both length fields at their largest, not knowing the length.
    auto streamed = makeWav (1, 1, 48000, 16, 2, pcm);
    // The 12 bytes of RIFF header, 8 of fmt header and 16 of fmt body put "data" at offset 36 and
    // its size at 40.
    for (const size_t field : { (size_t) 4, (size_t) 40 })    // the RIFF and data sizes
        std::memset (static_cast<char*> (streamed.getData()) + field, 0xff, 4);
    // BW64 is RF64 by another name, which libsndfile 1.2.0 does not know.
    auto bw64 = writeTone (SF_FORMAT_RF64 | SF_FORMAT_PCM_24);
    // Only the four-byte tag changes; everything after it stays as libsndfile wrote the RF64 file.
    std::memcpy (bw64.getData(), "BW64", 4);
    // 4800 zero bytes, used as filler for the MP3 case and the packed 12-bit case.
    const juce::MemoryBlock someBytes (4800, true);
    juce::MemoryOutputStream mp3;
    // An ID3 header of ten bytes with a zero tag size, then one four-byte frame header, then zeros
    // where frames would follow.
    mp3.write ("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
    mp3.write ("\xff\xfb\x90\x00", 4);
    mp3 << someBytes;

    struct Case
    {
        const char* name;
        const char* fileName;
        juce::MemoryBlock bytes;
        juce::String message;    // with {in} for the input's name; empty for an input that renders
        float toleranceDb = 0.001f;    // of the input's peak, for one that renders
    };

    // The refusal names the same range that --rate takes on the command line.
    const juce::String outsideRate (" Hz, is outside what --rate takes: a number from 8000 to 384000");
    // Cases with an empty message must render and show a peak within their tolerance of -6.02 dB;
    // lossy coders get 0.3 dB and 8-bit PCM 0.05 dB. All other cases must be refused with exactly
    // their message.
    const Case cases[] = {
        // Told by the content whatever the name.
        { "a WAV named .txt", "take.txt", wav16, {} },
        { "a WAV named .wave", "take.wave", wav16, {} },
        { "a WAV without an extension", "take", wav16, {} },
        { "a FLAC named .wav", "take.wav", writeTone (SF_FORMAT_FLAC | SF_FORMAT_PCM_16), {} },
        // Every format and encoding the library reads, at the level it holds.
        { "24-bit WAV", "take.wav", writeTone (SF_FORMAT_WAV | SF_FORMAT_PCM_24), {} },
        { "8-bit WAV", "take.wav", writeTone (SF_FORMAT_WAV | SF_FORMAT_PCM_U8), {}, 0.05f },
        { "32-bit float WAV", "take.wav", writeTone (SF_FORMAT_WAV | SF_FORMAT_FLOAT), {} },
        { "64-bit float WAV", "double.wav", writeTone (SF_FORMAT_WAV | SF_FORMAT_DOUBLE), {} },
        { "64-bit float WAVE_FORMAT_EXTENSIBLE", "double-ext.wav", writeTone (SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, 2), {} },
        { "\xc2\xb5-law WAV", "mulaw.wav", writeTone (SF_FORMAT_WAV | SF_FORMAT_ULAW), {}, 0.3f },
        { "A-law WAV", "alaw.wav", writeTone (SF_FORMAT_WAV | SF_FORMAT_ALAW), {}, 0.3f },
        { "IMA ADPCM WAV", "ima.wav", writeTone (SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM), {}, 0.3f },
        { "RF64", "take.rf64", writeTone (SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2), {} },
        { "a streamed WAV whose length fields are 0xFFFFFFFF", "streamed.wav", streamed, {} },
        { "12-bit PCM in 16-bit containers", "twelve.wav", makeWav (1, 1, 48000, 12, 2, pcm), {} },
        { "12-bit extensible PCM whose container says 12", "twelve-ext.wav", makeWav (1, 1, 48000, 12, 2, pcm, 1), {} },
        { "12-bit extensible PCM in 16-bit containers", "sixteen-ext.wav", makeWav (1, 1, 48000, 16, 2, pcm, 1), {} },
        { "AIFF", "take.aiff", makeAiff (nullptr, bigWords.getMemoryBlock()), {} },
        { "AIFF-C", "take.aifc", makeAiff ("NONE", bigWords.getMemoryBlock()), {} },
        { "AIFF-C \xc2\xb5-law", "mulaw.aifc", writeTone (SF_FORMAT_AIFF | SF_FORMAT_ULAW), {}, 0.3f },
        { "AIFF-C 32-bit float", "float.aifc", writeTone (SF_FORMAT_AIFF | SF_FORMAT_FLOAT), {} },
        { "16-bit FLAC", "take.flac", writeTone (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2), {} },
        { "24-bit FLAC", "take.flac", writeTone (SF_FORMAT_FLAC | SF_FORMAT_PCM_24), {} },
        { "Ogg Vorbis", "take.ogg", writeTone (SF_FORMAT_OGG | SF_FORMAT_VORBIS), {}, 0.3f },
        { "Ogg Opus", "take.opus", writeTone (SF_FORMAT_OGG | SF_FORMAT_OPUS, 2), {}, 0.3f },
        { "MP3", "take.mp3", writeTone (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III), {}, 0.3f },
        { "the lowest rate", "low.wav", makeWav (1, 1, 8000, 16, 2, pcm), {} },
        { "the highest rate", "high.wav", makeWav (1, 1, 384000, 16, 2, pcm), {} },
        // What the library refuses, with its reason.
        { "a WAV whose data chunk comes before its fmt chunk", "late.wav",
          makeRiff ({ { "data", pcm }, { "fmt ", formatChunk (1, 1, 16) } }), "cannot read audio from {in}: Error in WAV file. No 'data' chunk marker." },
        { "a WAV whose odd-sized chunk lacks its pad byte", "unpadded.wav",
          makeRiff ({ { "fmt ", formatChunk (1, 1, 16) }, { "LIST", juce::MemoryBlock ("INFOISFT\x03\0\0\0abc", 15) }, { "data", pcm } }, false),
          "cannot read audio from {in}: Error in WAV file. No 'data' chunk marker." },
        { "FLAC in Ogg", "take.oga", writeOggFlacTone(), "cannot read audio from {in}: Error : unknown error in flac decoder." },
        { "16-bit float WAV", "half.wav", makeRiff ({ { "fmt ", formatChunk (3, 1, 16) }, { "data", halfFloats.getMemoryBlock() } }),
          "cannot read audio from {in}: Unspecified internal error." },
        { "a WAV of no channels", "none.wav", makeRiff ({ { "fmt ", formatChunk (1, 0, 16) }, { "data", pcm } }),
          "cannot read audio from {in}: Channel count is zero." },
        { "an AIFF of a negative rate", "negative.aiff", makeAiff (nullptr, bigWords.getMemoryBlock(), true),
          "cannot read audio from {in}: Internal error : SF_INFO struct incomplete." },
        { "BW64", "take.bw64", bw64, "cannot read audio from {in}: Format not recognised." },
        { "a WAV of 0 Hz", "zero.wav", makeWav (1, 1, 0, 16, 2, pcm), "cannot read audio from {in}: Internal error : SF_INFO struct incomplete." },
        { "MP3 frame headers over zeros", "song.mp3", mp3.getMemoryBlock(), "cannot read audio from {in}: Format not recognised." },
        { "text", "notes.wav", juce::MemoryBlock ("not audio at all, only words", 28), "cannot read audio from {in}: Format not recognised." },
        // What would read as something else, or as nothing.
        { "12-bit PCM packed in 3 bytes a stereo frame", "packed.wav", makeWav (1, 2, 48000, 12, 3, someBytes),
          "cannot read audio from {in}: its fmt chunk puts 2 channel(s) of 12-bit samples in blocks of 3 bytes, which libsndfile would misread" },
        { "an Ogg Vorbis file cut after its headers", "cut.ogg", cutAfterOggHeaders (writeTone (SF_FORMAT_OGG | SF_FORMAT_VORBIS)),
          "cannot read audio from {in}: it holds no audio" },
        { "a WAV of no samples", "silent.wav", makeWav (1, 1, 48000, 16, 2, {}), "cannot read audio from {in}: it holds no audio" },
        { "an empty file", "empty.wav", {}, "cannot read audio from {in}: it is empty" },
        { "a WAV of 1 Hz", "one.wav", makeWav (1, 1, 1, 16, 2, pcm), "the sample rate of {in}, 1" + outsideRate },
        { "a WAV of 4000 Hz", "low.wav", makeWav (1, 1, 4000, 16, 2, pcm), "the sample rate of {in}, 4000" + outsideRate },
        { "a WAV of 768000 Hz", "high.wav", makeWav (1, 1, 768000, 16, 2, pcm), "the sample rate of {in}, 768000" + outsideRate },
    };

    // Standard input is held in a temporary file in TMPDIR while it is read, and never left there.
    const auto spool = folder.getChildFile ("spool");
    // TMPDIR points here for the piped runs, so any spool file left behind would show.
    ASSERT_TRUE (spool.createDirectory());
    const auto output = folder.getChildFile ("out.wav");
    // These words are written into the output before each run; a refused run must leave them
    // there, neither truncating nor replacing the file.
    const juce::String untouched ("the output as it was");

    for (const auto& c : cases)
    {
        const auto input = folder.getChildFile (c.fileName);
        // (replaceWithData would delete the file for no bytes.)
        ASSERT_TRUE (c.bytes.isEmpty() ? input.create().wasOk() : input.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // The frame count libsndfile reads from the same bytes, which is the length a rendered
        // output must have; refused cases do not need it.
        const auto framesRead = c.message.isEmpty() ? countFramesRead (c.bytes) : 0;

        for (const bool throughPipe : { false, true })
        {
            SCOPED_TRACE (juce::String::fromUTF8 (c.name) + (throughPipe ? ", through a pipe" : ""));
            ASSERT_TRUE (output.replaceWithText (untouched));
            const juce::StringArray options { "render", bundleFile().getFullPathName(), "--in", throughPipe ? "-" : input.getFullPathName(),
                                              "--out", output.getFullPathName() };
            ProgramResult result;
            if (throughPipe)
            {
                // $0 is "sh", $1 the spool folder for TMPDIR, $2 the input for cat, $3 the host
                // and $4 to $9 the six option words, exactly as many as options holds; a seventh
                // would need ${10}.
                juce::StringArray command { "/bin/sh", "-c", "export TMPDIR=\"$1\"; cat \"$2\" | \"$3\" \"$4\" \"$5\" \"$6\" \"$7\" \"$8\" \"$9\"",
                                            "sh", spool.getFullPathName(), input.getFullPathName(), hostProgram().getFullPathName() };
                command.addArray (options);
                result = runProgram (command);
            }
            else
            {
                result = runHostProgram (options);
            }

            if (c.message.isEmpty())
            {
                EXPECT_EQ (result.exitCode, 0) << result.output;
                EXPECT_FALSE (result.output.contains ("header announces")) << result.output;
                const auto levels = linesStartingWith (result.output, "input channel 0: peak ");
                ASSERT_EQ (levels.size(), 1) << result.output;
                // The text after "peak " is parsed as a linear gain; -6.0206 dB is 20 log10 0.5.
                const auto peak = levels[0].fromFirstOccurrenceOf ("peak ", false, false).getFloatValue();
                EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), -6.0206f, c.toleranceDb) << levels[0];
                EXPECT_GT (framesRead, 0);
                // The rendered output must be exactly as long as libsndfile's frame count for the
                // same bytes.
                EXPECT_EQ (readAudioFile (output).getNumSamples(), framesRead);
            }
            else
            {
                // When the input comes through a pipe, the message names it "standard input"
                // instead of giving a path.
                const auto name = throughPipe ? juce::String ("standard input") : input.getFullPathName();
                EXPECT_EQ (result.exitCode, 1) << result.output;
                EXPECT_EQ (result.output.trim(), "zandor-host render: " + c.message.replace ("{in}", name));
                EXPECT_EQ (output.loadFileAsString(), untouched);
            }
            // A non-recursive listing of files and folders: nothing of the spooled input may stay,
            // whether the run went ahead or was refused.
            EXPECT_TRUE (spool.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).isEmpty());
        }
        EXPECT_TRUE (input.deleteFile());
    }
}

// Runs the host through /bin/sh with standard input or output changed, or with DISPLAY unset. Each
// problem must be met with its exit code and message, and an output file must exist only when the
// run went ahead.
TEST_F (CommandLineHost, WhatARunNeedsAroundItIsCheckedAtOnce)
{
    struct Case
    {
        const char* name;
        const char* shell;          // runs "$@", the host and its arguments, in a changed setting
        juce::StringArray arguments;
        int exitCode;
        const char* message;        // the start of what it says
    };

    const auto bundle = bundleFile().getFullPathName();
    // The /dev/zero case ends only because the host stops after the first bytes. Exit code 4 for a
    // missing display differs from 1 for bad input. The closed-output case accepts any message,
    // since an empty prefix always matches.
    const Case cases[] = {
        // The closed descriptor reads as /dev/null rather than JUCE's start-up socket, which never ends.
        { "--in - with standard input closed", "exec \"$@\" <&-", { "render", bundle, "--in", "-", "--out", "@/out.wav" }, 1,
          "zandor-host render: cannot read audio from standard input: " },
        // Held in a temporary until it ends, it would fill the disk: its first bytes already say enough.
        { "--in - from a stream of zeros that never ends", "exec \"$@\" </dev/zero", { "render", bundle, "--in", "-", "--out", "@/out.wav" }, 1,
          "zandor-host render: cannot read audio from standard input: Format not recognised." },
        { "the report with standard output closed", "exec \"$@\" >&-", { "render", bundle, "--seconds", "0.05", "--out", "@/out.wav" }, 0,
          "" },
        { "editor without an X display", "unset DISPLAY; exec \"$@\"", { "editor", bundle, "--seconds", "0" },
          4, "zandor-host editor: cannot open the X display (is DISPLAY set?)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // $0 is "sh" and the host program becomes $1, so "$@" in each script runs the host with
        // the case's arguments.
        juce::StringArray command { "/bin/sh", "-c", c.shell, "sh", hostProgram().getFullPathName() };
        for (const auto& argument : c.arguments)
            command.add (argument.replace ("@", folder.getFullPathName()));
        const auto result = runProgram (command);

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.startsWith (c.message)) << result.output;
        // A run that goes ahead writes the WAV whole, no report line in it.
        const auto output = folder.getChildFile ("out.wav");
        EXPECT_EQ (output.existsAsFile(), c.exitCode == 0);
        if (c.exitCode == 0)
        {
            // 2400 samples is 0.05 s at 48000 Hz: the whole render, with nothing lost to the
            // closed report.
            EXPECT_EQ (readAudioFile (output).getNumSamples(), 2400);
        }
        // Removed so that the next case's existence check starts from an empty folder.
        output.deleteFile();
    }
}
