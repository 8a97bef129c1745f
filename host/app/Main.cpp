/*
 * Entry point of the host program. It first puts closed standard descriptors on /dev/null, then
 * serves the module-probe child that probeModule spawns, and handles help and version. Next it
 * checks the command word and parses the remaining words into a CommandLine. Finally it dispatches
 * to runInfo, runRender or runEditor inside a JUCE GUI initialiser, returning the command's result
 * as the exit status.
 */
#include "Commands.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// Writes the whole usage text to standard output. Help requests exit 0 after it; a run with no
// arguments exits 1.
void printUsage()
{
    // The text is passed to printf as its format, so it must hold no '%' sign; the raw literal
    // keeps its quotes and line breaks as written.
    std::printf (R"(zandor-host: loads a VST3 bundle through its VST3 interfaces and drives it as a DAW does.

usage:
  zandor-host --version
      The host's version.

  zandor-host info BUNDLE [--rate HZ] [--block N]
      The raw factory (vendor, URL, e-mail, every class with name, category, sub-categories,
      version and SDK version), buses and accepted layouts, MIDI, latency, tail, programs and
      every parameter: VST3 id, name, default (normalised and as text), steps and range or choices.

  zandor-host render BUNDLE [options]
      --in FILE            input audio, anything libsndfile reads (WAV, RF64, AIFF, AIFF-C,
                           FLAC, Ogg Vorbis, Opus, MP3, ...: PCM, float, mu-law, A-law, ADPCM),
                           told by its content whatever its name, or - for standard input; its
                           rate is used and must lie in --rate's range. Without it a 220 Hz
                           sine with a little noise is generated
      --out FILE.wav       write the output (32-bit float WAV; RF64 above 4 GiB)
      --seconds S          length of the generated signal (default 2)
      --rate HZ            sample rate of the generated signal (default 48000)
      --block N            host block size (default 512)
      --channels 1|2       mono or stereo buses (default 2); from --in the first channels are
                           taken, a mono file feeding both
      --set KEY=VALUE      set a parameter before rendering; repeatable. KEY is the parameter
                           identifier (drive, filterCutoff, ...), its VST3 id or its name.
                           VALUE is in the parameter's own units (drive=70, output=-6,
                           filterCutoff=4000); for choices and switches the 0-based index or the
                           choice text (mode=2, mode=BITCRUSH, glitchOn=1); a value ending in "n"
                           is normalised 0..1 (drive=0.25n)
      --tempo BPM          play-head tempo (default 120)
      --playing            the transport plays (default: stopped)
      --ppq START          song position in quarter notes at the first block (default 0); it
                           advances with every block
      --no-playhead        give the plug-in no transport information at all
      --load-state FILE    hand raw component state bytes (as --save-state writes them) to the
                           plug-in first
      --save-state FILE    save the raw component state bytes after rendering
      --quiet              no progress lines
      Prints peak and RMS of input and output per channel, and with --set or --load-state every
      parameter as the plug-in then reports it; progress goes to stderr. An input is rendered as
      far as it can be decoded; a FLAC, MP3 or Ogg file that holds less than its header announces
      says so. One that cannot be read, or holds no audio, is refused with libsndfile's reason.
      Audio streams through in blocks: memory stays the same whatever the length.

  zandor-host editor BUNDLE [options]
      Opens the editor in a top-level X11 window while audio blocks run on another thread, and
      prints its size, whether it can resize, the window id and screen positions, and every
      parameter change the host is told about.
      --seconds N          how long to run the message loop (default 2)
      --screenshot FILE    write a PNG of the host window at the end
      --cycles K           first close and reopen the editor K times while audio runs
      --tempo BPM          play-head tempo (default 120); the transport always plays
      --ppq START          song position in quarter notes when the audio starts (default 0)
      --rate HZ, --block N, --set KEY=VALUE, --load-state FILE as for render

Before a module is loaded, a child process loads it, reads its factory and creates the plug-in,
so one that crashes while loading is reported (exit 2) instead of taking the host down.

Every output path is checked before anything is rendered. A file is written to a temporary
beside it and renamed over it only once every output is complete, so a failed run leaves every
file as it was; a file with other hard links is replaced too, and its other names keep the old
bytes. A symbolic link is followed; a device or pipe is written in place. A signal that ends
the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, ...) removes the temporaries first. Two
outputs may not name one file or pipe, however reached (links, bind mounts), though one device
twice is fine. An option other than --set may be given only once.
When an output is standard output (/dev/stdout, /proc/self/fd/1), the report goes to stderr and
stdout holds that output alone.
An option's value is the next word unless that starts with "--"; --OPTION=VALUE also works.

