#include "Commands.h"

#include "ModuleFactory.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    juce::String signalName (int signalNumber)
    {
        if (const auto* abbreviation = ::sigabbrev_np (signalNumber))
            return "SIG" + juce::String (abbreviation);
        return "signal " + juce::String (signalNumber);
    }
}

bool probeModule (const juce::File& bundle, juce::String& error)
{
    // What can be told without running the module's code (no bundle, a misnamed or cut-short
    // binary) is left to the loader in this process, which says it as precisely.
    juce::File binary;
    juce::String ignored;
    if (! bundle.exists() || ! checkModuleBinary (bundle, binary, ignored))
        return true;

    int messages[2] = { -1, -1 };
    if (::pipe2 (messages, O_CLOEXEC) != 0)
        return true;    // no child to be had: the module is loaded here as it always was

    // This very program, started afresh (a fork of a process with threads could deadlock), with
    // the child's verdict on its stdout and the module's own chatter dropped.
    std::string program ("zandor-host"), option (moduleProbeOption), path (bundle.getFullPathName().toStdString());
    char* argv[] = { program.data(), option.data(), path.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, messages[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const auto spawned = ::posix_spawn (&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (messages[1]);
    if (spawned != 0)
    {
        ::close (messages[0]);
        return true;
    }

    juce::MemoryBlock said;
    char buffer[4096];
    for (;;)
    {
        const auto count = ::read (messages[0], buffer, sizeof (buffer));
        if (count > 0)
            said.append (buffer, (size_t) count);
        else if (count == 0 || errno != EINTR)
            break;
    }
    ::close (messages[0]);

    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return true;

    if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        return true;

    // The child says why it refused a module; one that ends without a word (killed by a signal,
    // or stopped by a runtime such as a sanitizer that catches the fault) crashed.
    if (const auto reason = said.toString().trim(); WIFEXITED (status) && reason.isNotEmpty())
        error = reason;
    else
        error = "the module " + binary.getFullPathName() + " crashed while loading ("
              + (WIFSIGNALED (status) ? signalName (WTERMSIG (status)) : "exit code " + juce::String (WEXITSTATUS (status)))
              + "); build or install the bundle again";
    return false;
}

int runModuleProbe (const juce::String& bundlePath)
{
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (bundlePath));
    juce::String error;
    FactoryInfo factory;
    if (readFactoryInfo (bundle, factory, error))
    {
        // Creating the instance runs the module's own start-up, where a damaged one most often dies.
        juce::ScopedJuceInitialiser_GUI juce;
        if (auto host = PluginHost::load (bundle, 48000.0, 512, error))
            return 0;
    }
    std::printf ("%s\n", error.toRawUTF8());
    std::fflush (stdout);
    return 1;
}

std::unique_ptr<PluginHost> loadCheckedPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    if (! probeModule (bundle, error))
        return nullptr;
    return PluginHost::load (bundle, sampleRate, blockSize, error);
}
