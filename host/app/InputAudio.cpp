#include "InputAudio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String describeErrno (int error)
    {
        return juce::String::fromUTF8 (std::strerror (error));
    }

    //==============================================================================
    // libsndfile reads the input by position (pread), so that the same file can be opened twice.
    InputAudio::Source& sourceOf (void* user)    { return *static_cast<InputAudio::Source*> (user); }

    sf_count_t sourceLength (void* user)    { return (sf_count_t) sourceOf (user).size; }
    sf_count_t sourcePosition (void* user)  { return (sf_count_t) sourceOf (user).position; }

    sf_count_t seekSource (sf_count_t offset, int whence, void* user)
    {
        auto& source = sourceOf (user);
        const auto base = whence == SEEK_CUR ? source.position : (whence == SEEK_END ? source.size : 0);
        if (base + offset < 0)
            return -1;
        source.position = base + offset;
        return (sf_count_t) source.position;
    }

    sf_count_t readSource (void* destination, sf_count_t count, void* user)
    {
        auto& source = sourceOf (user);
        const auto wanted = juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) count, source.size - source.position));
        juce::int64 done = 0;
        while (done < wanted)
        {
            const auto got = ::pread (source.descriptor, static_cast<char*> (destination) + done, (size_t) (wanted - done),
                                      (off_t) (source.start + source.position + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        source.position += done;
        return (sf_count_t) done;
    }

    sf_count_t writeNothing (const void*, sf_count_t, void*)    { return 0; }

    SF_VIRTUAL_IO sourceIo { sourceLength, seekSource, readSource, writeNothing, sourcePosition };

    /** False when the first bytes of a stream already tell libsndfile they are no audio it knows:
        a pipe of anything else is then refused without being held to its end. */
    bool mayBeAudio (int spool, juce::int64 size)
    {
        InputAudio::Source start { spool, 0, size, 0 };
        SF_INFO info {};
        if (auto* decoder = sf_open_virtual (&sourceIo, SFM_READ, &info, &start))
        {
            sf_close (decoder);
            return true;
        }
        return sf_error (nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
    }

    /** Copies a stream that cannot seek into an unlinked temporary file and returns that file's
        descriptor, or -1 with the reason. A file rather than memory keeps the host's memory flat
        however long the input is; unlinked at once, it goes when the host exits, however it exits. */
    int spoolToTemporaryFile (int source, juce::String& error)
    {
        const char* folder = std::getenv ("TMPDIR");
        juce::String folderName (folder != nullptr && *folder != 0 ? folder : "/tmp");
        auto pattern = (folderName.trimCharactersAtEnd ("/") + "/zandor-host-input-XXXXXX").toStdString();
        const int spool = ::mkstemp (pattern.data());
        if (spool < 0)
        {
            error = "cannot make a temporary file in " + folderName + " to hold the input: " + describeErrno (errno);
            return -1;
        }
        ::unlink (pattern.c_str());
        ::fcntl (spool, F_SETFD, FD_CLOEXEC);

        std::vector<char> buffer (1 << 16);
        juce::int64 held = 0;
        bool lookedAt = false;
        for (;;)
        {
            if (! lookedAt && held >= (juce::int64) buffer.size())
            {
                lookedAt = true;
                if (! mayBeAudio (spool, held))
                {
                    error = juce::String::fromUTF8 (sf_strerror (nullptr));
                    ::close (spool);
                    return -1;
                }
            }

            const auto count = ::read (source, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
            {
                error = "cannot read the input: " + describeErrno (errno);
                ::close (spool);
                return -1;
            }
            if (count == 0)
                return spool;

            for (ssize_t written = 0; written < count;)
            {
                const auto put = ::write (spool, buffer.data() + written, (size_t) (count - written));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                {
                    error = "cannot hold the input in a temporary file in " + folderName + ": " + describeErrno (errno);
                    ::close (spool);
                    return -1;
                }
                written += put;
            }
            held += count;
        }
    }

    /** Opens the input as a file that can be read by position, or returns false with the reason. */
    bool openSource (const juce::String& argument, InputAudio::Source& source, juce::String& name, juce::String& error)
    {
        int descriptor = -1;
        if (argument == "-")
        {
            name = "standard input";
            if (::isatty (STDIN_FILENO))
            {
                error = "--in - reads standard input, which is a terminal here: pipe or redirect a file into it";
                return false;
            }
            descriptor = ::fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        }
        else
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
            name = file.getFullPathName();
            descriptor = ::open (name.toRawUTF8(), O_RDONLY | O_CLOEXEC);
        }

        struct stat status {};
        if (descriptor < 0 || ::fstat (descriptor, &status) != 0)
        {
            const auto reason = errno == ENOENT ? juce::String ("there is no such file") : describeErrno (errno);
            if (descriptor >= 0)
                ::close (descriptor);
            error = "cannot read audio from " + name + ": " + reason;
            return false;
        }
        if (S_ISDIR (status.st_mode))
        {
            ::close (descriptor);
            error = "cannot read audio from " + name + ": it is a folder";
            return false;
        }

        if (S_ISREG (status.st_mode))
        {
            // Standard input redirected from a file may already be part way into it.
            const auto start = argument == "-" ? juce::jmax ((off_t) 0, ::lseek (descriptor, 0, SEEK_CUR)) : (off_t) 0;
            source = { descriptor, (juce::int64) start, juce::jmax ((juce::int64) 0, (juce::int64) status.st_size - start), 0 };
            return true;
        }

        const auto spool = spoolToTemporaryFile (descriptor, error);
        ::close (descriptor);
        if (spool < 0)
        {
            error = "cannot read audio from " + name + ": " + error;
            return false;
        }
        struct stat spooled {};
        ::fstat (spool, &spooled);
        source = { spool, 0, (juce::int64) spooled.st_size, 0 };
        return true;
    }

    /** libsndfile reads a WAV's PCM or float samples in blocks of whole bytes per sample, whatever
        block size the fmt chunk gives: samples packed across bytes (12 bits in 3 bytes a stereo
        frame) or in wider words than their bits need would come out as noise or silence. */
    juce::String findMisreadWavBlocks (SNDFILE* decoder)
    {
        SF_CHUNK_INFO wanted {};
        std::memcpy (wanted.id, "fmt ", 4);
        wanted.id_size = 4;
        auto* chunk = sf_get_chunk_iterator (decoder, &wanted);
        SF_CHUNK_INFO format {};
        juce::uint8 bytes[64] {};
        if (chunk == nullptr || sf_get_chunk_size (chunk, &format) != SF_ERR_NO_ERROR || format.datalen < 16
            || format.datalen > sizeof (bytes))
            return {};
        format.data = bytes;
        if (sf_get_chunk_data (chunk, &format) != SF_ERR_NO_ERROR)
            return {};
        const int channels = juce::ByteOrder::littleEndianShort (bytes + 2);
        const int blockAlign = juce::ByteOrder::littleEndianShort (bytes + 12);
        const int bits = juce::ByteOrder::littleEndianShort (bytes + 14);
        if (blockAlign == channels * ((bits + 7) / 8))
            return {};
        return "its fmt chunk puts " + juce::String (channels) + " channel(s) of " + juce::String (bits) + "-bit samples in blocks of "
             + juce::String (blockAlign) + " bytes, which libsndfile would misread";
    }

    /** The files whose frame count libsndfile takes from the size of the sample data, which it
        never puts beyond the end of the file: every frame it counts can be read. A FLAC file's
        count comes from its header instead, whatever its sample format. */
    bool isCountedBySize (int format)
    {
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
            return false;
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
            case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
                return true;
            default:
                return false;
        }
    }
}

InputAudio::~InputAudio()
{
    closeDecoder();
    if (source.descriptor >= 0)
        ::close (source.descriptor);
}

bool InputAudio::openDecoder (juce::String& error)
{
    closeDecoder();
    source.position = 0;
    info = {};
    decoder = sf_open_virtual (&sourceIo, SFM_READ, &info, &source);
    if (decoder == nullptr)
    {
        error = "cannot read audio from " + name + ": " + (source.size == 0 ? juce::String ("it is empty") : juce::String::fromUTF8 (sf_strerror (nullptr)));
        return false;
    }
    return true;
}

void InputAudio::closeDecoder()
{
    if (decoder != nullptr)
        sf_close (decoder);
    decoder = nullptr;
}

bool InputAudio::open (const juce::String& argument, juce::String& error)
{
    if (! openSource (argument, source, name, error) || ! openDecoder (error))
        return false;

    const auto rate = (double) info.samplerate;
    if (rate < lowestRenderRate || rate > highestRenderRate)
    {
        error = "the sample rate of " + name + ", " + juce::String (info.samplerate) + " Hz, is outside what --rate takes: a number from "
              + juce::String (lowestRenderRate) + " to " + juce::String (highestRenderRate);
        return false;
    }

    const auto container = info.format & SF_FORMAT_TYPEMASK;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64) && isCountedBySize (info.format))
    {
        if (const auto misread = findMisreadWavBlocks (decoder); misread.isNotEmpty())
        {
            error = "cannot read audio from " + name + ": " + misread;
            return false;
        }
    }

    // A file whose header gives no count says so with SF_COUNT_MAX.
    const auto announced = info.frames >= 0 && info.frames < SF_COUNT_MAX ? (juce::int64) info.frames : (juce::int64) -1;
    length = juce::jmax ((juce::int64) 0, announced);
    juce::String decodeError;
    if (! isCountedBySize (info.format) || announced < 0)
    {
        // A decoder stops where a cut-off or damaged stream does: what it gives is what the file holds.
        juce::int64 held = 0;
        std::vector<float> scratch ((size_t) info.channels * 4096);
        for (sf_count_t got; (got = sf_readf_float (decoder, scratch.data(), 4096)) > 0;)
            held += got;
        if (sf_error (decoder) != SF_ERR_NO_ERROR)
            decodeError = juce::String::fromUTF8 (sf_strerror (decoder));
        if (! openDecoder (error))
            return false;
        length = held;
        if (announced >= 0 && held < announced)
            announcedLength = announced;
    }

    if (length == 0)
    {
        error = "cannot read audio from " + name + ": "
              + (announced > 0 ? "its header announces " + juce::String (announced) + " samples per channel, but none can be decoded"
                               : juce::String ("it holds no audio"))
              + (decodeError.isNotEmpty() ? " (" + decodeError + ")" : juce::String());
        return false;
    }
    return true;
}

bool InputAudio::read (juce::AudioBuffer<float>& destination, int numFrames, juce::String& error)
{
    const auto channels = info.channels;
    interleaved.resize ((size_t) (channels * numFrames));
    const auto got = sf_readf_float (decoder, interleaved.data(), numFrames);
    if (got != numFrames)
    {
        error = "cannot read audio from " + name + ": "
              + (sf_error (decoder) != SF_ERR_NO_ERROR ? juce::String::fromUTF8 (sf_strerror (decoder)) : juce::String ("it ends early"));
        return false;
    }
    for (int channel = 0; channel < juce::jmin (channels, destination.getNumChannels()); ++channel)
    {
        auto* samples = destination.getWritePointer (channel);
        for (int i = 0; i < numFrames; ++i)
            samples[i] = interleaved[(size_t) (i * channels + channel)];
    }
    return true;
}