exit codes: 0 done
            1 bad arguments or files
            2 the plug-in could not be loaded or opened (its module file missing, misnamed or
              damaged, or crashing while it loads, included)
            3 the output held a value that was not finite
            4 what the command needs around it is missing (editor: no X display)
)");
}

namespace
{
    /** Standard input, output or error closed by the caller would be the next file anything
        opens (JUCE's start-up socket takes descriptor 0), which the host would then read its
        input from or write its report into. Each is put on /dev/null instead. */
    void openClosedStandardDescriptors()
    {
        // Going from 0 up to 2 matters: open returns the lowest free descriptor, so once the lower
        // ones are handled, each /dev/null opened here normally lands on the very number being
        // replaced.
        for (const int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        {
            // Only a descriptor known to be closed (EBADF) is replaced. One that is open, or whose
            // query failed for another reason, is left as it is.
            if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
                continue;
            // Standard input is opened for reading and the two outputs for writing, matching how
            // each is used.
            const auto opened = ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            // When open already returned fd itself, it is kept. Otherwise its copy is moved onto
            // fd and the extra descriptor closed. A failed open leaves fd closed.
            if (opened >= 0 && opened != fd)
            {
                ::dup2 (opened, fd);
                ::close (opened);
            }
        }
    }
}

int main (int argc, char* argv[])
{
    // Runs before JUCE or any command opens a file, so nothing can take descriptors 0 to 2.
    openClosedStandardDescriptors();

    // The probe child is started with exactly the option and one bundle path. It skips all
    // parsing, prints its verdict on standard output and exits 0 or 1, which probeModule reads
    // back.
    if (argc == 3 && std::strcmp (argv[1], moduleProbeOption) == 0)
        return runModuleProbe (juce::String::fromUTF8 (argv[2]));

    // The program name is dropped, so index 0 is the command or a top-level option.
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty() || arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")
    {
        printUsage();
        // With no arguments the usage is an error (exit 1); an explicit request is a success.
        return arguments.isEmpty() ? 1 : 0;
    }

    if (arguments[0] == "--version")
    {
        std::printf ("zandor-host %s\n", ZANDOR_HOST_VERSION);
        return 0;
    }

    const auto command = arguments[0];
    if (command != "info" && command != "render" && command != "editor")
    {
        // Named before anything else, or a mistyped command would be told it lacks a bundle.
        std::fprintf (stderr, "zandor-host: unknown %s \"%s\" (see --help)\n", command.startsWith ("-") ? "option" : "command",
                      command.toRawUTF8());
        return 1;
    }
    // The command word is removed, so CommandLine sees only the bundle and options.
    arguments.remove (0);
    const CommandLine commandLine (arguments);

    // A help option given after a valid command also prints the usage and exits 0.
    if (commandLine.has ("help"))
    {
        printUsage();
        return 0;
    }

    // Every command needs a bundle, and this is checked before JUCE starts.
    if (commandLine.getBundle().isEmpty())
    {
        std::fprintf (stderr, "zandor-host %s: no bundle given\n", command.toRawUTF8());
        return 1;
    }

    // Stays 1 only if no command sets it.
    int result = 1;
    {
        // The initialiser lives only for the command's scope, so JUCE is running while the command
        // works and is shut down before the flush and return below.
        juce::ScopedJuceInitialiser_GUI juce;

        if (command == "info")
            result = runInfo (commandLine);
        else if (command == "render")
            result = runRender (commandLine);
        else
            result = runEditor (commandLine);
    }

    // Anything a command left buffered on standard output is written here, after JUCE has shut
    // down.
    std::fflush (stdout);
    return result;
}
